/*
 * Reads a whole file or standard input into memory, up to a fixed limit. The size is tested twice:
 * up front for a regular file, and after each chunk for pipes and files that grow while being
 * read.
 */
#include "host/tag_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavikctl {

bool read_tag_input(const std::string &name, std::string &text, std::string &error) {
    const bool standard_input = name == "-";
    const int fd = standard_input ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    int cause = fd < 0 ? errno : 0;
    struct stat st;
    // A regular file says its size at once; anything else is read to the limit.
    bool too_large = cause == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     static_cast<std::uint64_t>(st.st_size) > kMostTagInput;
    char chunk[65536];
    while (cause == 0 && !too_large) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        // An interrupted read leaves cause at 0, so the loop tries again; any other error sets it
        // and ends the loop.
        if (n < 0) {
            if (errno != EINTR) cause = errno;
            continue;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        // Tested after the append, so text can pass the limit by at most one chunk before reading
        // stops. Bytes already in text on entry count too.
        too_large = text.size() > kMostTagInput;
    }
    if (fd >= 0 && !standard_input) close(fd);
    if (too_large) {
        text.clear();
        error = name + " is larger than " + std::to_string(kMostTagInput >> 20) +
                " MiB, the most tag reads";
        return false;
    }
    if (cause != 0) {
        error = "cannot read " + name + ": " + std::strerror(cause);
        return false;
    }
    return true;
}

}  // namespace tavikctl
