/*
 * Turns rows of the shipper's tables into FleetLine and FleetGap values and writes these out.
 * line_of and gap_of read columns by position, so they depend on the column order of the SELECT
 * lists in fleet_sql.cpp. FleetPrinter::line hands a line to json when JSON is asked for, and
 * otherwise appends it to the buffer of standard output. When nothing fails, the printer's shown
 * and flagged counts decide the exit code of FleetLog.
 */
#include "fleet/fleet_print.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/output.h"
#include "core/report.h"
#include "core/times.h"
#include "fleet/fleet_sql.h"
#include "kro_sm_tavik.h"
#include "log/escape.h"
#include "log/record_print.h"

namespace tavikctl::fleet {
namespace {

using Json = nlohmann::ordered_json;

// Two digits make one byte: "4a" gives 4 * 16 + 10 = 74, the letter J. Setting bit 0x20 lowers A
// to F, so both cases work. The input must be hex digits, as encode(..., 'hex') gives them; an odd
// last digit is dropped.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    return bytes;
}

// Keeps an SQL null apart from a stored zero: a gap with 0 bytes lost is known, one with null is
// not.
std::optional<std::uint64_t> unsigned_or_none(const Rows &rows, int row, int column) {
    if (rows.null(row, column)) return std::nullopt;
    return static_cast<std::uint64_t>(rows.number(row, column));
}

// "MM-DD hh:mm:ss" of a time, as the prefix writes it.
std::string stamp_text(std::time_t t) {
    std::tm f{};
    char text[32] = "";
    // A time that localtime_r cannot convert leaves text empty, which json then writes as null.
    if (localtime_r(&t, &f) != nullptr) std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &f);
    return text;
}

}  // namespace

// Null thread and prefix become empty strings, while at, raw and offset stay unset; FleetLog::show
// relies on an unset at to send such a line out at once.
FleetLine line_of(const Rows &rows, int r) {
    FleetLine l;
    l.host = rows.text(r, kHost);
    l.log = rows.text(r, kLog);
    l.id = rows.text(r, kLineId);
    if (!rows.null(r, kThread)) l.thread = rows.text(r, kThread);
    if (!rows.null(r, kAtEpoch)) l.at = static_cast<std::time_t>(rows.number(r, kAtEpoch));
    if (!rows.null(r, kPrefix)) l.prefix = rows.text(r, kPrefix);
    l.message = rows.text(r, kMessage);
    if (!rows.null(r, kRawHex)) l.raw = from_hex(rows.text(r, kRawHex));
    l.offset = unsigned_or_none(rows, r, kFileOffset);
    l.seq = rows.number(r, kSeq);
    return l;
}

// The numbers are places in the SELECT list of gaps_after_statement, so a column put in anywhere
// but at its end shifts them.
FleetGap gap_of(const Rows &rows, int r) {
    FleetGap g;
    g.host = rows.text(r, 0);
    g.log = rows.text(r, 1);
    if (!rows.null(r, 2)) g.file_id = rows.text(r, 2);
    g.offset = unsigned_or_none(rows, r, 3);
    g.lost = unsigned_or_none(rows, r, 4);
    if (!rows.null(r, 5)) g.reason = rows.text(r, 5);
    g.noticed = static_cast<std::time_t>(rows.number(r, 6));
    g.seq = rows.number(r, 7);
    return g;
}

// Under --strict a line without a prefix is reported and counted as flagged, not as shown, so a
// single one makes the run end with kNoAnswer even when other lines were printed.
void FleetPrinter::line(const FleetLine &l) {
    if (request_.strict && l.prefix.empty()) {
        ++flagged_;
        standard_output().flush();
        const std::string &text = l.raw ? *l.raw : l.message;
        report(kNoAnswer, "%s %s@%llu: no prefix: %.*s", l.host.c_str(), l.log.c_str(),
               static_cast<unsigned long long>(l.offset.value_or(0)), static_cast<int>(text.size()),
               text.data());
        return;
    }
    ++shown_;
    if (request_.json) return json(l);
    Output &out = standard_output();
    std::string &b = out.buffer();
    if (show_host_) {
        b += l.host;
        b += ' ';
    }
    const std::string &message = l.raw ? *l.raw : l.message;
    if (request_.raw) {
        b += l.prefix;
        b += message;
    } else {
        append_escaped(b, l.prefix);
        append_escaped(b, message);
    }
    b += '\n';
    out.end_record();
}

void FleetPrinter::json(const FleetLine &l) {
    const auto text_or_null = [](const std::string &t) { return t.empty() ? Json() : Json(t); };
    const bool prefixed = !l.prefix.empty();
    // The time as written in the prefix wins; without a prefix the stored time is formatted
    // instead, and with neither the field is null.
    const std::string time =
        prefixed ? l.prefix.substr(TAVIK_LOG_PREFIX_TIME_AT, TAVIK_LOG_PREFIX_TIME_LENGTH)
        : l.at   ? stamp_text(*l.at)
                 : "";
    Json record = {{"file", l.log},
                   {"offset", l.offset ? Json(*l.offset) : Json()},
                   {"id", l.id},
                   {"host", l.host},
                   {"thread", text_or_null(l.thread)},
                   {"time", text_or_null(time)},
                   {"timestamp", l.at ? Json(std::string(clock_.of(*l.at, request_.utc))) : Json()},
                   {"prefix", prefixed},
                   {"message", l.message}};
    if (l.raw) {
        std::string base64;
        append_base64(base64, *l.raw);
        record["message_base64"] = base64;
    }
    record["log"] = l.log;
    record["seq"] = l.seq;
    Output &out = standard_output();
    out.buffer() += record.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.buffer() += '\n';
    out.end_record();
}

// Gaps leave shown_ alone, so a run without follow that prints only gaps still ends with "no line
// matched".
void FleetPrinter::gap(const FleetGap &g) {
    if (request_.json) {
        Json record = {{"gap", true},
                       {"file", g.log},
                       {"id", g.file_id.empty() ? Json() : Json(g.file_id)},
                       {"offset", g.offset ? Json(*g.offset) : Json()},
                       {"lost_bytes", g.lost ? Json(*g.lost) : Json()},
                       {"host", g.host},
                       {"reason", g.reason},
                       {"noticed", rfc3339(g.noticed, request_.utc)},
                       {"log", g.log},
                       {"seq", g.seq}};
        std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
        text += '\n';
        put_record(text);
    }
    // After the lines before it, so that the two streams tell one order.
    standard_output().flush();
    const std::string lost =
        g.lost ? std::to_string(*g.lost) + " bytes known" : "how much is unknown";
    report(kAnswered, "log: lines lost on %s in %s: %s (%s)", g.host.c_str(), g.log.c_str(),
           g.reason.c_str(), lost.c_str());
}

}  // namespace tavikctl::fleet
