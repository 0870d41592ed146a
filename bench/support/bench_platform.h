// The data store and helpers the benchmarks run the library against: an
// answer prepared in memory, handed out without copying or file I/O.
#ifndef TAVIK_BENCH_PLATFORM_H
#define TAVIK_BENCH_PLATFORM_H

extern "C" {

// The answer that every zalif_sendCmd returns from now on (null: no answer).
// The text stays the caller's; zalif_freeData leaves it alone.
void bench_set_answer(const char *answer);

// An empty function of TavikDebugPrint's shape, called through the same kind
// of dynamic binding: the cost of the call itself.
void bench_empty_print(const char *format, ...);
}

#endif
