/* A small host: switches the debug log on in a folder of its own, asks the
 * data store every question once, and prints the answers and the log. */
#include <errno.h>
#include <kro_sm_tavik.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* The status is read through its address: the query that sets it is an
 * argument of this call, and so has returned before the status is read. */
static void show(const char *question, char *envelope, const int32_t *status) {
    printf("%-34s status %2d  %s\n", question, (int)*status, envelope ? envelope : "(no envelope)");
    freeMem(envelope);
}

int main(int argc, char **argv) {
    char directory[512];
    int32_t status = 0;
    int32_t length = 0;
    int32_t thermal;
    const char *logDir = argc > 1 ? argv[1] : "tavik-example-log";
    char logPath[600];
    FILE *log;
    char line[4096];

    if (mkdir(logDir, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "cannot create the log folder %s: %s\n", logDir, strerror(errno));
        return 1;
    }
    TavikDebugInit(logDir);
    TavikDebugToggle();
    TavikGetDebugLogPath(directory, &length);
    printf("debug log: %s (%s)\n\n", TavikGetDebugState() ? "on" : "off", directory);

    show("DataStoreReady", DataStoreReady(&status), &status);
    show("GetObjectList vdisk", GetObjectList(&status, "vdisk"), &status);
    show("GetAssociated pdisk 10", GetAssociated(&status, "pdisk", 10), &status);
    show("GetAssociatedPhyDevCount pdisk 10", GetAssociatedPhyDevCount(&status, "pdisk", 10),
         &status);
    show("GetSingleObject 23", GetSingleObject(&status, NULL, 23), &status);
    show("GetSingleObject 99 (unknown)", GetSingleObject(&status, NULL, 99), &status);
    thermal = GetSmartThermalShutdownStatus(&status);
    printf("%-34s status %2d  %d\n", "GetSmartThermalShutdownStatus", (int)status, (int)thermal);
    TavikDebugPrint("example host asked %d questions", 7);

    snprintf(logPath, sizeof logPath, "%s", BigBuf);
    TavikDebugExit();

    printf("\n%s:\n", logPath);
    log = fopen(logPath, "r");
    if (log == NULL) {
        perror(logPath);
        return 1;
    }
    while (fgets(line, sizeof line, log) != NULL) fputs(line, stdout);
    fclose(log);
    return 0;
}
