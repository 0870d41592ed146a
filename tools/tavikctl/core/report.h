// One-line failure reports of tavikctl on standard error.
#ifndef TAVIKCTL_CORE_REPORT_H
#define TAVIKCTL_CORE_REPORT_H

#include <string>
#include <string_view>

#include "core/exit_status.h"

namespace tavikctl {

// The text with control characters written as \n, \t, \r or \xHH, so that
// whatever a user typed stays on one line.
std::string escaped(std::string_view text);

// Writes "tavikctl: <message>" (escaped) and a line feed to standard error;
// returns code.
int report(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tavikctl

#endif
