#include "log/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tavikctl {

Output::Output(int fd) : fd_(fd) {
    buffer_.reserve(kBlock + 4096);
}

bool Output::flush() {
    if (buffer_.empty()) {
        if (error_ != 0) errno = error_;
        return error_ == 0;
    }
    const bool written = write_all(buffer_);
    buffer_.clear();
    if (buffer_.capacity() > 2 * kBlock) {  // after one long record
        buffer_ = std::string();
        buffer_.reserve(kBlock + 4096);
    }
    return written;
}

void Output::append_large(std::string_view records) {
    flush();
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
