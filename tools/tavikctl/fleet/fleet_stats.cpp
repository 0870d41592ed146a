#include "fleet/fleet_stats.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/report.h"
#include "core/times.h"
#include "fleet/fleet_sql.h"

namespace tavikctl::fleet {
namespace {

struct HostStats {
    std::string host;
    long long lines = 0, bytes = 0, gaps = 0;
    std::optional<std::time_t> first, last;
    std::optional<long long> stored_ago;  // seconds since the shipper's last batch
};

}  // namespace

int print_fleet_stats(Connection &db, const LogRequest &request) {
    const Statement s = stats_statement(request, request.hosts);
    Rows rows;
    std::string error;
    if (!db.run(s.text, s.params, &rows, error))
        return report(kEnvironment, "log: %s", error.c_str());
    std::vector<HostStats> hosts;
    HostStats all;
    all.host = "all";
    const auto time_of = [&](int r, int c) {
        return rows.null(r, c) ? std::nullopt : std::optional<std::time_t>(rows.number(r, c));
    };
    for (int r = 0; r < rows.size(); ++r) {
        HostStats h{std::string(rows.text(r, 0)),
                    rows.number(r, 1),
                    rows.number(r, 2),
                    rows.number(r, 5),
                    time_of(r, 3),
                    time_of(r, 4),
                    std::nullopt};
        if (!rows.null(r, 6)) h.stored_ago = rows.number(r, 6);
        all.lines += h.lines;
        all.bytes += h.bytes;
        all.gaps += h.gaps;
        if (h.first && (!all.first || *h.first < *all.first)) all.first = h.first;
        if (h.last && (!all.last || *h.last > *all.last)) all.last = h.last;
        if (h.stored_ago && (!all.stored_ago || *h.stored_ago > *all.stored_ago))
            all.stored_ago = h.stored_ago;
        hosts.push_back(std::move(h));
    }
    const auto when = [&](const std::optional<std::time_t> &t) {
        return t ? rfc3339(*t, request.utc) : std::string();
    };
    if (request.json) {
        using Json = nlohmann::ordered_json;
        const auto row = [&](const HostStats &h) {
            const auto text = [](const std::string &t) { return t.empty() ? Json() : Json(t); };
            return Json{{"host", h.host},
                        {"lines", h.lines},
                        {"bytes", h.bytes},
                        {"first", text(when(h.first))},
                        {"last", text(when(h.last))},
                        {"gaps", h.gaps},
                        {"stored_seconds_ago", h.stored_ago ? Json(*h.stored_ago) : Json()}};
        };
        Json list = Json::array();
        for (const HostStats &h : hosts) list.push_back(row(h));
        const Json stats = {{"hosts", list}, {"all", row(all)}};
        std::puts(stats.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        return hosts.empty() ? report(kNoAnswer, "log: no line matched") : kAnswered;
    }
    const auto print = [&](const HostStats &h) {
        const std::string first = when(h.first), last = when(h.last);
        const std::string ago = h.stored_ago ? std::to_string(*h.stored_ago) + " s" : "-";
        std::printf("%-20s %10lld %12lld  %-25s  %-25s %6lld  %s\n", h.host.c_str(), h.lines,
                    h.bytes, first.empty() ? "-" : first.c_str(), last.empty() ? "-" : last.c_str(),
                    h.gaps, ago.c_str());
    };
    std::printf("%-20s %10s %12s  %-25s  %-25s %6s  %s\n", "host", "lines", "bytes", "first",
                "last", "gaps", "stored");
    for (const HostStats &h : hosts) print(h);
    print(all);
    return hosts.empty() ? report(kNoAnswer, "log: no line matched") : kAnswered;
}

}  // namespace tavikctl::fleet
