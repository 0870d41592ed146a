// `tavikctl log`: the debug log's generations read, filtered and followed.
#ifndef TAVIKCTL_LOGVIEW_H
#define TAVIKCTL_LOGVIEW_H

#include <string>

#include "cli.h"
#include "exports.h"

namespace tavikctl {

// What `log` reads: a log file with its numbered generations, or one file.
struct LogTarget {
    std::string log_file;   // DIR/zalmsnmp.log, or the one file
    bool whole_set = true;  // with its generations
    int generation = 0;     // of the one file, from its name
    std::string shown;      // DIR or the file, for messages
};

// The target an operand names: a folder, or one file. Returns an exit code
// (reported on failure).
int log_target(const std::string &operand, LogTarget &out);

// The target of the platform's logging directory, as TavikDebugInit("")
// chooses it. Returns an exit code.
int platform_log_target(const Exports &api, LogTarget &out);

// Prints (or counts, with --stats) the lines of the target's files, oldest
// first, then follows the log file if asked. Returns the exit code.
int run_log(const LogRequest &request, const LogTarget &target);

}  // namespace tavikctl

#endif
