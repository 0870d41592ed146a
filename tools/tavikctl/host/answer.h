// A single question of the command line, asked and its answer printed.
#ifndef TAVIKCTL_HOST_ANSWER_H
#define TAVIKCTL_HOST_ANSWER_H

#include <string_view>

#include "host/exports.h"
#include "host/log_session.h"
#include "host/question.h"

namespace tavikctl {

// Writes text and a line feed to standard output.
void print_line(std::string_view text);

// A question, its answer printed (indented with pretty) or reported. log may be null. Returns
// the exit code.
int run_command(const Exports &api, const Question &call, bool pretty, const LogSession *log);

}  // namespace tavikctl

#endif
