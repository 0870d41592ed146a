// The numbered generations of a file, path.1 (newest) to path.count, and the
// rotation of the log file through them.
#include "debuglog/rotation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "debuglog/context_internal.h"
#include "debuglog/log_file.h"
#include "platform_imports.h"

namespace tavik::detail {
namespace {

constexpr uint8_t kLogGenerations = 8;
constexpr off_t kRotateAfterBytes = 104'857'600;  // 100 MiB; strictly past it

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

// Guarded by mutex: the position past which the next line rotates. After a
// rotation that could not move the log file away, its content is kept and
// the next try comes at twice the threshold; when that one fails too, the
// file begins again. So nothing is lost to a passing fault, and the log file
// never holds more than twice the threshold and one line.
off_t g_rotateAfter = kRotateAfterBytes;

}  // namespace

Pushed push_generations(const char *path, uint8_t count) {
    if (path == nullptr || path[0] == '\0') return {TAVIK_FAILED, ENOENT};
    const unsigned n = count;
    auto **table = static_cast<char **>(SMAllocMem((n + 1) * sizeof(char *)));
    if (table == nullptr) return {TAVIK_NO_MEMORY, ENOMEM};
    if (n == 0) {
        SMFreeMem(table);
        return {TAVIK_OK, 0};
    }

    const std::size_t pathLength = std::strlen(path);
    for (unsigned i = 1; i <= n; ++i) {
        const std::size_t size = pathLength + 1 + decimal_digits(i) + 1;
        table[i] = static_cast<char *>(SMAllocMem(size));
        if (table[i] == nullptr) {
            release(table, i - 1);
            return {TAVIK_NO_MEMORY, ENOMEM};
        }
        std::snprintf(table[i], size, "%s.%u", path, i);
    }
    table[0] = const_cast<char *>(path);  // the caller's, never released

    Pushed pushed{TAVIK_OK, 0};
    for (unsigned k = n; k-- > 0;) {  // oldest first
        if (!opens_for_reading(table[k])) {
            if (k == 0 && errno != ENOENT) pushed.pathError = errno;
            continue;
        }
        std::remove(table[k + 1]);
        if (std::rename(table[k], table[k + 1]) != 0) {
            pushed.status = TAVIK_FAILED;
            if (k == 0) pushed.pathError = errno;
        }
    }
    release(table, n);
    return pushed;
}

FILE *start_log_file(const char *path) {
    g_rotateAfter = kRotateAfterBytes;
    return open_log_stream(path, LogStart::kEmpty);
}

namespace {

Rotation reopen(FILE *stream, int lostError, off_t lost) {
    if (stream != nullptr) flockfile(stream);
    return {stream, lostError, lost};
}

}  // namespace

Rotation rotate_if_due(FILE *stream, off_t position) {
    if (position <= g_rotateAfter) return {stream, 0, 0};
    funlockfile(stream);
    close_log_stream(stream);
    const char *path = path_area();
    const int kept = push_generations(path, kLogGenerations).pathError;
    if (kept == 0) return reopen(start_log_file(path), 0, 0);
    if (g_rotateAfter == kRotateAfterBytes) {
        g_rotateAfter = 2 * kRotateAfterBytes;
        return reopen(open_log_stream(path, LogStart::kAppend), 0, 0);
    }
    return reopen(start_log_file(path), kept, position);
}

}  // namespace tavik::detail

extern "C" int32_t TavikPushLog(const char *path, uint8_t count) {
    return tavik::detail::push_generations(path, count).status;
}
