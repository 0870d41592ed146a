/* A host that logs numbered lines from several threads through the library,
 * for the shipper's tests: ship_host DIR RUN THREADS LINES RATE writes LINES
 * lines in each of THREADS threads into the debug log in DIR (switching the
 * log on empties it), about RATE bytes a second in all. Each message is
 * "r=RUN t=K n=N " and 20 to 1,500 bytes of filler; every 97th holds a byte
 * that is not UTF-8. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kro_sm_tavik.h"

enum { kLongest = 1500, kShortest = 20 };

static unsigned run, lines_each;
static char filler[kLongest + 1];
static double seconds_a_byte;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void *writer(void *arg) {
    const unsigned k = (unsigned)(size_t)arg;
    unsigned seed = 2654435761u * (k + 1) + run;
    const double start = now();
    double bytes = 0;
    unsigned n;
    for (n = 0; n < lines_each; ++n) {
        seed = seed * 1103515245u + 12345u;
        const int length = (int)(kShortest + (seed >> 8) % (kLongest - kShortest + 1));
        bytes += length + 55;
        TavikDebugPrint("r=%u t=%u n=%u %s%.*s", run, k, n, n % 97 == 0 ? "\xe9 " : "", length,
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
    pthread_t threads[16];
    unsigned count, k;
    if (argc != 6) return 2;
    run = (unsigned)strtoul(argv[2], NULL, 10);
    count = (unsigned)strtoul(argv[3], NULL, 10);
    lines_each = (unsigned)strtoul(argv[4], NULL, 10);
    seconds_a_byte = count / strtod(argv[5], NULL);
    if (count == 0 || count > 16) return 2;
    memset(filler, 'x', kLongest);
    TavikDebugInit(argv[1]);
    TavikDebugToggle();
    if (TavikGetDebugState() != 1) return 1;
    for (k = 0; k < count; ++k) pthread_create(&threads[k], NULL, writer, (void *)(size_t)k);
    for (k = 0; k < count; ++k) pthread_join(threads[k], NULL);
    TavikDebugExit();
    return 0;
}
