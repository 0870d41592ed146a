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

constexpr uint8_t kLogGenerations = TAVIK_LOG_GENERATIONS;
constexpr off_t kRotateAfterBytes = TAVIK_LOG_ROTATE_AFTER_BYTES;  // strictly past it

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

}  // namespace

// After a rotation that could not move the log file away, its content is kept
// and the next try comes at twice the threshold; when that one fails too, the
// file begins again. So nothing is lost to a passing fault, and the log file
// never holds more than twice the threshold and one line.
off_t g_rotateAfter = kRotateAfterBytes;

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
    return open_log_stream(path, LogStart::kEmpty, Links::kFollowTrusted);
}

namespace {

Rotation reopened(FILE *stream, int lostError, off_t lost, bool atLimit = false) {
    if (stream == nullptr) return {nullptr, lostError, lost, -1, true, atLimit};
    flockfile(stream);
    return {stream, lostError, lost, log_position(stream), true, atLimit};
}

}  // namespace

Rotation rotate(FILE *stream, off_t position, std::size_t line) {
    // An operator may have emptied the file: its old size is no reason.
    position = checked_position(stream, position);
    if (!rotation_due(position, line)) return {stream, 0, 0, position, true, false};
    if (!fits_under_limit(0, line)) return {stream, 0, 0, position, false, false};

    funlockfile(stream);
    close_log_stream(stream);
    const char *path = path_area();
    // The reopen never follows a link: one may have been put in the path's
    // place since the log was switched on.
    const int kept = push_generations(path, kLogGenerations).pathError;
    if (kept == 0) {
        g_rotateAfter = kRotateAfterBytes;
        return reopened(open_log_stream(path, LogStart::kEmpty, Links::kNever), 0, 0);
    }
    // The content stays for one more try, if the line may still follow it.
    if (g_rotateAfter == kRotateAfterBytes && fits_under_limit(position, line)) {
        g_rotateAfter = 2 * kRotateAfterBytes;
        return reopened(open_log_stream(path, LogStart::kAppend, Links::kNever), 0, 0);
    }
    const bool atLimit = g_rotateAfter == kRotateAfterBytes;
    g_rotateAfter = kRotateAfterBytes;
    return reopened(open_log_stream(path, LogStart::kEmpty, Links::kNever), kept, position,
                    atLimit);
}

FILE *follow_log_file(FILE *stream) {
    const char *path = path_area();
    if (!log_file_replaced(stream, path)) return stream;
    // Nothing is emptied: the operator may already have made a new file.
    FILE *fresh = open_log_stream(path, LogStart::kAppend, Links::kFollowTrusted);
    if (fresh == nullptr) return stream;  // tried again in a second
    funlockfile(stream);
    close_log_stream(stream);
    flockfile(fresh);
    return fresh;
}

}  // namespace tavik::detail

extern "C" int32_t TavikPushLog(const char *path, uint8_t count) {
    return tavik::detail::push_generations(path, count).status;
}
