// The numbered generations of a file, path.1 (newest) to path.count, and the
// rotation of the log file through them.
#include "debuglog/rotation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "debuglog/log_file.h"
#include "kro_sm_tavik.h"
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

namespace {

// What remove() does, relative to a folder: a file, or an empty folder.
void remove_at(int folder, const char *name) {
    if (unlinkat(folder, name, 0) != 0 && errno == EISDIR) unlinkat(folder, name, AT_REMOVEDIR);
}

}  // namespace

Pushed push_generations(int folder, const char *path, std::size_t nameAt, uint8_t count) {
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
        if (!opens_for_reading(folder, table[k] + nameAt)) {
            if (k == 0 && errno != ENOENT) pushed.pathError = errno;
            continue;
        }
        remove_at(folder, table[k + 1] + nameAt);
        if (renameat(folder, table[k] + nameAt, folder, table[k + 1] + nameAt) != 0) {
            pushed.status = TAVIK_FAILED;
            if (k == 0) pushed.pathError = errno;
        }
    }
    release(table, n);
    return pushed;
}

FILE *start_log_file(const char *path) {
    g_rotateAfter = kRotateAfterBytes;
    if (!hold_folder(path)) return nullptr;
    FILE *stream = open_log_stream(place_in_folder(path), LogStart::kEmpty, Links::kFollowTrusted);
    if (stream == nullptr) release_folder();
    return stream;
}

namespace {

Rotation reopened(FILE *stream, int lostError, off_t lost, bool atLimit = false) {
    if (stream == nullptr) return {nullptr, lostError, lost, -1, true, atLimit};
    flockfile(stream);
    return {stream, lostError, lost, log_position(stream), true, atLimit};
}

}  // namespace

Rotation rotate(FILE *stream, const char *path, off_t position, std::size_t line) {
    // An operator may have emptied the file: its old size is no reason.
    position = checked_position(stream, position);
    if (!rotation_due(position, line)) return {stream, 0, 0, position, true, false};
    if (!fits_under_limit(0, line)) return {stream, 0, 0, position, false, false};

    funlockfile(stream);
    close_log_stream(stream);
    // All in the folder that the path names now, which is the one held
    // unless the folder was made again since the last look; with none there,
    // the log is off. The reopen never follows a link: one may have been put
    // in the path's place since the switch-on.
    if (!hold_folder_named_now(path)) return reopened(nullptr, 0, 0);
    const Place place = place_in_folder(path);
    const std::size_t nameAt = static_cast<std::size_t>(place.name - path);
    const int kept = push_generations(place.folder, path, nameAt, kLogGenerations).pathError;
    if (kept == 0) {
        g_rotateAfter = kRotateAfterBytes;
        return reopened(open_log_stream(place, LogStart::kEmpty, Links::kNever), 0, 0);
    }
    // The content stays for one more try, if the line may still follow it.
    if (g_rotateAfter == kRotateAfterBytes && fits_under_limit(position, line)) {
        g_rotateAfter = 2 * kRotateAfterBytes;
        return reopened(open_log_stream(place, LogStart::kAppend, Links::kNever), 0, 0);
    }
    const bool atLimit = g_rotateAfter == kRotateAfterBytes;
    g_rotateAfter = kRotateAfterBytes;
    return reopened(open_log_stream(place, LogStart::kEmpty, Links::kNever), kept, position,
                    atLimit);
}

namespace {

FILE *switch_stream(FILE *stream, FILE *fresh) {
    funlockfile(stream);
    close_log_stream(stream);
    flockfile(fresh);
    return fresh;
}

}  // namespace

FILE *follow_log_file(FILE *stream, const char *path) {
    if (!opened_by_library(stream)) return stream;
    // The folder removed and made again, or moved and another put in its
    // place: the log goes on in the folder that its path names now.
    const int moved = moved_folder(path);
    if (moved >= 0) {
        FILE *fresh =
            open_log_stream({moved, file_name_of(path)}, LogStart::kAppend, Links::kFollowTrusted);
        if (fresh == nullptr) {
            close(moved);
            return stream;  // tried again in a second
        }
        adopt_folder(moved);
        return switch_stream(stream, fresh);
    }
    const Place place = place_in_folder(path);
    if (!log_file_replaced(stream, place)) return stream;
    // Nothing is emptied: the operator may already have made a new file.
    FILE *fresh = open_log_stream(place, LogStart::kAppend, Links::kFollowTrusted);
    if (fresh == nullptr) return stream;  // tried again in a second
    return switch_stream(stream, fresh);
}

}  // namespace tavik::detail

extern "C" int32_t TavikPushLog(const char *path, uint8_t count) {
    return tavik::detail::push_generations(AT_FDCWD, path, 0, count).status;
}
