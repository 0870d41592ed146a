/* The library's exports with the interface changed on purpose, once in each
 * way the baseline check must catch: a parameter's type (TavikPushLog), a
 * result's type (TavikGetDebugState), an exported object's type and size
 * (DebugEnabled), an export removed (freeMem) and one added. */
#include <stdint.h>
#include <stdio.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT char *BigBuf;
EXPORT FILE *DebugFile;
EXPORT void *mutex;
EXPORT int64_t DebugEnabled;

EXPORT char *DataStoreReady(int32_t *pStatus) {
    return pStatus ? NULL : NULL;
}
EXPORT char *GetObjectList(int32_t *pStatus, const char *pSelector) {
    return pStatus && pSelector ? NULL : NULL;
}
EXPORT char *GetAssociated(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    return pStatus && pSelector && objId ? NULL : NULL;
}
EXPORT char *GetAssociatedPhyDevCount(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    return pStatus && pSelector && objId ? NULL : NULL;
}
EXPORT char *GetSingleObject(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    return pStatus && pSelector && objId ? NULL : NULL;
}
EXPORT char *getValFromXMLforTAVIK(const char *pXmlText, const char *pTagName, int32_t xmlSupArg) {
    return pXmlText && pTagName && xmlSupArg ? NULL : NULL;
}
EXPORT int32_t GetSmartThermalShutdownStatus(int32_t *pStatus) {
    return pStatus ? 0 : 0;
}
EXPORT void TavikDebugInit(const char *directory) {
    (void)directory;
}
EXPORT void TavikDebugExit(void) {}
EXPORT void TavikDebugToggle(void) {}
EXPORT int64_t TavikGetDebugState(void) {
    return 0;
}
EXPORT int32_t TavikGetDebugLogPath(char *buffer, int32_t *length) {
    return buffer && length ? 0 : 0;
}
EXPORT void TavikDebugPrint(const char *format, ...) {
    (void)format;
}
EXPORT int32_t TavikPushLog(const char *path, uint16_t count) {
    return path && count ? 0 : 0;
}
EXPORT void tavik_added_export(void) {}
