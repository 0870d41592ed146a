#include "debuglog/log_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tavik::detail {
namespace {

constexpr int kNoWait = O_NONBLOCK | O_CLOEXEC;
// Never writable by others, whatever the host's umask.
constexpr mode_t kLogMode = 0644;
constexpr off_t kLargestOffset = std::numeric_limits<off_t>::max();

// glibc knows a stream's position without asking the kernel only until the
// next fflush, and a stream opened for writing starts without knowing it, so
// that every ftello would cost an lseek. An unbuffered stream that gets each
// line in one fwrite hands it to the kernel at once, needs no fflush and keeps
// its position known; one seek makes it known.
void make_ready(FILE *stream, int whence) {
    setvbuf(stream, nullptr, _IONBF, 0);
    fseeko(stream, 0, whence);
    g_ready = stream;
}

// What the log needs to know of a file. Read with statx (glibc 2.28): the
// stat family became functions of their own only in glibc 2.33, and the
// library keeps loading on older C libraries.
struct FileFacts {
    mode_t mode;
    uid_t owner;
    dev_t device;
    ino_t inode;
    off_t size;
};

bool facts_at(int folder, const char *path, int flags, FileFacts *facts) {
    struct statx sx;
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE;
    if (statx(folder, path, flags | AT_STATX_SYNC_AS_STAT, kWanted, &sx) != 0) return false;
    *facts = {static_cast<mode_t>(sx.stx_mode), static_cast<uid_t>(sx.stx_uid),
              makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino),
              static_cast<off_t>(sx.stx_size)};
    return true;
}
bool facts_of_link(const char *path, FileFacts *facts) {
    return facts_at(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, facts);
}
bool facts_of_name(const char *path, FileFacts *facts) {
    return facts_at(AT_FDCWD, path, 0, facts);
}
bool facts_of_descriptor(int fd, FileFacts *facts) {
    return facts_at(fd, "", AT_EMPTY_PATH, facts);
}

bool same_file(const FileFacts &a, const FileFacts &b) {
    return a.device == b.device && a.inode == b.inode;
}

bool trusted_owner(uid_t owner) {
    return owner == 0 || owner == geteuid();
}

// The kernel's rule for links in shared folders, without asking the folder:
// a link is followed when root or this process's user made it. The link must
// still be the one looked at once the open has followed it.
int open_through_trusted_link(const char *path, int flags) {
    FileFacts link;
    if (!facts_of_link(path, &link) || !S_ISLNK(link.mode) || !trusted_owner(link.owner)) {
        errno = ELOOP;
        return -1;
    }
    const int fd = open(path, flags, kLogMode);
    if (fd < 0) return -1;
    FileFacts again;
    if (!facts_of_link(path, &again) || !same_file(again, link)) {
        close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

int open_log_descriptor(const char *path, Links links) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | kNoWait;
    int fd = open(path, kFlags | O_NOFOLLOW, kLogMode);
    if (fd < 0 && errno == ELOOP && links == Links::kFollowTrusted)
        fd = open_through_trusted_link(path, kFlags);
    if (fd < 0) return -1;
    // Only a regular file is a log: a pipe, a socket or a device could stop
    // or kill the host at a line. Open, it waits again like any file's.
    FileFacts opened;
    const int flags = fcntl(fd, F_GETFL);
    if (!facts_of_descriptor(fd, &opened) || !S_ISREG(opened.mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

off_t file_size_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= static_cast<rlim_t>(kLargestOffset))
        return kLargestOffset;
    return static_cast<off_t>(limit.rlim_cur);
}

}  // namespace

FILE *g_ready = nullptr;
FILE *g_opened = nullptr;
off_t g_expected = -1;
off_t g_sizeLimit = kLargestOffset;

FILE *open_log_stream(const char *path, LogStart start, Links links) {
    const int fd = open_log_descriptor(path, links);
    if (fd < 0) return nullptr;
    // Emptied only once it is known to be the regular file it should be.
    if (start == LogStart::kEmpty && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    // "w", not "a": on a descriptor opened to append, glibc then keeps the
    // position it knows, where "a" would ask the kernel at every ftello.
    FILE *stream = fdopen(fd, "w");
    if (stream == nullptr) {
        close(fd);
        return nullptr;
    }
    make_ready(stream, SEEK_END);
    g_opened = stream;
    g_expected = ftello(stream);
    g_sizeLimit = file_size_limit();
    return stream;
}

void close_log_stream(FILE *stream) {
    if (stream == g_ready) g_ready = nullptr;
    if (stream == g_opened) g_opened = nullptr;
    std::fclose(stream);
}

void make_known(FILE *stream) {
    make_ready(stream, SEEK_CUR);
}

off_t checked_position(FILE *stream, off_t position) {
    if (stream != g_opened || position != g_expected) return position;
    FileFacts file;
    if (!facts_of_descriptor(fileno(stream), &file) || file.size == position) return position;
    if (fseeko(stream, file.size, SEEK_SET) != 0) return position;
    g_expected = file.size;
    return file.size;
}

bool log_file_replaced(FILE *stream, const char *path) {
    if (stream != g_opened) return false;
    FileFacts open;
    if (!facts_of_descriptor(fileno(stream), &open)) return false;
    FileFacts named;
    if (!facts_of_name(path, &named)) return errno == ENOENT || errno == ENOTDIR;
    return !same_file(named, open);
}

void end_line_otherwise(FILE *stream, off_t start, std::size_t size) {
    if (stream != g_opened) {
        // Only a stream that the host has made buffered again holds anything.
        if (__fpending(stream) != 0) {
            fflush_unlocked(stream);
            g_ready = nullptr;
        }
        return;
    }
    if (start < 0) return;
    const off_t end = start + static_cast<off_t>(size);
    if (!ferror_unlocked(stream)) {
        g_expected = end;
        return;
    }
    // A full disk or a file size limit cut the line short. The bytes that got
    // out went to the file's real end; the file ends at the last whole line
    // again, whatever its size was meanwhile.
    clearerr_unlocked(stream);
    const off_t written = ftello(stream) - start;
    FileFacts file;
    if (written < 0 || !facts_of_descriptor(fileno(stream), &file)) return;
    const off_t lineStart = file.size >= written ? file.size - written : 0;
    if (written != 0 && ftruncate(fileno(stream), lineStart) != 0) return;
    if (fseeko(stream, lineStart, SEEK_SET) == 0) g_expected = lineStart;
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
