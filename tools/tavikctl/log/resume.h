// `log --cursor FILE`: where in the log's files the last run stopped.
#ifndef TAVIKCTL_LOG_RESUME_H
#define TAVIKCTL_LOG_RESUME_H

#include <cstdint>
#include <string>

#include "core/files.h"
#include "log/reader.h"

namespace tavikctl {

// Drops the files of set before the cursor's position; the first one left
// is to be read from offset, and from the next line start where offset is
// inside a line (mid_line; said once). Files gone since are told as a gap.
// Returns an exit code; loaded tells whether cursor held a position.
int resume_from_cursor(Reader &reader, const std::string &cursor, LogSet &set,
                       std::uint64_t &offset, bool &mid_line, bool &loaded);

}  // namespace tavikctl

#endif
