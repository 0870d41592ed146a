// Command interface and XML support of the benchmarks. Everything here is as
// cheap as it can be, so that what is measured is the library's own work.
#include "bench_platform.h"

#include <cstdint>

#include "platform_imports.h"

namespace {
// Set before the threads of a run start and read-only while they run.
const char *g_answer = nullptr;
}  // namespace

extern "C" {

void bench_set_answer(const char *answer) {
    g_answer = answer;
}

FILE *bench_off_stream = nullptr;

// All that a print with the log off must do: test its exported stream, read
// through the GOT, and the format.
__attribute__((noinline)) void bench_empty_print(const char *format, ...) {
    if (__atomic_load_n(&bench_off_stream, __ATOMIC_ACQUIRE) == nullptr || format == nullptr)
        return;
    __asm__ volatile("");
}

char *zalif_sendCmd(int32_t /*count*/, const char *const * /*words*/) {
    return const_cast<char *>(g_answer);
}

void zalif_freeData(char * /*answer*/) {}

int32_t XMLSupGetXMLMemData(int32_t, const char *, int32_t, int32_t, int32_t, int32_t *, char *,
                            int32_t, int32_t, const char *, int32_t) {
    return 1;  // no tag: the benchmarks do not ask for one
}

}  // extern "C"
