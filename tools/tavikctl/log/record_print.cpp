#include "log/record_print.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "log/escape.h"
#include "log/json.h"

namespace tavikctl {
void print_record(const LineRecord &record, const LogRequest &request) {
    if (request.json) {
        static std::string json;  // the tool prints on one thread
        json.clear();
        append_json(json, record, request.utc);
        std::fwrite(json.data(), 1, json.size(), stdout);
        return;
    }
    if (!request.raw)  // a terminal: set for a pipe or a file (raw_unless_terminal)
        write_escaped(stdout, record.text);
    else
        std::fwrite(record.text.data(), 1, record.text.size(), stdout);
    std::fputc('\n', stdout);
}

void raw_unless_terminal(LogRequest &request) {
    if (isatty(STDOUT_FILENO) != 1) request.raw = true;
}

bool prints_full_times(const LogRequest &request) {
    return request.json;
}

}  // namespace tavikctl
