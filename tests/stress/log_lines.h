// What the stress tests share: the lines their writers make, and reading a
// log file and its generations back, oldest first, line by line.
#ifndef TAVIK_TESTS_STRESS_LOG_LINES_H
#define TAVIK_TESTS_STRESS_LOG_LINES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "contract.h"

namespace tavik_test {

// A writer's line: "w<writer> <seq> <payload>", the payload's length and
// letters following from writer and seq, so a cut or mixed line shows.
inline constexpr char kLineFormat[] = "w%02d %08ld %.*s";
std::string_view payload(int writer, long seq, std::size_t shortest, std::size_t spread);

// One line of a log file, its line feed taken off.
struct Line {
    bool prefixOk;    // well-formed, with a month, day and hour that exist
    uint32_t thread;  // the identity the prefix names
    std::string_view text;
};
Line parse_line(std::string_view line);

// A writer's text: false when it is not one.
struct WriterText {
    int writer;
    long seq;
    std::string_view payload;
};
bool parse_writer_text(std::string_view text, WriterText &out);

// The log file and generations .8 down to .1, as path names, oldest first.
std::vector<std::string> oldest_first(const std::string &log);

// Calls each(file, line) for every line of the file; a file that does not
// end in a line feed gives its last bytes as a line with endsWell false.
struct FileLines {
    std::size_t bytes = 0;
    std::size_t lines = 0;
    std::size_t longest = 0;
    bool endsWell = true;
};
FileLines for_each_line(const std::string &path, const std::function<void(std::string_view)> &each);

// Appends one line to the file that TAVIK_FIGURES names, and prints it.
void report_figure(const std::string &line);

}  // namespace tavik_test

#endif
