// `log -f`: new lines of the log file as they come, through rotations,
// until SIGINT or SIGTERM.
#ifndef TAVIKCTL_LOG_FOLLOW_H
#define TAVIKCTL_LOG_FOLLOW_H

#include <signal.h>

#include <string>

#include "log/followed.h"
#include "log/reader.h"

namespace tavikctl {

// SIGINT and SIGTERM, blocked from the start of a follow so that they end it
// only where it can end cleanly.
sigset_t follow_endings();

// Follows log_file from where f stands. Returns an exit code.
int follow(Reader &reader, Followed &f, const std::string &log_file);

}  // namespace tavikctl

#endif
