/*
 * What the library imports from the platform. The functions stay undefined in
 * libkro_sm_tavik.so and are bound at load time to whichever libraries the
 * host provides. The stand-ins under platform/ and the test doubles define
 * them from this same header.
 */
#ifndef TAVIK_PLATFORM_IMPORTS_H
#define TAVIK_PLATFORM_IMPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Data-store command interface. The answer is a NUL-terminated text or null;
 * every answer, null included, goes back through zalif_freeData. */
char *zalif_sendCmd(int32_t count, const char *const *words);
void zalif_freeData(char *answer);

/* XML support: copies the text of tag pTagName of the xml text (xmlLength
 * bytes) into block, within *pSize bytes. 0 means success. */
int32_t XMLSupGetXMLMemData(int32_t arg1, const char *pTagName, int32_t arg3, int32_t arg4,
                            int32_t arg5, int32_t *pSize, char *block, int32_t arg8, int32_t arg9,
                            const char *pXmlText, int32_t xmlLength);

/* Platform services. */
void *SMAllocMem(uint32_t size);
void SMFreeMem(void *block);
void *SMMutexCreate(int32_t arg);
/* timeoutMs -1 waits without limit; 0 means the caller holds the mutex. */
int32_t SMMutexLock(void *handle, int32_t timeoutMs);
int32_t SMMutexUnLock(void *handle);
int32_t SMMutexDestroy(void *handle);
/* Writes the platform's logging directory into buffer within *pCapacity bytes. */
int32_t GetLoggingPath(char *buffer, int32_t *pCapacity);

#ifdef __cplusplus
}
#endif

#endif
