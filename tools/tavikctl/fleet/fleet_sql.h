// The statements `log --from` sends: the request's filters as WHERE terms
// over the shipper's tables, every value a parameter ($1...), so that the
// tables' indexes serve them ((host, logged_at) for a host and a window,
// (host, log, seq) for a follow) and no typed text becomes SQL.
#ifndef TAVIKCTL_FLEET_FLEET_SQL_H
#define TAVIKCTL_FLEET_FLEET_SQL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/request.h"

namespace tavikctl::fleet {

struct Statement {
    std::string text;
    std::vector<std::string> params;
    // The placeholder of a new parameter.
    std::string add(std::string value);
};

// The columns of a line in every statement that returns lines, in order.
enum LineColumn : int {
    kHost,
    kLog,
    kLineId,
    kThread,
    kAtEpoch,
    kMessage,
    kRawHex,
    kFileOffset,
    kSeq,
    kPrefix
};

// A (host, log) as a follower stands in it: lines up to seq `last` and the
// first `gaps` gap rows are shown; `top` is the newest seq the snapshot holds.
struct LogKey {
    std::string host, log;
    std::int64_t last = 0, top = 0, gaps = 0;
};

// text as a LIKE pattern that finds it anywhere: %, _ and \ escaped with
// LIKE's own escape, the backslash.
std::string like_anywhere(std::string_view text);

// The lines of the request's hosts (all when none) that pass its filters,
// in the documented order (logged_at, host, log, seq); with -n the last N of
// them, taken from each host's end of its time index.
Statement history_statement(const LogRequest &request, const std::vector<std::string> &hosts);

// Each (host, log) the shipper has a position for, of the hosts (all when
// none): host, log, its newest seq and its number of gaps.
Statement keys_statement(const std::vector<std::string> &hosts);

// Per key with top > last, the lines with last < seq <= top that pass the
// filters, at most `most` per key, ordered by host, log, seq.
Statement lines_after_statement(const LogRequest &request, const std::vector<LogKey> &keys,
                                std::int64_t most);

// Per key, the gap rows after the first `gaps` with seq <= last, in the order
// they were stored.
Statement gaps_after_statement(const std::vector<LogKey> &keys);

// Per host: lines, bytes, first and last times, gaps and the age of the
// newest position, of the lines that pass the filters.
Statement stats_statement(const LogRequest &request, const std::vector<std::string> &hosts);

}  // namespace tavikctl::fleet

#endif
