// One line of the debug log: size test, prefix, text, line feed and flush,
// all under the one mutex.
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "debuglog/context_internal.h"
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

struct CalendarCache {  // guarded by mutex
    time_t second = -1;
    char text[14];  // "MM-DD hh:mm:ss"
};
CalendarCache g_calendar;

void put2(char *out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

const char *calendar_text(time_t now) {
    if (now != g_calendar.second) {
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

void build_prefix(char *out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::memcpy(out, kPrefixPattern, kPrefixLength);
    // Wider thread identities keep their low 32 bits.
    auto id = static_cast<uint32_t>(static_cast<uintptr_t>(pthread_self()));
    for (int i = 7; i >= 0; --i, id >>= 4) out[kThreadDigits + i] = kHex[id & 0xF];
    std::memcpy(out + kCalendarField, calendar_text(std::time(nullptr)), 14);
}

// Guarded by mutex: the position past which the next line rotates.
long long g_rotateAfter = kRotateAfterBytes;

// Guarded by mutex: the stream that prepare() last made ready, or null.
FILE *g_prepared = nullptr;

// glibc knows a stream's position without asking the kernel only until the
// next fflush, and a stream opened for writing starts without knowing it, so
// that every ftello would cost an lseek. An unbuffered stream that gets each
// line in one fwrite hands it to the kernel at once, needs no fflush and keeps
// its position known; one seek to where it stands makes it known.
void prepare(FILE *stream) {
    setvbuf(stream, nullptr, _IONBF, 0);
    fseeko(stream, 0, SEEK_CUR);
    g_prepared = stream;
}

// Closes the log, moves the generations up and starts the log file again.
// Returns the new stream, or null when it does not open.
FILE *rotate(FILE *stream, long long position) {
    std::fclose(stream);
    g_prepared = nullptr;
    const char *path = path_area();
    TavikPushLog(path, kLogGenerations);
    // Where the rotation could not move the log away, its content stays and
    // the next lines follow it, so nothing is lost. The next try waits for
    // one more full log: a lasting fault then moves the generations up no
    // more often than rotation itself does.
    const bool stillThere = access(path, F_OK) == 0;
    g_rotateAfter = stillThere ? position + kRotateAfterBytes : kRotateAfterBytes;
    return std::fopen(path, stillThere ? "ae" : "we");
}

// Room for the prefix, a text of usual length and the line feed, so that the
// whole line reaches the stream in one piece.
constexpr std::size_t kLineBytes = 1024;

// Writes the prefix, the caller's text and the line feed the format asks for:
// in one fwrite when the line fits kLineBytes, otherwise piece by piece.
void write_line(FILE *stream, const char *format, va_list args) {
    const bool addLineFeed = std::strchr(format, '\n') == nullptr;
    char line[kLineBytes];
    build_prefix(line);
    char *text = line + kPrefixLength;
    const std::size_t room = kLineBytes - kPrefixLength - 1;  // the line feed stays free
    int length = expand_common(text, room, format, args);
    if (length < 0) {
        va_list copy;
        va_copy(copy, args);
        length = std::vsnprintf(text, room, format, copy);
        va_end(copy);
    }
    if (length >= 0 && static_cast<std::size_t>(length) < room) {
        std::size_t size = kPrefixLength + static_cast<std::size_t>(length);
        if (addLineFeed) line[size++] = '\n';
        fwrite_unlocked(line, 1, size, stream);
    } else {
        fwrite_unlocked(line, 1, kPrefixLength, stream);
        std::vfprintf(stream, format, args);
        if (addLineFeed) putc_unlocked('\n', stream);
    }
    // Only a stream that the host has made buffered again holds anything.
    if (__fpending(stream) != 0) {
        fflush_unlocked(stream);
        g_prepared = nullptr;
    }
}

}  // namespace

void log_file_started() {
    g_rotateAfter = kRotateAfterBytes;
    g_prepared = nullptr;
}

// The line itself, out of line: with the log off, TavikDebugPrint costs no
// more than its first test.
__attribute__((noinline)) void print_line(const char *format, va_list args) {
    void *handle = mutex;
    if (SMMutexLock(handle, kWaitForever) != 0) return;
    FILE *stream = load_debug_file();
    if (stream == nullptr) {
        SMMutexUnLock(handle);
        return;
    }

    if (stream != g_prepared) prepare(stream);
    const off_t position = ftello(stream);  // -1 when unknown: no rotation
    if (position > g_rotateAfter) {
        stream = rotate(stream, position);
        store_debug_file(stream);
        if (stream == nullptr) {
            SMMutexUnLock(handle);
            return;
        }
        prepare(stream);
    }

    flockfile(stream);
    write_line(stream, format, args);
    funlockfile(stream);
    SMMutexUnLock(handle);
}

}  // namespace tavik::detail

using namespace tavik::detail;

extern "C" void TavikDebugPrint(const char *format, ...) {
    if (load_debug_file() == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    print_line(format, args);
    va_end(args);
}
