// The platform as the fuzz targets see it: a command interface that answers
// whatever the input says, counted memory services and a real mutex. The XML
// support is the stand-in's own.
#ifndef TAVIK_FUZZ_PLATFORM_H
#define TAVIK_FUZZ_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_folder.h"

// A broken rule is a crash, so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace fuzz {

// What zalif_sendCmd answers from now on: a fresh copy of text, or null.
void set_answer(std::string text, bool present = true);
// Answers given and not yet handed back through zalif_freeData.
long answers_outstanding();
// The words of the last command sent.
const std::vector<std::string> &last_words();

// SMAllocMem call number nth from now returns null (0: none).
void fail_alloc(int nth);
int alloc_calls();
long blocks_outstanding();

// A fresh folder for this process, removed at its exit.
const tavik_test::ScratchFolder &scratch();

}  // namespace fuzz

#endif
