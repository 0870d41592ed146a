// Every export of libkro_sm_tavik.so, resolved at run time with dlsym. The
// types come from the public header, so a change there shows up here.
#ifndef TAVIKCTL_EXPORTS_H
#define TAVIKCTL_EXPORTS_H

#include <kro_sm_tavik.h>

namespace tavikctl {

struct Exports {
    decltype(&::DataStoreReady) DataStoreReady = nullptr;
    decltype(&::GetObjectList) GetObjectList = nullptr;
    decltype(&::GetAssociated) GetAssociated = nullptr;
    decltype(&::GetAssociatedPhyDevCount) GetAssociatedPhyDevCount = nullptr;
    decltype(&::GetSingleObject) GetSingleObject = nullptr;
    decltype(&::freeMem) freeMem = nullptr;
    decltype(&::getValFromXMLforTAVIK) getValFromXMLforTAVIK = nullptr;
    decltype(&::GetSmartThermalShutdownStatus) GetSmartThermalShutdownStatus = nullptr;
    decltype(&::TavikDebugInit) TavikDebugInit = nullptr;
    decltype(&::TavikDebugExit) TavikDebugExit = nullptr;
    decltype(&::TavikDebugToggle) TavikDebugToggle = nullptr;
    decltype(&::TavikGetDebugState) TavikGetDebugState = nullptr;
    decltype(&::TavikGetDebugLogPath) TavikGetDebugLogPath = nullptr;
    decltype(&::TavikDebugPrint) TavikDebugPrint = nullptr;
    decltype(&::TavikPushLog) TavikPushLog = nullptr;
    decltype(&::BigBuf) BigBuf = nullptr;
    decltype(&::DebugFile) DebugFile = nullptr;
    decltype(&::mutex) mutex = nullptr;
    decltype(&::DebugEnabled) DebugEnabled = nullptr;
};

}  // namespace tavikctl

#endif
