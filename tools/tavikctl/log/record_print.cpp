#include "log/record_print.h"

#include <cstdio>
#include <string>

#include "log/json.h"

namespace tavikctl {

void print_record(const LineRecord &record, const LogRequest &request) {
    if (request.json) {
        static std::string json;  // the tool prints on one thread
        json.clear();
        append_json(json, record);
        std::fwrite(json.data(), 1, json.size(), stdout);
        return;
    }
    std::fwrite(record.text.data(), 1, record.text.size(), stdout);
    std::fputc('\n', stdout);
}

bool prints_full_times(const LogRequest &request) {
    return request.json;
}

}  // namespace tavikctl
