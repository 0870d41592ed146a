// The file that -f follows: held open by its identity, and where reading it
// stands. History leaves it at its end; the follow loop goes on from there.
#ifndef TAVIKCTL_LOG_FOLLOWED_H
#define TAVIKCTL_LOG_FOLLOWED_H

#include "core/files.h"
#include "core/line_reader.h"
#include "log/reader.h"

namespace tavikctl {

struct Followed {
    LogFile file;
    ForwardCursor cursor;
    FileReading reading;
};

}  // namespace tavikctl

#endif
