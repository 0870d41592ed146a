// What the fuzz targets share. The platform is the tests' doubles
// (platform_doubles.h), but for the XML support, which is the stand-in's own.
#ifndef TAVIK_FUZZ_SUPPORT_H
#define TAVIK_FUZZ_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform_doubles.h"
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

// Each input begins here: the doubles forget the calls of the inputs before,
// so that memory stays flat over millions of runs.
inline void begin_input() {
    doubles::forget_calls();
}

// A fresh folder for this process, removed at its exit.
inline const tavik_test::ScratchFolder &scratch() {
    static const tavik_test::ScratchFolder folder("tavik-fuzz");
    FUZZ_CHECK(!folder.path().empty());
    return folder;
}

// The words of the last command sent; none before the first.
inline std::vector<std::string> last_words() {
    const std::vector<doubles::SentCommand> sent = doubles::sent();
    return sent.empty() ? std::vector<std::string>() : sent.back().words;
}

}  // namespace fuzz

#endif
