// What reading one file forward has seen so far: the prefix of its last
// prefixed line (a line without one takes it), its line count and, where the
// reader works them out, the years of its stamps.
#ifndef TAVIKCTL_CORE_FILE_READING_H
#define TAVIKCTL_CORE_FILE_READING_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/prefix.h"
#include "core/times.h"

namespace tavikctl {

struct FileReading {
    PrefixFacts prefix;  // of the last prefixed line
    std::uint64_t line_number = 0;
    std::optional<YearsForward> years;  // none: a line's year from the time it is read
};

// Takes what a line read forward gives its file's reading: a prefixed line
// its thread and time (time_of(time_text) makes the time with its year, once
// a second of the log); a line without a prefix keeps those of the line
// before. True when the line has a prefix.
template <typename TimeOf>
bool take_prefix(FileReading &reading, std::string_view text, TimeOf &&time_of) {
    ++reading.line_number;
    if (!has_prefix(text)) return false;
    PrefixFacts &prefix = reading.prefix;
    prefix.thread = thread_of(text);
    // The same second as the line before: the same time.
    if (time_text_of(text) != prefix.time_text || !prefix.time) {
        prefix.time_text = time_text_of(text);
        prefix.time = time_of(std::string_view(prefix.time_text));
    }
    return true;
}

}  // namespace tavikctl

#endif
