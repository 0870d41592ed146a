// The lines already in the log's files: all of them oldest first, or the
// last N read newest first and shown oldest first.
#ifndef TAVIKCTL_LOG_HISTORY_H
#define TAVIKCTL_LOG_HISTORY_H

#include <cstdint>

#include "core/files.h"
#include "log/followed.h"
#include "log/reader.h"

namespace tavikctl {

// Every line of every file of set, oldest first. With followed, the log file
// itself (the set's last) is left open at its end in it. Returns an exit code.
int history_forward(Reader &reader, LogSet &set, Followed *followed);

// The last `most` lines that pass. With followed, as history_forward.
int history_backward(Reader &reader, LogSet &set, Followed *followed, std::uint64_t most);

}  // namespace tavikctl

#endif
