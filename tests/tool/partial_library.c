/* A library with every export of libkro_sm_tavik.so but the last one,
 * DebugEnabled: a host that resolves every export must refuse it. */
#include <kro_sm_tavik.h>
#include <stddef.h>

/* Each function here ignores its arguments and returns NULL, 0 or nothing, and the three variables
   start as null pointers, so looking up these names succeeds while no call does any work. What
   counts is the set of names: defining DebugEnabled as well would take away the reason to refuse
   the library. */
char *BigBuf;
FILE *DebugFile;
void *mutex;

/* *pStatus is left unwritten, here and in the functions below, so a caller still finds the value
   it put there. */
char *DataStoreReady(int32_t *pStatus) {
    (void)pStatus;
    return NULL;
}
char *GetObjectList(int32_t *pStatus, const char *pSelector) {
    (void)pStatus, (void)pSelector;
    return NULL;
}
char *GetAssociated(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    (void)pStatus, (void)pSelector, (void)objId;
    return NULL;
}
char *GetAssociatedPhyDevCount(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    (void)pStatus, (void)pSelector, (void)objId;
    return NULL;
}
char *GetSingleObject(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    (void)pStatus, (void)pSelector, (void)objId;
    return NULL;
}
void freeMem(void *pBlock) {
    (void)pBlock;
}
char *getValFromXMLforTAVIK(const char *pXmlText, const char *pTagName, int32_t xmlSupArg) {
    (void)pXmlText, (void)pTagName, (void)xmlSupArg;
    return NULL;
}
int32_t GetSmartThermalShutdownStatus(int32_t *pStatus) {
    (void)pStatus;
    return 0;
}
void TavikDebugInit(const char *directory) {
    (void)directory;
}
void TavikDebugExit(void) {}
void TavikDebugToggle(void) {}
int32_t TavikGetDebugState(void) {
    return 0;
}
int32_t TavikGetDebugLogPath(char *buffer, int32_t *length) {
    (void)buffer, (void)length;
    return 0;
}
void TavikDebugPrint(const char *format, ...) {
    (void)format;
}
int32_t TavikPushLog(const char *path, uint8_t count) {
    (void)path, (void)count;
    return 0;
}
