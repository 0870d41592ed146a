// What `tavikctl log` reads: a log folder's file with its generations, or
// one file.
#ifndef TAVIKCTL_LOG_TARGET_H
#define TAVIKCTL_LOG_TARGET_H

#include <string>

namespace tavikctl {

struct LogTarget {
    std::string log_file;   // DIR/zalmsnmp.log, or the one file
    bool whole_set = true;  // with its generations
    int generation = 0;     // of the one file, from its name
    std::string shown;      // DIR or the file, for messages
};

// The target an operand names: a folder, or one file. Returns an exit code
// (reported on failure).
int log_target(const std::string &operand, LogTarget &out);

// The target of a log folder that the library named: its log file is
// log_file. Returns an exit code (reported on failure).
int folder_target(const std::string &log_file, LogTarget &out);

}  // namespace tavikctl

#endif
