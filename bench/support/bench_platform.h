// The data store and helpers the benchmarks run the library against: an
// answer prepared in memory, handed out without copying or file I/O.
#ifndef TAVIK_BENCH_PLATFORM_H
#define TAVIK_BENCH_PLATFORM_H

#include <stdio.h>

extern "C" {

// The answer that every zalif_sendCmd returns from now on (null: no answer).
// The text stays the caller's; zalif_freeData leaves it alone.
void bench_set_answer(const char *answer);

// The least a print with the log off can do in a library of the same shape:
// a PIC function in a shared library, called through the PLT, that tests its
// exported stream pointer (always null) through the GOT and returns.
extern FILE *bench_off_stream;
void bench_empty_print(const char *format, ...);
}

#endif
