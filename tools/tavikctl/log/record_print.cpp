#include "log/record_print.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "log/escape.h"
#include "log/json.h"

namespace tavikctl {
namespace {

// A terminal gets control characters escaped; a pipe or a file the bytes.
bool shows_escaped(const LogRequest &request) {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal && !request.raw;
}

}  // namespace

void print_record(const LineRecord &record, const LogRequest &request) {
    if (request.json) {
        static std::string json;  // the tool prints on one thread
        json.clear();
        append_json(json, record, request.utc);
        std::fwrite(json.data(), 1, json.size(), stdout);
        return;
    }
    if (shows_escaped(request))
        write_escaped(stdout, record.text);
    else
        std::fwrite(record.text.data(), 1, record.text.size(), stdout);
    std::fputc('\n', stdout);
}

bool prints_full_times(const LogRequest &request) {
    return request.json;
}

}  // namespace tavikctl
