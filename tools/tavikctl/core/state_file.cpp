/*
 * Reads, replaces and locks small files by path. Replacing never writes into the target itself:
 * the text goes to a temporary sibling that rename puts in place. The lock therefore sits on a
 * separate file, since one on the target would stay with the file that rename displaces. Neither
 * reading nor replacing takes the lock, so a caller that needs both as one step holds a StateLock
 * around them.
 */
#include "core/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavikctl {

StateRead read_state_file(const std::string &path, std::size_t most, std::string &text,
                          std::string &error) {
    // O_NONBLOCK lets the open of a FIFO return without a writer, so the fstat check below gets to
    // turn it down.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return StateRead::kAbsent;
        error = std::strerror(errno);
        return StateRead::kBad;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
        close(fd);
        return StateRead::kBad;
    }
    text.clear();
    char chunk[4096];
    for (ssize_t n; text.size() < most && (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return StateRead::kRead;
}

bool replace_state_file(const std::string &path, const std::string &text, bool durable,
                        std::string &error) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot write in its folder: ") + std::strerror(errno);
        return false;
    }
    bool ok = true;
    // write may take only part of the text, so put marks where the next call goes on. Empty text
    // skips the loop and leaves an empty file.
    for (std::size_t put = 0; ok && put < text.size();) {
        const ssize_t n = write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) put += static_cast<std::size_t>(n);
    }
    if (ok && durable) ok = fsync(fd) == 0;
    // Kept before close, which may change errno.
    const int cause = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    error = std::strerror(ok ? errno : cause);
    unlink(temporary.c_str());
    return false;
}

StateLock::~StateLock() {
    // Closing the descriptor drops the flock; the lock file stays on disk.
    if (fd_ >= 0) close(fd_);
}

bool StateLock::take(const std::string &path, bool &busy, std::string &error) {
    busy = false;
    const std::string name = path + ".lock";
    fd_ =
        open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = name + ": not a regular file";
        return false;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which alone sets busy.
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        busy = errno == EWOULDBLOCK;
        error = busy ? "in use by another reader" : name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavikctl
