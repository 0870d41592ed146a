// A single question of the command line, asked and its answer printed.
#ifndef TAVIKCTL_HOST_ANSWER_H
#define TAVIKCTL_HOST_ANSWER_H

#include <string_view>

#include "cli.h"
#include "host/exports.h"
#include "host/log_session.h"

namespace tavikctl {

// Writes text and a line feed to standard output.
void print_line(std::string_view text);

// A command but demo and log, printed or reported. log may be null. Returns
// the exit code.
int run_command(const Exports &api, const Invocation &call, const LogSession *log);

}  // namespace tavikctl

#endif
