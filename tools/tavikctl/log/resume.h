// `log --cursor FILE`: where in the log's files the last run stopped.
#ifndef TAVIKCTL_LOG_RESUME_H
#define TAVIKCTL_LOG_RESUME_H

#include <cstdint>
#include <string>

#include "log/files.h"

namespace tavikctl {

// Drops the files of set before the cursor's position; the first one left
// is to be read from offset. Returns an exit code; loaded tells whether
// cursor held a position.
int resume_from_cursor(const std::string &cursor, LogSet &set, std::uint64_t &offset, bool &loaded);

}  // namespace tavikctl

#endif
