/* A host that logs from several threads at a steady pace through the library,
 * for the collector test: log_host DIR THREADS LINES RATE SHORTEST LONGEST
 * writes LINES lines in each of THREADS threads into the debug log in DIR,
 * about RATE bytes a second in all. Each message is "t=K n=N " and filler of
 * SHORTEST to LONGEST bytes, a length that varies from line to line; every
 * 97th holds a byte that is not UTF-8. Prints the number of lines written.
 * A seventh argument RUN puts "r=RUN " before each message, so that the
 * lines of several runs into one folder stay apart. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kro_sm_tavik.h"

enum { kLongest = 60000 };

static unsigned lines_each, shortest, longest;
static char run_tag[32];
static char filler[kLongest + 1];
static double seconds_a_byte;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void *writer(void *arg) {
    const unsigned k = (unsigned)(size_t)arg;
    unsigned seed = 2654435761u * (k + 1);
    const double start = now();
    double bytes = 0;
    unsigned n;
    for (n = 0; n < lines_each; ++n) {
        seed = seed * 1103515245u + 12345u;
        const int length = (int)(shortest + (seed >> 8) % (longest - shortest + 1));
        bytes += length + 50;
        TavikDebugPrint("%st=%u n=%u %s%.*s", run_tag, k, n, n % 97 == 0 ? "\xe9 " : "", length,
                        filler);
        const double due = start + bytes * seconds_a_byte - now();
        if (due > 0.001) {
            struct timespec pause = {(time_t)due, (long)((due - (double)(time_t)due) * 1e9)};
            nanosleep(&pause, NULL);
        }
    }
    return NULL;
}

int main(int argc, char **argv) {
    pthread_t threads[64];
    unsigned count, k;
    if (argc != 7 && argc != 8) return 2;
    if (argc == 8) snprintf(run_tag, sizeof run_tag, "r=%u ", (unsigned)strtoul(argv[7], NULL, 10));
    count = (unsigned)strtoul(argv[2], NULL, 10);
    lines_each = (unsigned)strtoul(argv[3], NULL, 10);
    seconds_a_byte = count / strtod(argv[4], NULL);
    shortest = (unsigned)strtoul(argv[5], NULL, 10);
    longest = (unsigned)strtoul(argv[6], NULL, 10);
    if (count == 0 || count > 64 || shortest > longest || longest > kLongest) return 2;
    memset(filler, 'x', kLongest);
    TavikDebugInit(argv[1]);
    TavikDebugToggle();
    if (TavikGetDebugState() != 1) return 1;
    for (k = 0; k < count; ++k) pthread_create(&threads[k], NULL, writer, (void *)(size_t)k);
    for (k = 0; k < count; ++k) pthread_join(threads[k], NULL);
    TavikDebugExit();
    printf("%u\n", count * lines_each);
    return 0;
}
