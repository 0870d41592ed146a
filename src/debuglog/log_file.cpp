#include "debuglog/log_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>

namespace tavik::detail {
namespace {

constexpr int kNoWait = O_NONBLOCK | O_CLOEXEC;

// Guarded by mutex: the stream that make_ready() last made ready, or null.
// It is compared by address because the host may put a stream of its own
// into DebugFile; that one is made ready when the writer first meets it. A
// stream that the library opens is made ready at once, so one that reuses
// the address of a stream closed before is ready too; a host stream that
// happens to get such an address is still written correctly, only with a
// system call more for its position.
FILE *g_ready = nullptr;

// glibc knows a stream's position without asking the kernel only until the
// next fflush, and a stream opened for writing starts without knowing it, so
// that every ftello would cost an lseek. An unbuffered stream that gets each
// line in one fwrite hands it to the kernel at once, needs no fflush and keeps
// its position known; one seek to where it stands makes it known.
void make_ready(FILE *stream) {
    setvbuf(stream, nullptr, _IONBF, 0);
    fseeko(stream, 0, SEEK_CUR);
    g_ready = stream;
}

}  // namespace

FILE *open_log_stream(const char *path, LogStart start) {
    const int mode = start == LogStart::kEmpty ? O_TRUNC : O_APPEND;
    const int fd = open(path, O_WRONLY | O_CREAT | mode | kNoWait, 0666);
    if (fd < 0) return nullptr;
    // Open, the descriptor waits again like any file's, so that a slow reader
    // of a pipe gets whole lines rather than none.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, start == LogStart::kEmpty ? "w" : "a");
    if (stream == nullptr) {
        close(fd);
        return nullptr;
    }
    make_ready(stream);
    return stream;
}

void close_log_stream(FILE *stream) {
    if (stream == g_ready) g_ready = nullptr;
    std::fclose(stream);
}

off_t log_position(FILE *stream) {
    if (stream != g_ready) make_ready(stream);
    return ftello(stream);
}

void write_piece(FILE *stream, const char *bytes, std::size_t size) {
    fwrite_unlocked(bytes, 1, size, stream);
}

void end_line(FILE *stream) {
    // Only a stream that the host has made buffered again holds anything.
    if (__fpending(stream) != 0) {
        fflush_unlocked(stream);
        g_ready = nullptr;
    }
}

bool opens_for_reading(const char *path) {
    const int fd = open(path, O_RDONLY | kNoWait);
    if (fd < 0) return false;
    close(fd);
    return true;
}

long read_file_start(const char *path, char *buffer, std::size_t capacity) {
    const int fd = open(path, O_RDONLY | kNoWait);
    if (fd < 0) return -1;
    std::size_t total = 0;
    while (total < capacity) {
        const ssize_t n = read(fd, buffer + total, capacity - total);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;  // the end, an error, or a pipe with nothing for now
        }
    }
    close(fd);
    return static_cast<long>(total);
}

}  // namespace tavik::detail
