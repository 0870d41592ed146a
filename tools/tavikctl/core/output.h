// Standard output of `tavikctl log`: whole records gathered in one buffer
// and written by write(2) in large blocks, each block whole records only, so
// that a reader of a pipe never gets half a record from a process that dies.
#ifndef TAVIKCTL_CORE_OUTPUT_H
#define TAVIKCTL_CORE_OUTPUT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tavikctl {

class Output {
  public:
    // A block goes out once the buffer holds this much; into a pipe, at most
    // half what the pipe holds, so that the reader takes one block while the
    // next is written (a write larger than the room waits for all of it).
    static constexpr std::size_t kBlock = 128 * 1024;
    static constexpr int kPipe = 1024 * 1024;  // what a pipe is widened to

    explicit Output(int fd);
    std::size_t block() const { return block_; }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Appends whole records (each ended by its line feed).
    void append(std::string_view records) {
        if (records.size() > block_ - buffer_.size()) {
            append_large(records);
            return;
        }
        buffer_ += records;
        if (buffer_.size() >= block_) flush();
    }
    // One line and the line feed that ends it.
    void append_line(std::string_view text) {
        if (text.size() >= block_ - buffer_.size()) {
            append_large_line(text);
            return;
        }
        buffer_ += text;
        buffer_ += '\n';
        if (buffer_.size() >= block_) flush();
    }
    // A record made in place: appended to buffer(), then ended by end_record().
    std::string &buffer() { return buffer_; }
    void end_record() {
        if (buffer_.size() >= block_) flush();
    }

    // Writes what the buffer holds; false when this or an earlier write
    // failed (errno then holds the cause). After a failure the rest is
    // dropped, as a C stream drops it.
    bool flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    void append_large(std::string_view records);
    void append_large_line(std::string_view text);
    // Writes all of data, through interruptions, partial writes and a
    // descriptor left non-blocking.
    bool write_all(std::string_view data);

    int fd_;
    std::size_t block_;
    int error_ = 0;
    std::string buffer_;
};

// The process's standard output, for the lines of `log`. Whatever else is
// written to standard output flushes it first.
Output &standard_output();

}  // namespace tavikctl

#endif
