// The numbered generations of a file: path.1 (newest) to path.count.
#include <cstdio>
#include <cstring>

#include "debuglog/context_internal.h"
#include "platform_imports.h"

namespace tavik::detail {
namespace {

std::size_t decimal_digits(unsigned value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

void release(char **table, unsigned names) {
    for (unsigned i = 1; i <= names; ++i) SMFreeMem(table[i]);
    SMFreeMem(table);
}

bool readable(const char *name) {
    FILE *file = std::fopen(name, "re");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

}  // namespace
}  // namespace tavik::detail

using namespace tavik::detail;

extern "C" int32_t TavikPushLog(const char *path, uint8_t count) {
    if (path == nullptr || path[0] == '\0') return TAVIK_FAILED;
    const unsigned n = count;
    auto **table = static_cast<char **>(SMAllocMem((n + 1) * sizeof(char *)));
    if (table == nullptr) return TAVIK_NO_MEMORY;
    if (n == 0) {
        SMFreeMem(table);
        return TAVIK_OK;
    }

    const std::size_t pathLength = std::strlen(path);
    for (unsigned i = 1; i <= n; ++i) {
        const std::size_t size = pathLength + 1 + decimal_digits(i) + 1;
        table[i] = static_cast<char *>(SMAllocMem(size));
        if (table[i] == nullptr) {
            release(table, i - 1);
            return TAVIK_NO_MEMORY;
        }
        std::snprintf(table[i], size, "%s.%u", path, i);
    }
    table[0] = const_cast<char *>(path);  // the caller's, never released

    int32_t status = TAVIK_OK;
    for (unsigned k = n; k-- > 0;) {  // oldest first
        if (!readable(table[k])) continue;
        std::remove(table[k + 1]);
        if (std::rename(table[k], table[k + 1]) != 0) status = TAVIK_FAILED;
    }
    release(table, n);
    return status;
}
