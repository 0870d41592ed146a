/* Writes a short line, a 5,000-character line and a line from a 3,000-character
 * format with the log on in the folder given, for counting its writes from
 * outside (line_writes.sh). */
#include <stdio.h>
#include <string.h>

#include "kro_sm_tavik.h"

int main(int argc, char **argv) {
    static char text[5001];
    static char format[3001];
    if (argc != 2) return 2;
    TavikDebugInit(argv[1]);
    TavikDebugToggle();
    if (TavikGetDebugState() != 1) return 1;
    memset(text, 'x', sizeof text - 1);
    memset(format, 'y', sizeof format - 1);
    TavikDebugPrint("short %d", 1);
    TavikDebugPrint("%s", text);
    TavikDebugPrint(format);
    TavikDebugExit();
    return 0;
}
