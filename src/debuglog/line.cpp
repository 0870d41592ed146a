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
#include "platform_imports.h"

namespace tavik::detail {
namespace {

// "(T:%08X)[%02d-%02d %02d:%02d:%02d:%03d] " built by hand: the calendar
// part only changes once a second, and the millisecond field is always 000.
constexpr char kPrefixPattern[] = "(T:00000000)[00-00 00:00:00:000] ";
constexpr std::size_t kPrefixLength = sizeof kPrefixPattern - 1;
constexpr std::size_t kThreadDigits = 3;
constexpr std::size_t kCalendarField = 13;
constexpr std::size_t kCalendarLength = 14;  // "MM-DD hh:mm:ss"

struct CalendarCache {  // guarded by mutex
    time_t second = -1;
    char text[kCalendarLength];
};
CalendarCache g_calendar;

void put2(char *out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

const char *calendar_text(time_t now) {
    if (now != g_calendar.second) {
        // localtime_r does not look at the zone again by itself; the host's
        // localtime() does, so a changed zone shows from the next second on.
        tzset();
        struct tm local;
        if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
        char *t = g_calendar.text;
        put2(t + 0, local.tm_mon + 1);
        t[2] = '-';
        put2(t + 3, local.tm_mday);
        t[5] = ' ';
        put2(t + 6, local.tm_hour);
        t[8] = ':';
        put2(t + 9, local.tm_min);
        t[11] = ':';
        put2(t + 12, local.tm_sec);
        g_calendar.second = now;
    }
    return g_calendar.text;
}

// The prefix but its calendar part, which is written under the mutex.
void put_thread(char *out) {
    std::memcpy(out, kPrefixPattern, kPrefixLength);
    // Wider thread identities keep their low 32 bits.
    put_hex8_upper(out + kThreadDigits,
                   static_cast<uint32_t>(static_cast<uintptr_t>(pthread_self())));
}

// Called under the mutex: the time is read there.
void put_calendar(char *out) {
    std::memcpy(out + kCalendarField, calendar_text(std::time(nullptr)), kCalendarLength);
}

// Room for the prefix, a text of usual length and the line feed.
constexpr std::size_t kLineBytes = 1024;
constexpr std::size_t kTextRoom = kLineBytes - kPrefixLength - 1;  // the line feed stays free

// A line made ready before the lock: prefix room, the caller's text, and the
// line feed the format asks for. A text too long for the stack buffer gets a
// block of its own length, so that every line still goes out in one write;
// only when that block is refused does the line go out piece by piece.
class Line {
  public:
    Line(const char *format, va_list args) {
        bool lineFeedInFormat = false;
        int length =
            expand_common(local_ + kPrefixLength, kTextRoom, format, args, &lineFeedInFormat);
        if (length < 0) {
            lineFeedInFormat = std::strchr(format, '\n') != nullptr;
            length = format_into(local_ + kPrefixLength, kTextRoom, format, args);
            if (length >= 0 && static_cast<std::size_t>(length) >= kTextRoom)
                length = format_long(static_cast<std::size_t>(length), format, args);
        }
        addLineFeed_ = !lineFeedInFormat;
        put_thread(bytes_);
        if (length < 0) return;  // pieces
        size_ = kPrefixLength + static_cast<std::size_t>(length);
        if (addLineFeed_) bytes_[size_++] = '\n';
    }
    ~Line() {
        if (bytes_ != local_) SMFreeMem(bytes_);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Called with the stream locked.
    void write(FILE *stream, const char *format, va_list args) {
        put_calendar(bytes_);
        if (size_ != 0) {
            write_piece(stream, bytes_, size_);
            return;
        }
        write_piece(stream, bytes_, kPrefixLength);
        va_list copy;
        va_copy(copy, args);
        std::vfprintf(stream, format, copy);
        va_end(copy);
        if (addLineFeed_) write_piece(stream, "\n", 1);
    }

  private:
    static int format_into(char *out, std::size_t room, const char *format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(out, room, format, copy);
        va_end(copy);
        return length;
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

    char local_[kLineBytes];
    char *bytes_ = local_;
    std::size_t size_ = 0;  // 0: goes out in pieces
    bool addLineFeed_ = true;
};

void write_notice(FILE *stream, int error, off_t lost) {
    char notice[320];
    put_thread(notice);
    put_calendar(notice);
    char reason[128];
    const char *why = strerror_r(error, reason, sizeof reason);
    const int length = std::snprintf(notice + kPrefixLength, sizeof notice - kPrefixLength,
                                     "log begun again after a second failed rotation (%s): "
                                     "%lld bytes dropped\n",
                                     why, static_cast<long long>(lost));
    if (length > 0)
        write_piece(stream, notice,
                    kPrefixLength + std::min<std::size_t>(static_cast<std::size_t>(length),
                                                          sizeof notice - kPrefixLength - 1));
}

// Out of line: with the log off, TavikDebugPrint costs no more than its
// first test.
__attribute__((noinline)) void print_line(const char *format, va_list args) {
    Line line(format, args);
    void *handle = mutex;
    if (SMMutexLock(handle, kWaitForever) != 0) return;
    FILE *stream = load_debug_file();
    if (stream == nullptr) {
        SMMutexUnLock(handle);
        return;
    }
    flockfile(stream);
    const Rotation rotation = rotate_if_due(stream, log_position(stream));
    if (rotation.stream != stream) store_debug_file(rotation.stream);
    stream = rotation.stream;
    if (stream != nullptr) {
        if (rotation.lostError != 0) write_notice(stream, rotation.lostError, rotation.lost);
        line.write(stream, format, args);
        end_line(stream);
        funlockfile(stream);
    }
    SMMutexUnLock(handle);
}

}  // namespace

void log_message(const char *format, ...) {
    if (load_debug_file() == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
}

}  // namespace tavik::detail

extern "C" void TavikDebugPrint(const char *format, ...) {
    using namespace tavik::detail;
    if (load_debug_file() == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
}
