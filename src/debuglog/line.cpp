// One line of the debug log: the caller's text, then under the one mutex the
// prefix and a single write of the whole line.
#include "debuglog/line.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "debuglog/context_internal.h"
#include "debuglog/log_file.h"
#include "debuglog/rotation.h"
#include "debuglog/text_format.h"
#include "debuglog/text_plan.h"
#include "platform_imports.h"

namespace tavik::detail {
namespace {

// "(T:%08X)[%02d-%02d %02d:%02d:%02d:%03d] " built by hand: the calendar
// part only changes once a second, and the millisecond field is always 000.
constexpr char kPrefixPattern[] = "(T:00000000)[00-00 00:00:00:000] ";
constexpr std::size_t kPrefixLength = sizeof kPrefixPattern - 1;
constexpr std::size_t kThreadDigits = TAVIK_LOG_PREFIX_THREAD_AT;
constexpr std::size_t kCalendarField = TAVIK_LOG_PREFIX_TIME_AT;
constexpr std::size_t kCalendarLength = TAVIK_LOG_PREFIX_TIME_LENGTH;  // "MM-DD hh:mm:ss"
static_assert(kPrefixLength == TAVIK_LOG_PREFIX_LENGTH);

// Seconds of the clock, 64 bits wide on every build.
using Seconds = long long;

// glibc 2.34 and later give a 32-bit host a 64-bit clock and calendar beside
// the 32-bit ones, which end in January 2038. Weak references keep the library
// loading on an older C library, which has only those.
#if defined(__i386__) && __TIMESIZE == 32 && !defined(__USE_TIME_BITS64)
extern "C" {
Seconds __time64(Seconds *) __attribute__((weak));
struct tm *__localtime64_r(const Seconds *, struct tm *) __attribute__((weak));
}
bool read_clock(Seconds *now) {
    if (__time64 != nullptr) {
        *now = __time64(nullptr);
        return true;
    }
    const time_t t = std::time(nullptr);
    *now = t;
    return t != static_cast<time_t>(-1);  // past 2038 on a 32-bit clock
}
bool to_local(Seconds when, struct tm *local) {
    if (__localtime64_r != nullptr) return __localtime64_r(&when, local) != nullptr;
    const time_t t = static_cast<time_t>(when);
    return t == when && localtime_r(&t, local) != nullptr;
}
#else
bool read_clock(Seconds *now) {
    *now = std::time(nullptr);
    return true;
}
bool to_local(Seconds when, struct tm *local) {
    const time_t t = static_cast<time_t>(when);
    return localtime_r(&t, local) != nullptr;
}
#endif

// The prefix of the last line, guarded by mutex: the thread's digits are
// written again only when another thread writes, the calendar once a second,
// and each line takes the whole prefix in one copy.
struct PrefixCache {
    bool filled = false;  // the calendar, apart from any time value: every value is a time
    bool threadKnown = false;
    Seconds second = 0;
    pthread_t thread{};
    char text[kPrefixLength]{};
};
constinit PrefixCache g_prefix = [] {
    PrefixCache cache;
    for (std::size_t i = 0; i < kPrefixLength; ++i) cache.text[i] = kPrefixPattern[i];
    return cache;
}();

void put2(char *out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// The calendar text of now into the prefix.
__attribute__((noinline)) void update_calendar(Seconds now, bool known) {
    // localtime_r does not look at the zone again by itself; the host's
    // localtime() does, so a changed zone shows from the next second on.
    tzset();
    struct tm local;
    char *t = g_prefix.text + kCalendarField;
    if (known && to_local(now, &local)) {
        put2(t + 0, local.tm_mon + 1);
        put2(t + 3, local.tm_mday);
        put2(t + 6, local.tm_hour);
        put2(t + 9, local.tm_min);
        put2(t + 12, local.tm_sec);
    } else {
        std::memcpy(t, kPrefixPattern + kCalendarField, kCalendarLength);  // no time to tell
    }
    g_prefix.second = now;
    g_prefix.filled = true;
}

// Called under the mutex: the time is read there. True when the second
// changed since the last line.
bool read_calendar() {
    Seconds now;
    const bool known = read_clock(&now);
    if (g_prefix.filled && now == g_prefix.second) return false;
    update_calendar(now, known);
    return true;
}

// The prefix of the calling thread, under the mutex.
inline __attribute__((always_inline)) void put_prefix(char *out) {
    const pthread_t self = pthread_self();
    if (!g_prefix.threadKnown || !pthread_equal(self, g_prefix.thread)) {
        // Wider thread identities keep their low 32 bits.
        put_hex8_upper(g_prefix.text + kThreadDigits,
                       static_cast<uint32_t>(static_cast<uintptr_t>(self)));
        g_prefix.thread = self;
        g_prefix.threadKnown = true;
    }
    // 32 bytes and the blank: a copy the compiler makes inline.
    std::memcpy(out, g_prefix.text, kPrefixLength - 1);
    out[kPrefixLength - 1] = ' ';
}

// Room for the prefix, a text of usual length and the line feed.
constexpr std::size_t kLineBytes = 1024;
constexpr std::size_t kTextRoom = kLineBytes - kPrefixLength;

// A line made ready before the lock: prefix room, the caller's text, and the
// line feed the format asks for. A text too long for the stack buffer gets a
// block of its own length, so that every line still goes out in one write;
// only when that block is refused does the line go out piece by piece.
class Line {
  public:
    Line(const char *format, va_list args) {
        char *const text = local_ + kPrefixLength;
        const int length = plans_usable() ? expand_line_planned(text, kTextRoom, format, args)
                                          : expand_line(text, kTextRoom, format, args);
        if (length >= 0) {
            size_ = kPrefixLength + static_cast<std::size_t>(length);
            total_ = size_;
        } else {
            expand_otherwise(format, args);
        }
    }
    ~Line() {
        if (bytes_ != local_) SMFreeMem(bytes_);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // The bytes the whole line takes in the file.
    std::size_t size() const { return total_; }

    // Called with the stream locked.
    void write(FILE *stream, const char *format, va_list args) {
        put_prefix(bytes_);
        if (size_ != 0)
            write_piece(stream, bytes_, size_);
        else
            write_in_pieces(stream, format, args);
    }

  private:
    static int format_into(char *out, std::size_t room, const char *format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(out, room, format, copy);
        va_end(copy);
        return length;
    }

    // The general way, for a text that expand_line leaves.
    __attribute__((noinline)) void expand_otherwise(const char *format, va_list args) {
        addLineFeed_ = std::strchr(format, '\n') == nullptr;
        const std::size_t room = kTextRoom - 1;  // the line feed stays free
        int length = format_into(local_ + kPrefixLength, room, format, args);
        measured_ = length;
        if (length >= 0 && static_cast<std::size_t>(length) >= room)
            length = format_long(static_cast<std::size_t>(length), format, args);
        if (length < 0) {  // pieces, of the length measured
            if (measured_ >= 0)
                total_ = kPrefixLength + static_cast<std::size_t>(measured_) + addLineFeed_;
            return;
        }
        size_ = kPrefixLength + static_cast<std::size_t>(length);
        if (addLineFeed_) bytes_[size_++] = '\n';
        total_ = size_;
    }

    // The text measured at length: into a block of its own, or -1 for pieces.
    int format_long(std::size_t length, const char *format, va_list args) {
        const std::size_t size = kPrefixLength + length + 2;  // the line feed, vsnprintf's NUL
        if (size > UINT32_MAX) return -1;
        auto *block = static_cast<char *>(SMAllocMem(static_cast<uint32_t>(size)));
        if (block == nullptr) return -1;
        bytes_ = block;
        // An argument that changed meanwhile gets no more than the block holds.
        const int again = format_into(block + kPrefixLength, length + 1, format, args);
        return again < 0 ? -1 : static_cast<int>(std::min(static_cast<std::size_t>(again), length));
    }

    __attribute__((noinline)) void write_in_pieces(FILE *stream, const char *format, va_list args) {
        write_piece(stream, bytes_, kPrefixLength);
        va_list copy;
        va_copy(copy, args);
        std::vfprintf(stream, format, copy);
        va_end(copy);
        if (addLineFeed_) write_piece(stream, "\n", 1);
    }

    char local_[kLineBytes];
    char *bytes_ = local_;
    std::size_t size_ = 0;  // 0: goes out in pieces
    std::size_t total_ = kPrefixLength + 1;
    int measured_ = 0;
    bool addLineFeed_ = true;
};

// The first line of a log begun again, saying why; its size, 0 when it would
// pass the file size limit together with the line that follows it.
std::size_t write_notice(FILE *stream, const Rotation &rotation, std::size_t line) {
    char notice[320];
    put_prefix(notice);
    char reason[128];
    const char *why = strerror_r(rotation.lostError, reason, sizeof reason);
    const char *when =
        rotation.atLimit ? "a failed rotation at the file size limit" : "a second failed rotation";
    const int length = std::snprintf(notice + kPrefixLength, sizeof notice - kPrefixLength,
                                     "log begun again after %s (%s): %lld bytes dropped\n", when,
                                     why, static_cast<long long>(rotation.lost));
    if (length <= 0) return 0;
    const std::size_t size =
        kPrefixLength +
        std::min<std::size_t>(static_cast<std::size_t>(length), sizeof notice - kPrefixLength - 1);
    if (!fits_under_limit(rotation.position, size + line)) return 0;
    write_piece(stream, notice, size);
    end_line(stream, rotation.position, size);
    return size;
}

// The line when the log rotates first.
__attribute__((noinline)) FILE *rotate_and_write(FILE *stream, off_t position, Line &line,
                                                 const char *format, va_list args) {
    const Rotation rotation = rotate(stream, path_area(), position, line.size());
    stream = rotation.stream;
    if (stream == nullptr || !rotation.fits) return stream;
    off_t start = rotation.position;
    if (rotation.lostError != 0 && start >= 0)
        start += static_cast<off_t>(write_notice(stream, rotation, line.size()));
    line.write(stream, format, args);
    end_line(stream, start, line.size());
    return stream;
}

// Under the mutex with the stream locked: the time, once a second the look
// at the file under the log, the size test, the line.
FILE *write_line(FILE *stream, Line &line, const char *format, va_list args) {
    off_t position;
    if (read_calendar()) {
        stream = follow_log_file(stream, path_area());
        position = checked_position(stream, log_position(stream));
    } else {
        position = log_position(stream);
    }
    if (position >= 0 && rotation_due(position, line.size()))
        return rotate_and_write(stream, position, line, format, args);
    line.write(stream, format, args);
    end_line(stream, position, line.size());
    return stream;
}

// The line made ready, then written under the mutex.
void print_locked(const char *format, va_list args) {
    Line line(format, args);
    void *handle = mutex;
    if (SMMutexLock(handle, kWaitForever) != 0) return;
    FILE *const stream = load_debug_file();
    if (stream != nullptr) {
        flockfile(stream);
        FILE *const now = write_line(stream, line, format, args);
        if (now != stream) store_debug_file(now);
        if (now != nullptr) funlockfile(now);
    }
    SMMutexUnLock(handle);
}

// Out of line: with the log off, TavikDebugPrint costs no more than its
// first test.
__attribute__((noinline)) void print_line(const char *format, va_list args) {
    NoCancellation held;  // write(2) is a cancellation point
    print_locked(format, args);
    held.act();  // the line's block and every lock are released
}

}  // namespace

}  // namespace tavik::detail

// Both entry points have this one body: the export is an alias of it, and
// the library's own callers reach it without the dynamic symbol table.
extern "C" void tavik_log_message(const char *format, ...) {
    using namespace tavik::detail;
    if (load_debug_file() == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
}

extern "C" void TavikDebugPrint(const char *format, ...)
    __attribute__((alias("tavik_log_message")));
