// `log`'s own options: their table, the request they make, and the usage.
#ifndef TAVIKCTL_LOG_LOG_OPTIONS_H
#define TAVIKCTL_LOG_LOG_OPTIONS_H

#include <span>
#include <string>

#include "core/options.h"
#include "log/request.h"

namespace tavikctl {

std::span<const OptionRow> log_options();

// Applies one of log's options to request; false with error on a bad value.
bool take_log_option(const OptionRow &row, const char *value, LogRequest &request,
                     std::string &error);

// Checks the options as a whole once all are in (and reads the window's
// times in the zone asked for); false with error.
bool finish_log_request(LogRequest &request, std::string &error);

// log --help.
std::string log_usage_text();

// The options' part of the usage, also for tavikctl --help.
std::string log_options_text();

}  // namespace tavikctl

#endif
