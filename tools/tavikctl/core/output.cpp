#include "core/output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavikctl {

Output::Output(int fd) : fd_(fd), block_(kBlock) {
    // A pipe is widened where the system lets it, so that a block goes in
    // whole while the reader takes the one before; one that stays narrow
    // takes blocks of half its size.
    int pipe_size = fcntl(fd, F_GETPIPE_SZ);
    if (pipe_size > 0 && pipe_size < kPipe && fcntl(fd, F_SETPIPE_SZ, kPipe) > 0)
        pipe_size = fcntl(fd, F_GETPIPE_SZ);
    if (pipe_size > 0) block_ = std::clamp<std::size_t>(pipe_size / 2, 4096, kBlock);
    buffer_.reserve(block_ + 4096);
}

bool Output::flush() {
    if (buffer_.empty()) {
        if (error_ != 0) errno = error_;
        return error_ == 0;
    }
    const bool written = write_all(buffer_);
    buffer_.clear();
    if (buffer_.capacity() > 2 * block_ + 4096) {  // after one long record
        buffer_ = std::string();
        buffer_.reserve(block_ + 4096);
    }
    return written;
}

void Output::append_large(std::string_view records) {
    flush();
    // In blocks of whole records; a record longer than a block in one write.
    while (records.size() > block_) {
        const void *feed = ::memrchr(records.data(), '\n', block_);
        if (feed == nullptr) feed = std::memchr(records.data(), '\n', records.size());
        if (feed == nullptr) break;
        const std::size_t n =
            static_cast<std::size_t>(static_cast<const char *>(feed) - records.data()) + 1;
        write_all(records.substr(0, n));
        records.remove_prefix(n);
    }
    write_all(records);
}

void Output::append_large_line(std::string_view text) {
    // One write of the line and its line feed: a copy beside the buffer.
    flush();
    buffer_.reserve(text.size() + 1);
    buffer_ += text;
    buffer_ += '\n';
    flush();
}

bool Output::write_all(std::string_view data) {
    if (error_ != 0) {
        errno = error_;
        return false;
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait = {fd_, POLLOUT, 0};
            if (poll(&wait, 1, -1) >= 0 || errno == EINTR) continue;
        }
        error_ = errno;
        return false;
    }
    return true;
}

Output &standard_output() {
    static Output out(STDOUT_FILENO);
    return out;
}

}  // namespace tavikctl
