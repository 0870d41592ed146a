/*
 * Gives the tests a view of the log from outside: text areas and raw bytes of the context buffer,
 * file contents, and expected images to compare them with. The buffer readers go straight through
 * BigBuf, so TavikDebugInit must have succeeded first; start_log does that, switches the log on
 * and keeps the path.
 */
#include "log_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "libc_faults.h"

namespace tavik_test {

std::string area_text(std::size_t offset, std::size_t size) {
    const char *start = BigBuf + offset;
    return std::string(start, strnlen(start, size));
}

std::string context_bytes() {
    return std::string(BigBuf, TAVIK_CONTEXT_BYTES);
}

std::string context_image(const std::string &path, const std::string &directory,
                          const std::string &properties) {
    std::string image(TAVIK_CONTEXT_BYTES, '\0');
    // Replacing as many bytes as the text has overwrites the zeros in place, so the image keeps
    // its size while the text fits.
    image.replace(TAVIK_PATH_AREA_OFFSET, path.size(), path);
    image.replace(TAVIK_DIRECTORY_AREA_OFFSET, directory.size(), directory);
    image.replace(TAVIK_PROPERTIES_AREA_OFFSET, properties.size(), properties);
    return image;
}

std::string first_difference(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        char text[80];
        // Without the unsigned casts a negative char would print as 0xFFFFFFFF instead of 0xFF.
        std::snprintf(text, sizeof text, "offset %zu: 0x%02X, expected 0x%02X", i,
                      static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]));
        return text;
    }
    return "";
}

std::string read_from(const std::string &path, off_t offset) {
    std::string bytes;
    const int fd = faults::untouched_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char chunk[4096];
    ssize_t got;
    // Stops at end of file or on an error, returning what was read so far.
    while ((got = ::pread(fd, chunk, sizeof chunk, offset)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    ::close(fd);
    return bytes;
}

void LogTest::start_log() {
    TavikDebugInit(scratch().c_str());
    ASSERT_NE(BigBuf, nullptr);
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    logPath_ = BigBuf + TAVIK_PATH_AREA_OFFSET;
}

}  // namespace tavik_test
