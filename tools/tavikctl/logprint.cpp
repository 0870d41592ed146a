// How a line of the log is printed.
#include <cstdio>

#include "logrecord.h"

namespace tavikctl {

void print_record(const LineRecord &record, const LogRequest &) {
    std::fwrite(record.text.data(), 1, record.text.size(), stdout);
    std::fputc('\n', stdout);
}

bool prints_full_times(const LogRequest &) {
    return false;
}

}  // namespace tavikctl
