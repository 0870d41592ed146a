#include "debuglog/log_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

namespace tavik::detail {
namespace {

constexpr int kNoWait = O_NONBLOCK | O_CLOEXEC;
// Never writable by others, whatever the host's umask.
constexpr mode_t kLogMode = 0644;
constexpr off_t kLargestOffset = std::numeric_limits<off_t>::max();
// A look at a name that opens nothing and follows no link.
constexpr int kLook = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMostLinks = 40;  // the kernel's own limit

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
    unsigned links;
};

bool facts_at(int folder, const char *path, int flags, FileFacts *facts) {
    struct statx sx;
    constexpr unsigned kWanted =
        STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_NLINK;
    if (statx(folder, path, flags | AT_STATX_SYNC_AS_STAT, kWanted, &sx) != 0) return false;
    *facts = {static_cast<mode_t>(sx.stx_mode),
              static_cast<uid_t>(sx.stx_uid),
              makedev(sx.stx_dev_major, sx.stx_dev_minor),
              static_cast<ino_t>(sx.stx_ino),
              static_cast<off_t>(sx.stx_size),
              sx.stx_nlink};
    return true;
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
// a link is followed when root or this process's user made it. look is a
// descriptor of the link itself.
bool trusted_link(int look, FileFacts *facts) {
    return facts_of_descriptor(look, facts) && S_ISLNK(facts->mode) && trusted_owner(facts->owner);
}

// The folder that text (length bytes, relative to from unless it starts with
// a slash) names, walked name by name: each name is looked at without
// following it, and a link is read through the descriptor of the very link
// whose owner was checked, so no exchange of names can come between.
int walk_to_folder(int from, const char *text, std::size_t length) {
    // The path still to walk lies at the end of work; a link's text is put in
    // front of what follows the link.
    char work[PATH_MAX];
    if (length == 0 || length > sizeof work) {
        errno = ENOENT;
        return -1;
    }
    std::size_t at = sizeof work - length;
    std::memcpy(work + at, text, length);
    constexpr int kFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
    int folder = work[at] == '/' ? openat(AT_FDCWD, "/", kFolder) : openat(from, ".", kFolder);
    int links = 0;
    int error = 0;
    while (folder >= 0 && error == 0) {
        while (at < sizeof work && work[at] == '/') ++at;
        if (at == sizeof work) return folder;
        const char *start = work + at;
        const void *slash = std::memchr(start, '/', sizeof work - at);
        const std::size_t size =
            slash != nullptr ? static_cast<std::size_t>(static_cast<const char *>(slash) - start)
                             : sizeof work - at;
        char name[NAME_MAX + 1];
        if (size > NAME_MAX) {
            error = ENAMETOOLONG;
            break;
        }
        std::memcpy(name, start, size);
        name[size] = '\0';
        at += size;
        if (std::strcmp(name, ".") == 0) continue;
        const int look = openat(folder, name, kLook);
        FileFacts facts;
        if (look < 0 || !facts_of_descriptor(look, &facts)) {
            error = look < 0 ? errno : EIO;
            if (look >= 0) close(look);
            break;
        }
        if (S_ISDIR(facts.mode)) {
            close(folder);
            folder = look;
            continue;
        }
        ssize_t read = -1;
        if (!S_ISLNK(facts.mode)) {
            error = ENOTDIR;
        } else if (!trusted_owner(facts.owner) || ++links > kMostLinks) {
            error = ELOOP;
        } else {
            // Into the room before the rest, which keeps one byte for a slash.
            read = at > 1 ? readlinkat(look, "", work, at - 1) : -1;
            if (read <= 0 || static_cast<std::size_t>(read) >= at - 1) error = ENAMETOOLONG;
        }
        close(look);
        if (error != 0) break;
        const std::size_t target = static_cast<std::size_t>(read);
        std::memmove(work + at - 1 - target, work, target);
        work[at - 1] = '/';
        at -= target + 1;
        if (work[at] == '/') {  // an absolute link: from the root again
            close(folder);
            folder = openat(AT_FDCWD, "/", kFolder);
        }
    }
    if (folder >= 0) close(folder);
    if (error != 0) errno = error;
    return -1;
}

std::size_t folder_length(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

// Guarded by mutex: the log's folder and what it is, while the log is on.
int g_folder = -1;
FileFacts g_folderFacts;

// A trusted link at the log's name: read through the descriptor of the link
// itself, its target opened without following any further link, and the name
// still that link afterwards. An exchange of names between the look and the
// open leaves the log off.
int open_through_trusted_link(Place place, int flags) {
    const int look = openat(place.folder, place.name, kLook);
    if (look < 0) return -1;
    FileFacts link;
    char target[PATH_MAX];
    const ssize_t read =
        trusted_link(look, &link) ? readlinkat(look, "", target, sizeof target) : -1;
    close(look);
    if (read <= 0 || static_cast<std::size_t>(read) >= sizeof target) {
        errno = ELOOP;
        return -1;
    }
    target[read] = '\0';
    const char *name = file_name_of(target);
    const std::size_t length = static_cast<std::size_t>(name - target);
    if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        errno = EISDIR;
        return -1;
    }
    const int folder = length != 0 ? walk_to_folder(place.folder, target, length) : place.folder;
    if (folder < 0) return -1;
    const int fd = openat(folder, name, flags | O_NOFOLLOW, kLogMode);
    if (folder != place.folder) close(folder);
    if (fd < 0) return -1;
    FileFacts again;
    if (!facts_at(place.folder, place.name, AT_SYMLINK_NOFOLLOW, &again) ||
        !same_file(again, link)) {
        close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

int open_log_descriptor(Place place, Links links) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | kNoWait;
    int fd = openat(place.folder, place.name, kFlags | O_NOFOLLOW, kLogMode);
    if (fd < 0 && errno == ELOOP && links == Links::kFollowTrusted)
        fd = open_through_trusted_link(place, kFlags);
    if (fd < 0) return -1;
    // Only a regular file is a log: a pipe, a socket or a device could stop
    // or kill the host at a line. Nor is another user's file, one they could
    // read and rewrite, nor one with a second name, which may be anyone's
    // file elsewhere. Open, it waits again like any file's.
    FileFacts opened;
    const int flags = fcntl(fd, F_GETFL);
    if (!facts_of_descriptor(fd, &opened) || !S_ISREG(opened.mode) ||
        !trusted_owner(opened.owner) || opened.links > 1 || flags < 0 ||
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

const char *file_name_of(const char *path) {
    return path + folder_length(path);
}

int open_folder_of(const char *path) {
    return walk_to_folder(AT_FDCWD, path, folder_length(path));
}

bool hold_folder(const char *path) {
    release_folder();
    const int folder = open_folder_of(path);
    if (folder < 0) return false;
    adopt_folder(folder);
    return true;
}

void release_folder() {
    if (g_folder >= 0) close(g_folder);
    g_folder = -1;
}

namespace {
bool is_held(int folder) {
    FileFacts now;
    return g_folder >= 0 && facts_of_descriptor(folder, &now) && same_file(now, g_folderFacts);
}
}  // namespace

int moved_folder(const char *path) {
    const int folder = open_folder_of(path);
    if (folder < 0) return -1;  // gone, or no longer acceptable: the held one stays
    FileFacts now;
    if (g_folder >= 0 && facts_of_descriptor(folder, &now) && !same_file(now, g_folderFacts))
        return folder;
    close(folder);
    return -1;
}

bool hold_folder_named_now(const char *path) {
    const int folder = open_folder_of(path);
    if (folder < 0) {
        if (errno != ENOENT && errno != ENOTDIR) return true;  // refused: the held one stays
        release_folder();
        return false;
    }
    if (is_held(folder)) {
        close(folder);
        return true;
    }
    adopt_folder(folder);
    return true;
}

void adopt_folder(int folder) {
    release_folder();
    if (!facts_of_descriptor(folder, &g_folderFacts)) g_folderFacts = FileFacts{};
    g_folder = folder;
}

Place place_in_folder(const char *path) {
    if (g_folder < 0) return {AT_FDCWD, path};
    return {g_folder, file_name_of(path)};
}

FILE *open_log_stream(Place place, LogStart start, Links links) {
    const int fd = open_log_descriptor(place, links);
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

bool opened_by_library(FILE *stream) {
    return stream == g_opened;
}

bool log_file_replaced(FILE *stream, Place place) {
    if (stream != g_opened) return false;
    FileFacts open;
    if (!facts_of_descriptor(fileno(stream), &open)) return false;
    FileFacts named;
    if (!facts_at(place.folder, place.name, 0, &named)) return errno == ENOENT || errno == ENOTDIR;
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

bool opens_for_reading(int folder, const char *name) {
    const int fd = openat(folder, name, O_RDONLY | kNoWait);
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
