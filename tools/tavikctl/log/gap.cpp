/*
 * Tells of a gap in the log in two forms: a JSON record in the output when JSON was asked for, and
 * in either case one report in words.
 */
#include "log/gap.h"

#include <nlohmann/json.hpp>

#include "core/identity.h"
#include "core/report.h"
#include "log/record_print.h"

namespace tavikctl {

void append_gap_json(std::string &out, const Gap &gap) {
    using Json = nlohmann::ordered_json;
    // An unset number becomes null, so a collector can tell "unknown" from a known 0.
    const auto number_or_null = [](const std::optional<std::uint64_t> &n) {
        return n ? Json(*n) : Json();
    };
    Json record = {{"gap", true},
                   {"file", gap.file},
                   {"id", gap.id.empty() ? Json() : Json(gap.id)},
                   {"offset", number_or_null(gap.offset)},
                   {"lost_bytes", number_or_null(gap.lost_bytes)},
                   {"host", host_name()},
                   {"reason", gap.why}};
    // dump throws by default on bytes that are not UTF-8, which a file name may hold; with replace
    // they become U+FFFD. The indent of -1 keeps the record on one line.
    out += record.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
}

void tell_gap(Reader &reader, const Gap &gap) {
    if (reader.request().json) {
        std::string record;
        append_gap_json(record, gap);
        put_record(record);
    }
    const std::string lost =
        gap.lost_bytes ? std::to_string(*gap.lost_bytes) + " bytes known" : "how much is unknown";
    report(kAnswered, "log: lines lost in %s: %s (%s)", gap.file.c_str(), gap.why.c_str(),
           lost.c_str());
}

}  // namespace tavikctl
