// A line or a gap of the shipper's tables as `log --from` shows it: the
// line's bytes as written (prefixed by its host when several hosts are
// shown), or the JSON record `log -o json` gives with the line's host, log
// and seq; a gap as one line on standard error and, in JSON, a gap record.
#ifndef TAVIKCTL_FLEET_FLEET_PRINT_H
#define TAVIKCTL_FLEET_FLEET_PRINT_H

#include <cstdint>
#include <optional>
#include <string>

#include "fleet/pq_client.h"
#include "log/json.h"
#include "log/request.h"

namespace tavikctl::fleet {

struct FleetLine {
    std::string host, log, id, thread;
    std::optional<std::time_t> at;
    std::string prefix;                   // as written; empty: the line had none
    std::string message;                  // valid UTF-8
    std::optional<std::string> raw;       // the message's own bytes where they differ
    std::optional<std::uint64_t> offset;  // in its file
    std::int64_t seq = 0;
};

struct FleetGap {
    std::string host, log, file_id, reason;
    std::optional<std::uint64_t> offset, lost;
    std::time_t noticed = 0;
    std::int64_t seq = 0;  // after this line of its (host, log)
};

// The row's line, from the columns of LineColumn.
FleetLine line_of(const Rows &rows, int row);
// The row's gap, from the columns of gaps_after_statement.
FleetGap gap_of(const Rows &rows, int row);

class FleetPrinter {
  public:
    FleetPrinter(const LogRequest &request, bool show_host)
        : request_(request), show_host_(show_host) {}
    void line(const FleetLine &line);
    void gap(const FleetGap &gap);
    std::uint64_t shown() const { return shown_; }
    // Lines without a prefix that --strict told of instead.
    std::uint64_t flagged() const { return flagged_; }

  private:
    void json(const FleetLine &line);
    const LogRequest &request_;
    bool show_host_;
    std::uint64_t shown_ = 0, flagged_ = 0;
    LocalTimeText clock_;
};

}  // namespace tavikctl::fleet

#endif
