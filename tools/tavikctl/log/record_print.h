// How a line of the log is printed: as it is, or as one JSON object.
#ifndef TAVIKCTL_LOG_RECORD_PRINT_H
#define TAVIKCTL_LOG_RECORD_PRINT_H

#include <string_view>

#include "log/record.h"
#include "log/request.h"

namespace tavikctl {

// Prints one line that passed the filters, as the request asks.
void print_record(const LineRecord &record, const LogRequest &request);

// Writes bytes, one or more whole records, to standard output so that they
// leave the process together.
void put_record(std::string_view bytes);

// A pipe or a file gets the lines' bytes, as --raw asks; a terminal gets
// control characters escaped unless --raw. Decided once, before the lines.
void raw_unless_terminal(LogRequest &request);

// Whether print_record shows each line's full time; the year of every line
// is then worked out exactly, not only where a time window needs it.
bool prints_full_times(const LogRequest &request);

}  // namespace tavikctl

#endif
