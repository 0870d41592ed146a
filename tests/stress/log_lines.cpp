/*
 * Makes the text that stress writers log, and takes a log file apart again to check it. A payload
 * follows from writer, sequence and the two length settings alone, so a reader recomputes it and
 * compares. Reading back goes from oldest_first through for_each_line to parse_line and
 * parse_writer_text. The views handed on point into the bytes that for_each_line holds, so they
 * end when it returns.
 */
#include "log_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tavik_test {
namespace {

// Indexes without a bounds check: the caller makes sure that s reaches at + n.
bool digits(std::string_view s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Letters for every payload: a writer's payload starts at a place of its
// own in this text, so that two writers' bytes never look alike.
const std::string &pattern() {
    static const std::string text = [] {
        std::string t(1 << 16, ' ');
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
        return t;
    }();
    return text;
}

}  // namespace

// With 20 and 180, writer 2 at seq 10 gets 20 + 344 % 180 = 184 letters from place 2 * 1013 + 10 =
// 2036. spread must not be zero, and a start past 65,536 makes substr throw, so the tests check a
// parsed writer number before they call this.
std::string_view payload(int writer, long seq, std::size_t shortest, std::size_t spread) {
    const std::size_t length = shortest + static_cast<std::size_t>(seq * 31 + writer * 17) % spread;
    const std::size_t start = static_cast<std::size_t>(writer * 1013 + seq % 977);
    return std::string_view(pattern()).substr(start, length);
}

Line parse_line(std::string_view line) {
    const std::optional<LinePrefix> prefix = parse_prefix(line);
    // parse_prefix checks the shape only, so month 13 gets this far; a refused line comes back
    // whole, with thread 0.
    if (!prefix || prefix->month < 1 || prefix->month > 12 || prefix->day < 1 || prefix->day > 31 ||
        prefix->hour > 23)
        return {false, 0, line};
    return {true, prefix->thread, line.substr(kPrefixLength)};
}

bool parse_writer_text(std::string_view text, WriterText &out) {
    // w<2 digits> <8 digits> <payload>
    if (text.size() < 13 || text[0] != 'w' || !digits(text, 1, 2) || text[3] != ' ' ||
        !digits(text, 4, 8) || text[12] != ' ')
        return false;
    out.writer = std::atoi(std::string(text.substr(1, 2)).c_str());
    out.seq = std::atol(std::string(text.substr(4, 8)).c_str());
    out.payload = text.substr(13);
    return true;
}

std::vector<std::string> oldest_first(const std::string &log) {
    std::vector<std::string> paths;
    for (int i = kGenerations; i >= 1; --i) paths.push_back(log + "." + std::to_string(i));
    paths.push_back(log);
    return paths;
}

FileLines for_each_line(const std::string &path,
                        const std::function<void(std::string_view)> &each) {
    FileLines info;
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return info;
    struct stat st;
    if (fstat(fd, &st) == 0) bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // read may return less than asked, so the loop goes on until the size is reached, the file
    // ends or an error comes.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    info.bytes = got;

    std::string_view rest(bytes);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            info.endsWell = false;
            each(rest);
            ++info.lines;
            break;
        }
        // The line feed counts, so "ab" gives 3; an unfinished last line is not measured.
        if (end + 1 > info.longest) info.longest = end + 1;
        each(rest.substr(0, end));
        ++info.lines;
        rest.remove_prefix(end + 1);
    }
    return info;
}

void report_figure(const std::string &line) {
    std::printf("%s\n", line.c_str());
    const char *path = std::getenv("TAVIK_FIGURES");
    if (path == nullptr || path[0] == '\0') return;
    if (FILE *out = std::fopen(path, "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

}  // namespace tavik_test
