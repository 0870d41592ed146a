// Every export of libkro_sm_tavik.so, resolved at run time with dlsym. One
// list drives both the table of slots and the loader; the types come from the
// public header, so a change there shows up here, and the test abi_export_lists
// fails while a name here differs from the header's.
#ifndef TAVIKCTL_HOST_EXPORTS_H
#define TAVIKCTL_HOST_EXPORTS_H

#include <kro_sm_tavik.h>

#define TAVIKCTL_EXPORTS(X)          \
    X(DataStoreReady)                \
    X(GetObjectList)                 \
    X(GetAssociated)                 \
    X(GetAssociatedPhyDevCount)      \
    X(GetSingleObject)               \
    X(freeMem)                       \
    X(getValFromXMLforTAVIK)         \
    X(GetSmartThermalShutdownStatus) \
    X(TavikDebugInit)                \
    X(TavikDebugExit)                \
    X(TavikDebugToggle)              \
    X(TavikGetDebugState)            \
    X(TavikGetDebugLogPath)          \
    X(TavikDebugPrint)               \
    X(TavikPushLog)                  \
    X(BigBuf)                        \
    X(DebugFile)                     \
    X(mutex)                         \
    X(DebugEnabled)

namespace tavikctl {

struct Exports {
#define TAVIKCTL_SLOT(name) decltype(&::name) name = nullptr;
    TAVIKCTL_EXPORTS(TAVIKCTL_SLOT)
#undef TAVIKCTL_SLOT
};

}  // namespace tavikctl

#endif
