// `tavikctl log`: the debug log's files read, filtered and followed.
#ifndef TAVIKCTL_LOG_RUN_H
#define TAVIKCTL_LOG_RUN_H

#include "log/request.h"
#include "log/target.h"

namespace tavikctl {

// Prints (or counts, with --stats) the lines of the target's files, oldest
// first, then follows the log file if asked. Returns the exit code.
int run_log(const LogRequest &request, const LogTarget &target);

}  // namespace tavikctl

#endif
