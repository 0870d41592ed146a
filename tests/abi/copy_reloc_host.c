/* A host built as a position-dependent executable, as older agents are: its
 * references to the library's data become copy relocations, so the objects
 * it reads live in the host itself and the library must write those copies,
 * not private ones of its own.
 * copy_reloc_host TEMPLATE: makes a scratch log folder from the mkdtemp
 * TEMPLATE, exits 0 when every check holds, else 1 with one line a fault. */
#define _POSIX_C_SOURCE 200809L

#include <kro_sm_tavik.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform_imports.h"

static int faults;

static void check(int holds, const char *what) {
    if (!holds) {
        fprintf(stderr, "copy_reloc_host: FAIL: %s\n", what);
        ++faults;
    }
}

/* Whole log file into out (NUL-terminated); 0 when it does not open. */
static int read_log(const char *path, char *out, size_t capacity) {
    FILE *in = fopen(path, "r");
    size_t got;
    if (in == NULL) return 0;
    got = fread(out, 1, capacity - 1, in);
    out[got] = '\0';
    fclose(in);
    return 1;
}

int main(int argc, char **argv) {
    static const char hostLine[] = "a line the host wrote through DebugFile\n";
    char *dir;
    char expectedDir[600];
    char expectedPath[600];
    char seen[512];
    char log[4096];
    int32_t length = -1;

    if (argc != 2 || (dir = mkdtemp(argv[1])) == NULL) {
        fprintf(stderr, "usage: copy_reloc_host TEMPLATE (a writable mkdtemp template)\n");
        return 2;
    }
    snprintf(expectedDir, sizeof expectedDir, "%s/", dir);
    snprintf(expectedPath, sizeof expectedPath, "%s//zalmsnmp.log", dir);

    check(BigBuf == NULL && DebugFile == NULL && mutex == NULL && DebugEnabled == 0,
          "the exported data is zero at load");

    TavikDebugInit(dir);
    check(BigBuf != NULL, "BigBuf is set in the host's copy after TavikDebugInit");
    check(mutex != NULL, "mutex is set in the host's copy after TavikDebugInit");
    if (BigBuf == NULL || mutex == NULL) return 1;
    TavikGetDebugLogPath(seen, &length);
    check(strcmp(BigBuf + TAVIK_DIRECTORY_AREA_OFFSET, seen) == 0,
          "the directory area through BigBuf equals what TavikGetDebugLogPath copies");
    check(strcmp(seen, expectedDir) == 0, "the directory area holds the folder and a slash");
    check(length == (int32_t)strlen(seen) + 1, "TavikGetDebugLogPath gives length plus one");
    check(strcmp(BigBuf, expectedPath) == 0, "the path area holds the log file's path");
    check(DebugFile == NULL && TavikGetDebugState() == 0, "the log is off after set-up");

    TavikDebugToggle();
    check(DebugFile != NULL, "DebugFile is set in the host's copy after TavikDebugToggle");
    check(TavikGetDebugState() == 1, "the log is on after TavikDebugToggle");
    if (DebugFile != NULL) {
        /* The host shares the library's lock as well as its stream. */
        check(SMMutexLock(mutex, -1) == 0, "the host can take mutex");
        fputs(hostLine, DebugFile);
        SMMutexUnLock(mutex);
    }
    TavikDebugPrint("a line the library wrote %d", 7);

    TavikDebugExit();
    check(DebugFile == NULL, "DebugFile is null in the host's copy after TavikDebugExit");
    check(TavikGetDebugState() == 0, "the log is off after TavikDebugExit");
    check(DebugEnabled == 0, "DebugEnabled stays zero");

    check(read_log(expectedPath, log, sizeof log), "the log file exists");
    check(strstr(log, hostLine) != NULL, "the host's own line is in the log file");
    check(strstr(log, "] a line the library wrote 7\n") != NULL,
          "the library's line is in the log file");

    if (faults == 0) {
        unlink(expectedPath);
        rmdir(dir);
        puts("ok");
    }
    return faults == 0 ? 0 : 1;
}
