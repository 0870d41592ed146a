#include "outcome.h"

#include <cstdarg>
#include <cstdio>

namespace tavikctl {

int report(int code, const char *format, ...) {
    std::fflush(stdout);  // whatever was printed comes before the failure
    std::fputs("tavikctl: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return code;
}

}  // namespace tavikctl
