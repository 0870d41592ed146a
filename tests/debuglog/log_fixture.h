// What the debug-log tests share: a log switched on in the scratch folder,
// and reading the context buffer and the log files.
#ifndef TAVIK_TESTS_DEBUGLOG_LOG_FIXTURE_H
#define TAVIK_TESTS_DEBUGLOG_LOG_FIXTURE_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fixture.h"

namespace tavik_test {

// The text that starts at offset in the context buffer, up to its terminator
// or the end of an area of size bytes.
std::string area_text(std::size_t offset, std::size_t size);

// The whole context buffer.
std::string context_bytes();

// A context buffer image: zero everywhere but the three texts.
std::string context_image(const std::string &path, const std::string &directory,
                          const std::string &properties);

// "" when a and b are equal, else where and how they first differ.
std::string first_difference(const std::string &a, const std::string &b);

// The bytes of a file from offset to its end.
std::string read_from(const std::string &path, off_t offset);

class LogTest : public LibraryTest {
  protected:
    // Sets the context up on the scratch folder and switches the log on.
    void start_log();
    // The log file's full path as the context buffer holds it.
    const std::string &log_path() const { return logPath_; }
    std::string generation(int i) const { return logPath_ + "." + std::to_string(i); }

  private:
    std::string logPath_;
};

}  // namespace tavik_test

#endif
