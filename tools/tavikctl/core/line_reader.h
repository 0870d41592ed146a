// Text lines out of an open file, forward from where a cursor stands or
// backward from a position. A line is handed on without its line feed, with
// the offset of its first byte and whether a line feed ended it (a torn last
// line, or a piece of an overlong one, has none).
#ifndef TAVIKCTL_CORE_LINE_READER_H
#define TAVIKCTL_CORE_LINE_READER_H

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tavikctl {

// A longer line is handed on in pieces of about this size, so that memory
// stays bounded whatever a file holds.
constexpr std::size_t kMostLine = 1024 * 1024;
constexpr std::size_t kReadChunk = 256 * 1024;
// A line begun in one read and no longer than this is read on in one piece.
constexpr std::size_t kCarried = 64 * 1024;

// The one buffer of forward reading (the tool reads on one thread, one file
// at a time): reads land on a page boundary, kCarried bytes into it, the
// line carried over just before them.
inline char *read_buffer() {
    alignas(4096) static char buffer[kCarried + kReadChunk];
    return buffer;
}

// Where forward reading of one file stands: what was read and the start of
// the line not yet ended.
struct ForwardCursor {
    std::uint64_t offset = 0;
    std::uint64_t line_start = 0;
    std::string partial;
    // Reading began inside a line: its rest is passed over, never shown.
    bool skip_piece = false;

    void restart() {
        offset = line_start = 0;
        partial.clear();
        skip_piece = false;
    }

    // Reads what fd holds past offset, calling take(text, offset, fed) for
    // each line ended by a line feed; false on a read error (errno tells).
    template <typename Take>
    bool read(int fd, Take &&take) {
        return read_blocks(fd, take, [&](std::string_view block, std::uint64_t at) {
            for (const char *feed; (feed = static_cast<const char *>(std::memchr(
                                        block.data(), '\n', block.size()))) != nullptr;) {
                const std::size_t length = static_cast<std::size_t>(feed - block.data());
                take(block.substr(0, length), at, true);
                at += length + 1;
                block.remove_prefix(length + 1);
            }
        });
    }

    // As read, but the lines that lie whole in one read are handed on
    // together: block(lines, offset) gets them with their line feeds, the
    // last byte a line feed. A short line begun in the read before is read
    // on behind its beginning, so that it comes in the block too; take gets
    // the longer ones and the pieces of an overlong line, as read hands them on.
    template <typename Take, typename Block>
    bool read_blocks(int fd, Take &&take, Block &&block) {
        char *const into = read_buffer() + kCarried;
        for (;;) {
            const std::size_t carried = partial.size() <= kCarried ? partial.size() : 0;
            if (carried > 0) std::memcpy(into - carried, partial.data(), carried);
            ssize_t n;
            do {
                n = pread(fd, into, kReadChunk, static_cast<off_t>(offset));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n == 0;
            std::string_view rest(into - carried, carried + static_cast<std::size_t>(n));
            std::uint64_t at = carried > 0 ? line_start : offset;
            offset += static_cast<std::uint64_t>(n);
            if (skip_piece) {
                const void *feed = std::memchr(rest.data(), '\n', rest.size());
                if (feed == nullptr) continue;
                const std::size_t length =
                    static_cast<std::size_t>(static_cast<const char *>(feed) - rest.data()) + 1;
                skip_piece = false;
                at += length;
                line_start = at;
                rest.remove_prefix(length);
            }
            if (carried > 0) {
                partial.clear();
            } else if (!partial.empty()) {
                const void *feed = std::memchr(rest.data(), '\n', rest.size());
                if (feed != nullptr) {
                    const std::size_t length =
                        static_cast<std::size_t>(static_cast<const char *>(feed) - rest.data());
                    partial.append(rest.substr(0, length));
                    take(std::string_view(partial), line_start, true);
                    partial.clear();
                    at += length + 1;
                    line_start = at;
                    rest.remove_prefix(length + 1);
                }
            }
            if (partial.empty()) {
                if (const void *last = ::memrchr(rest.data(), '\n', rest.size())) {
                    const std::size_t length =
                        static_cast<std::size_t>(static_cast<const char *>(last) - rest.data()) + 1;
                    block(rest.substr(0, length), at);
                    at += length;
                    line_start = at;
                    rest.remove_prefix(length);
                }
            }
            partial.append(rest);
            if (partial.size() >= kMostLine) end(take);
        }
    }

    // Hands on the line not yet ended, if any, as it stands.
    template <typename Take>
    void end(Take &&take) {
        if (partial.empty()) return;
        const std::string piece = std::move(partial);
        partial.clear();
        take(std::string_view(piece), line_start, false);
        line_start = offset;
    }
};

// The line feeds in fd's bytes [from, to).
inline std::uint64_t count_feeds(int fd, std::uint64_t from, std::uint64_t to) {
    std::uint64_t feeds = 0;
    std::string chunk(kReadChunk, '\0');
    while (from < to) {
        const ssize_t n = pread(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), to - from),
                                static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        feeds += static_cast<std::uint64_t>(std::count(chunk.data(), chunk.data() + n, '\n'));
        from += static_cast<std::uint64_t>(n);
    }
    return feeds;
}

// Hands on the lines of fd's first `end` bytes newest first, calling
// take(text, offset, fed) until it returns false; false on a read error.
template <typename Take>
bool read_backward(int fd, std::uint64_t end, Take &&take) {
    std::string window;  // the bytes from `start` up to the newest line not handed on
    std::uint64_t start = end;
    bool fed = false;
    bool first = true;
    for (;;) {
        const void *feed = ::memrchr(window.data(), '\n', window.size());
        if (feed != nullptr) {
            const std::size_t at =
                static_cast<std::size_t>(static_cast<const char *>(feed) - window.data());
            if (first) {
                // The file's last byte: a line feed ends the newest line.
                first = false;
                fed = at + 1 == window.size();
                if (fed) {
                    window.resize(at);
                    continue;
                }
            }
            if (!take(std::string_view(window).substr(at + 1), start + at + 1, fed)) return true;
            fed = true;
            window.resize(at);
            continue;
        }
        if (start == 0 || window.size() >= kMostLine) {
            if (first && window.empty()) return true;  // an empty file
            first = false;
            if (!take(std::string_view(window), start, fed) || start == 0) return true;
            fed = false;  // the piece before this one ends where this one begins
            window.clear();
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, start));
        std::string chunk(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r =
                pread(fd, chunk.data() + got, n - got, static_cast<off_t>(start - n + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) return true;  // emptied under the reader: the rest is gone
            got += static_cast<std::size_t>(r);
        }
        start -= n;
        window.insert(0, chunk);
    }
}

}  // namespace tavikctl

#endif
