// `tavikctl log`: the debug log's generations read, filtered and followed.
#ifndef TAVIKCTL_LOGVIEW_H
#define TAVIKCTL_LOGVIEW_H

#include <string>

#include "cli.h"
#include "exports.h"

namespace tavikctl {

// The log file TavikDebugInit("") would choose, into file; returns an exit code.
int platform_log_file(const Exports &api, std::string &file);

// Prints (or counts, with --stats) the lines of log_file's generations 8 to 1
// and of log_file itself, then follows log_file if asked. Returns the exit code.
int run_log(const LogRequest &request, const std::string &log_file);

}  // namespace tavikctl

#endif
