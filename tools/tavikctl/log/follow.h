// `log -f`: new lines of the log as they come (core/follow.h), until SIGINT
// or SIGTERM, or until the reader of standard output is gone.
#ifndef TAVIKCTL_LOG_FOLLOW_H
#define TAVIKCTL_LOG_FOLLOW_H

#include <signal.h>

#include <vector>

#include "core/follow.h"
#include "log/followed.h"
#include "log/reader.h"
#include "log/target.h"

namespace tavikctl {

// SIGINT and SIGTERM, blocked from the start of a follow so that they end it
// only where it can end cleanly.
sigset_t follow_endings();

// Follows the log from where f stands (the log file left at its end by the
// history, or none); known: the files the history had. Returns an exit code.
int follow(Reader &reader, Followed &f, const LogTarget &target, FolderWatch &watch,
           const std::vector<KnownFile> &known);

}  // namespace tavikctl

#endif
