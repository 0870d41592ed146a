#include "core/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavikctl {

StateRead read_state_file(const std::string &path, std::size_t most, std::string &text,
                          std::string &error) {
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
    for (std::size_t put = 0; ok && put < text.size();) {
        const ssize_t n = write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) put += static_cast<std::size_t>(n);
    }
    if (ok && durable) ok = fsync(fd) == 0;
    const int cause = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    error = std::strerror(ok ? errno : cause);
    unlink(temporary.c_str());
    return false;
}

StateLock::~StateLock() {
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
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        busy = errno == EWOULDBLOCK;
        error = busy ? "in use by another reader" : name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

LockHolder lock_holder(const std::string &path, long &pid, std::string &error) {
    const std::string name = path + ".lock";
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return LockHolder::kFree;
        error = name + ": " + std::strerror(errno);
        return LockHolder::kUnknown;
    }
    // Asking by taking the lock, even for a moment, could turn away a
    // reader that starts just then; the table only reads.
    std::FILE *locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        error = std::string("/proc/locks: ") + std::strerror(errno);
        return LockHolder::kUnknown;
    }
    LockHolder holder = LockHolder::kFree;
    char line[256];
    while (holder == LockHolder::kFree && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5645321 0 EOF"; a waiter's
        // line has "->" after the number.
        char kind[16];
        long holder_pid = 0;
        unsigned int major_id = 0, minor_id = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &holder_pid, &major_id,
                        &minor_id, &inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && major_id == major(st.st_dev) &&
            minor_id == minor(st.st_dev)) {
            pid = holder_pid;
            holder = LockHolder::kHeld;
        }
    }
    std::fclose(locks);
    return holder;
}

}  // namespace tavikctl
