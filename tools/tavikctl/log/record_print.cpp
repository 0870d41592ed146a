// Records go out through the Output of standard output: whole records only,
// so a kill never leaves half of one in a pipe or a spool.
#include "log/record_print.h"

#include <unistd.h>

#include <string>

#include "core/output.h"
#include "log/escape.h"
#include "log/json.h"

namespace tavikctl {

void put_record(std::string_view bytes) {
    standard_output().append(bytes);
}

void print_record(const LineRecord &record, const LogRequest &request) {
    Output &out = standard_output();
    if (request.json) {
        append_json(out.buffer(), record, request.utc);
        out.end_record();
        return;
    }
    if (request.raw) {  // set for a pipe or a file (raw_unless_terminal)
        out.append_line(record.text);
        return;
    }
    append_escaped(out.buffer(), record.text);
    out.buffer() += '\n';
    out.end_record();
}

void raw_unless_terminal(LogRequest &request) {
    if (isatty(STDOUT_FILENO) != 1) request.raw = true;
}

bool prints_full_times(const LogRequest &request) {
    return request.json;
}

}  // namespace tavikctl
