/*
 * libkro_sm_tavik: data-store queries and the debug log of the storage agent.
 *
 * Plain C interface, usable from C99 and C++. Every block the library hands
 * out (envelopes, tag values) comes from malloc and goes back through freeMem.
 */
#ifndef KRO_SM_TAVIK_H
#define KRO_SM_TAVIK_H

#include <stdint.h>
#include <stdio.h>

/* The library is built with every symbol hidden but those marked below; a
 * compiler without the visibility attribute would build one exporting none. */
#if defined(KRO_SM_TAVIK_BUILDING) && !defined(__GNUC__)
#error "libkro_sm_tavik is built only by a compiler with the visibility attribute"
#endif

#if defined(__GNUC__)
#define KRO_SM_TAVIK_API __attribute__((visibility("default")))
#else
#define KRO_SM_TAVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of TavikPushLog. */
#define TAVIK_OK 0
#define TAVIK_FAILED (-1)
#define TAVIK_NO_MEMORY 272

/* Size of the context buffer and the offsets of its areas. */
#define TAVIK_CONTEXT_BYTES 10240
#define TAVIK_PATH_AREA_OFFSET 0
#define TAVIK_PATH_AREA_BYTES 512
#define TAVIK_DIRECTORY_AREA_OFFSET 512
#define TAVIK_DIRECTORY_AREA_BYTES 512
#define TAVIK_PROPERTIES_AREA_OFFSET 1024
#define TAVIK_PROPERTIES_AREA_BYTES 9216

/* The debug log's files and the layout of a line's prefix,
 * "(T:%08X)[%02d-%02d %02d:%02d:%02d:%03d] ": the log file in the log
 * directory, its numbered generations FILE.1 (newest) to FILE.8, the
 * position past which the next line rotates, and where the prefix holds the
 * thread's eight hex digits and the "MM-DD hh:mm:ss" time. */
#define TAVIK_LOG_FILE_NAME "zalmsnmp.log"
#define TAVIK_LOG_GENERATIONS 8
#define TAVIK_LOG_ROTATE_AFTER_BYTES 104857600
#define TAVIK_LOG_PREFIX_LENGTH 33
#define TAVIK_LOG_PREFIX_THREAD_AT 3
#define TAVIK_LOG_PREFIX_THREAD_LENGTH 8
#define TAVIK_LOG_PREFIX_TIME_AT 13
#define TAVIK_LOG_PREFIX_TIME_LENGTH 14

/* Size of every response envelope block. */
#define TAVIK_ENVELOPE_BYTES 1048596
/* Size of every tag value block. */
#define TAVIK_TAG_VALUE_BYTES 1024

/* ---- Data-store queries ------------------------------------------------
 * Each query writes TAVIK_STATUS_ANSWERED to *pStatus first and
 * TAVIK_STATUS_NO_ANSWER only when the data store gave no answer (the result
 * is then null). With TAVIK_STATUS_ANSWERED the result is the
 * "<ROOT>answer</ROOT>" envelope, or null when no memory was available.
 * The caller releases the envelope with freeMem.
 */
#define TAVIK_STATUS_ANSWERED 0
#define TAVIK_STATUS_NO_ANSWER (-1)

KRO_SM_TAVIK_API char *DataStoreReady(int32_t *pStatus);
KRO_SM_TAVIK_API char *GetObjectList(int32_t *pStatus, const char *pSelector);
KRO_SM_TAVIK_API char *GetAssociated(int32_t *pStatus, const char *pSelector, uint32_t objId);
KRO_SM_TAVIK_API char *GetAssociatedPhyDevCount(int32_t *pStatus, const char *pSelector,
                                                uint32_t objId);
/* pSelector is ignored; null is allowed. */
KRO_SM_TAVIK_API char *GetSingleObject(int32_t *pStatus, const char *pSelector, uint32_t objId);

/* Releases an envelope or a tag value; null does nothing. */
KRO_SM_TAVIK_API void freeMem(void *pBlock);

/* Text of the first tag pTagName in the XML text, in a 1,024-byte block that
 * the caller releases with freeMem; null when there is no value. */
KRO_SM_TAVIK_API char *getValFromXMLforTAVIK(const char *pXmlText, const char *pTagName,
                                             int32_t xmlSupArg);
/* SMART thermal-shutdown status, 0 to 3; *pStatus as for the queries. */
KRO_SM_TAVIK_API int32_t GetSmartThermalShutdownStatus(int32_t *pStatus);

/* ---- Debug log ----------------------------------------------------------
 * TavikDebugInit first (the empty text selects the platform's logging
 * directory), TavikDebugExit last; the log is off until TavikDebugToggle.
 */
KRO_SM_TAVIK_API void TavikDebugInit(const char *directory);
KRO_SM_TAVIK_API void TavikDebugExit(void);
KRO_SM_TAVIK_API void TavikDebugToggle(void);
/* 1 while the log is on, else 0. */
KRO_SM_TAVIK_API int32_t TavikGetDebugState(void);
/* Copies the log directory (512 bytes always suffice) and stores its length
 * plus one in *length; returns 0. */
KRO_SM_TAVIK_API int32_t TavikGetDebugLogPath(char *buffer, int32_t *length);
/* One prefixed, flushed line; a line feed is added when format holds none. */
KRO_SM_TAVIK_API void TavikDebugPrint(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* Moves path.1 .. path.(count-1) up by one and path to path.1; returns
 * TAVIK_OK, TAVIK_FAILED (empty path or a failed rename) or TAVIK_NO_MEMORY. */
KRO_SM_TAVIK_API int32_t TavikPushLog(const char *path, uint8_t count);

/* ---- Debug-log context, exported as data -------------------------------- */
KRO_SM_TAVIK_API extern char *BigBuf;    /* the 10,240-byte context buffer */
KRO_SM_TAVIK_API extern FILE *DebugFile; /* the open log; null while off */
KRO_SM_TAVIK_API extern void *mutex;     /* platform mutex of the log */
/* Part of the exported data a host may link; zero at load, and the library
 * neither reads nor writes it: switching is TavikDebugToggle's alone. */
KRO_SM_TAVIK_API extern int32_t DebugEnabled;

#ifdef __cplusplus
}
#endif

#endif /* KRO_SM_TAVIK_H */
