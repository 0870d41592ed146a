#include "log/record_print.h"

#include "log/json.h"
#include "log/output.h"

namespace tavikctl {

void print_record(const LineRecord &record, const LogRequest &request) {
    Output &out = standard_output();
    if (request.json) {
        append_json(out.buffer(), record);
        out.end_record();
        return;
    }
    out.append_line(record.text);
}

bool prints_full_times(const LogRequest &request) {
    return request.json;
}

}  // namespace tavikctl
