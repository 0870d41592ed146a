// What reading one file forward has seen so far: the prefix of its last
// prefixed line (a line without one takes it), its line count and, where the
// reader works them out, the years of its stamps.
#ifndef TAVIKCTL_CORE_FILE_READING_H
#define TAVIKCTL_CORE_FILE_READING_H

#include <cstdint>
#include <optional>

#include "core/prefix.h"
#include "core/times.h"

namespace tavikctl {

struct FileReading {
    PrefixFacts prefix;  // of the last prefixed line
    std::uint64_t line_number = 0;
    std::optional<YearsForward> years;  // none: a line's year from the time it is read
};

}  // namespace tavikctl

#endif
