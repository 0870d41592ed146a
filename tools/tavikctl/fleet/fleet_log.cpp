// The history is read in one snapshot together with each (host, log)'s
// newest seq, so that the follow starts exactly after it. The follow asks
// each (host, log) for seq > last: one shipper writes a (host, log) at a time
// under its position's lock, so its seqs commit in order and a row that
// commits late cannot fall behind a seq already passed (a time, or a
// sequence shared by several writers, could).
#include "fleet/fleet_log.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "core/output.h"
#include "core/report.h"
#include "core/state_file.h"
#include "fleet/fleet_cursor.h"
#include "fleet/fleet_print.h"
#include "fleet/fleet_sql.h"
#include "fleet/fleet_stats.h"
#include "fleet/pq_client.h"
#include "log/follow.h"
#include "ship/pg_sink.h"

namespace tavikctl::fleet {
namespace {

constexpr std::int64_t kMostPerLog = 5000;  // lines of one (host, log) in one statement
constexpr const char *kSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

using Name = std::pair<std::string, std::string>;  // host, log

// What a (host, log) shows in one poll: its lines and gaps in seq order.
struct Stream {
    std::deque<FleetLine> lines;
    std::deque<FleetGap> gaps;
    // The head's time for the merge: a gap, or a line without a time, goes
    // out at once.
    bool head_first() const {
        return !gaps.empty() && (lines.empty() || gaps.front().seq < lines.front().seq);
    }
};

class FleetLog {
  public:
    FleetLog(const LogRequest &request, Connection &db)
        : request_(request), db_(db), printer_(request, request.hosts.size() != 1) {}

    int run();

  private:
    bool keys(std::string &error);
    // The gap rows of keys (gaps_after_statement), per key.
    bool gaps_of(const std::vector<LogKey> &keys, std::map<Name, std::deque<FleetGap>> &gaps,
                 std::string &error);
    bool history(std::string &error);
    // Shows what is new; more: a key had more than one statement takes.
    bool poll(bool &more, std::string &error);
    void show(std::vector<Stream> &streams);
    bool save(std::string &error);
    int follow();

    const LogRequest &request_;
    Connection &db_;
    FleetPrinter printer_;
    KeyMap keys_;
    std::map<Name, std::int64_t> gap_totals_;
};

bool FleetLog::keys(std::string &error) {
    const Statement s = keys_statement(request_.hosts);
    Rows rows;
    if (!db_.run(s.text, s.params, &rows, error)) return false;
    for (int r = 0; r < rows.size(); ++r) {
        const Name name{rows.text(r, 0), rows.text(r, 1)};
        LogKey &k = keys_[name];
        k.host = name.first;
        k.log = name.second;
        k.top = rows.number(r, 2);
        gap_totals_[name] = rows.number(r, 3);
    }
    return true;
}

bool FleetLog::gaps_of(const std::vector<LogKey> &keys, std::map<Name, std::deque<FleetGap>> &gaps,
                       std::string &error) {
    if (keys.empty()) return true;
    const Statement s = gaps_after_statement(keys);
    Rows rows;
    if (!db_.run(s.text, s.params, &rows, error)) return false;
    for (int r = 0; r < rows.size(); ++r) {
        FleetGap gap = gap_of(rows, r);
        gaps[{gap.host, gap.log}].push_back(std::move(gap));
    }
    return true;
}

bool FleetLog::history(std::string &error) {
    if (!db_.run(kSnapshot, error) || !keys(error)) return false;
    std::vector<LogKey> all;
    for (auto &[name, k] : keys_) {
        all.push_back(k);
        all.back().last = k.top;
        all.back().gaps = 0;
    }
    std::map<Name, std::deque<FleetGap>> gaps;
    if (!gaps_of(all, gaps, error)) return false;
    // A gap shows among the lines shown of its log: before the first line
    // past it, when it follows the line before the first one shown or later.
    std::map<Name, std::int64_t> shown_from;
    const auto show = [&](const FleetLine &line) {
        const Name name{line.host, line.log};
        auto first = shown_from.try_emplace(name, line.seq).first;
        std::deque<FleetGap> &pending = gaps[name];
        while (!pending.empty() && pending.front().seq < line.seq) {
            if (pending.front().seq >= first->second - 1) printer_.gap(pending.front());
            pending.pop_front();
        }
        printer_.line(line);
    };
    if (!(request_.lines && *request_.lines == 0)) {
        const Statement s = history_statement(request_, request_.hosts);
        if (!db_.stream(
                s.text, s.params, [&](const Rows &row) { show(line_of(row, 0)); }, error))
            return false;
    }
    if (!db_.run("COMMIT", error)) return false;
    for (auto &[name, pending] : gaps) {
        const auto first = shown_from.find(name);
        if (first == shown_from.end()) continue;
        for (const FleetGap &g : pending)
            if (g.seq >= first->second - 1 && g.seq <= keys_[name].top) printer_.gap(g);
    }
    for (auto &[name, k] : keys_) {
        k.last = k.top;
        k.gaps = gap_totals_[name];
    }
    return true;
}

bool FleetLog::poll(bool &more, std::string &error) {
    more = false;
    if (!db_.run(kSnapshot, error) || !keys(error)) return false;
    std::vector<LogKey> newer;
    for (const auto &[name, k] : keys_)
        if (k.top > k.last) newer.push_back(k);
    std::map<Name, Stream> streams;
    if (!newer.empty()) {
        const Statement s = lines_after_statement(request_, newer, kMostPerLog);
        Rows rows;
        if (!db_.run(s.text, s.params, &rows, error)) return false;
        std::map<Name, std::int64_t> counts;
        for (int r = 0; r < rows.size(); ++r) {
            FleetLine line = line_of(rows, r);
            const Name name{line.host, line.log};
            streams[name].lines.push_back(std::move(line));
            ++counts[name];
        }
        // Where each key stands after this statement: its top, or the last
        // line taken when it had more.
        for (LogKey &k : newer) {
            const Name name{k.host, k.log};
            if (counts[name] >= kMostPerLog) {
                k.top = streams[name].lines.back().seq;
                more = true;
            }
        }
    }
    std::vector<LogKey> gapped;
    for (const auto &[name, k] : keys_) {
        if (gap_totals_[name] <= k.gaps) continue;
        LogKey g = k;
        g.last = k.top;
        for (const LogKey &n : newer)
            if (n.host == k.host && n.log == k.log) g.last = n.top;
        gapped.push_back(g);
    }
    std::map<Name, std::deque<FleetGap>> gaps;
    if (!gaps_of(gapped, gaps, error)) return false;
    for (auto &[name, list] : gaps) streams[name].gaps = std::move(list);
    if (!db_.run("COMMIT", error)) return false;
    for (const LogKey &n : newer) keys_[{n.host, n.log}].last = n.top;
    std::vector<Stream> merged;
    for (auto &[name, stream] : streams) {
        keys_[name].gaps += static_cast<std::int64_t>(stream.gaps.size());
        merged.push_back(std::move(stream));
    }
    show(merged);
    return true;
}

// Each stream in its seq order; among the streams, the earliest head first.
void FleetLog::show(std::vector<Stream> &streams) {
    for (;;) {
        Stream *next = nullptr;
        for (Stream &s : streams) {
            if (s.lines.empty() && s.gaps.empty()) continue;
            if (s.head_first() || !s.lines.front().at) {
                next = &s;
                break;
            }
            const FleetLine &head = s.lines.front();
            if (next == nullptr || *head.at < *next->lines.front().at) next = &s;
        }
        if (next == nullptr) return;
        if (next->head_first()) {
            printer_.gap(next->gaps.front());
            next->gaps.pop_front();
        } else {
            printer_.line(next->lines.front());
            next->lines.pop_front();
        }
    }
}

bool FleetLog::save(std::string &error) {
    if (!request_.cursor) return true;
    if (!standard_output().flush()) {
        error = std::string("cannot write to standard output: ") + std::strerror(errno);
        return false;
    }
    return save_fleet_cursor(*request_.cursor, keys_, error);
}

int FleetLog::follow() {
    const sigset_t ending = follow_endings();
    bool away = false;
    for (;;) {
        bool more = false;
        std::string error;
        if (poll(more, error)) {
            if (away) report(kAnswered, "log: the database is back");
            away = false;
            if (!save(error)) return report(kEnvironment, "log: %s", error.c_str());
            if (!standard_output().flush())
                return report(kEnvironment, "cannot write to standard output: %s",
                              std::strerror(errno));
        } else if (!away) {
            report(kAnswered, "log: the database is away (%s); trying again every second",
                   error.c_str());
            away = true;
        }
        if (more) continue;
        const timespec second{1, 0};
        const int got = sigtimedwait(&ending, nullptr, &second);
        if (got > 0) return printer_.flagged() > 0 ? kNoAnswer : kAnswered;
    }
}

int FleetLog::run() {
    std::string error;
    StateLock lock;
    CursorLoad loaded = CursorLoad::kAbsent;
    if (request_.cursor) {
        bool busy = false;
        if (!lock.take(*request_.cursor, busy, error))
            return busy ? report(kEnvironment, "log: cursor %s is in use by another reader",
                                 request_.cursor->c_str())
                        : report(kEnvironment, "log: cannot write the cursor %s: %s",
                                 request_.cursor->c_str(), error.c_str());
        loaded = load_fleet_cursor(*request_.cursor, keys_, error);
        if (loaded == CursorLoad::kBad)
            return report(kEnvironment, "log: cursor %s: %s", request_.cursor->c_str(),
                          error.c_str());
    }
    if (request_.follow) {
        const sigset_t ending = follow_endings();
        sigprocmask(SIG_BLOCK, &ending, nullptr);
    }
    if (loaded == CursorLoad::kLoaded) {
        for (bool more = true; more;)
            if (!poll(more, error)) return report(kEnvironment, "log: %s", error.c_str());
    } else if (!history(error)) {
        return report(kEnvironment, "log: %s", error.c_str());
    }
    if (!save(error)) return report(kEnvironment, "log: %s", error.c_str());
    if (request_.follow) return follow();
    if (printer_.flagged() > 0) return kNoAnswer;
    if (printer_.shown() > 0) return kAnswered;
    return report(kNoAnswer, "log: no line matched");
}

// Whether the database holds the tables as this version reads them; false
// with error saying what to do.
bool tables_there(Connection &db, std::string &error) {
    Rows rows;
    if (!db.run("SELECT to_regclass('tavik_log_lines') IS NOT NULL AND to_regclass("
                "'tavik_log_gaps') IS NOT NULL AND to_regclass('tavik_ship_positions') IS NOT "
                "NULL, (SELECT count(*) FROM pg_attribute WHERE attrelid = "
                "to_regclass('tavik_log_lines') AND attname IN ('file_offset', 'seq', 'prefix') "
                "AND NOT attisdropped)",
                {}, &rows, error))
        return false;
    if (rows.text(0, 0) != "t")
        error =
            "the database holds no shipper's tables (tavik_log_lines, tavik_log_gaps, "
            "tavik_ship_positions): ship into it first (tavikctl ship --schema shows them)";
    else if (rows.number(0, 1) != 3)
        error =
            "the shipper's tables are of an older version: a shipper of this version brings "
            "them up to date when it connects";
    return error.empty();
}

}  // namespace

int run_log_from(const LogRequest &request) {
    std::string error;
    if (!ship::check_postgres_url(*request.from, error))
        return report(kUsage, "log: --from: %s", error.c_str());
    std::unique_ptr<Connection> db = Connection::make(*request.from, error);
    if (db == nullptr || !db->connect(error))
        return report(kEnvironment, "log: cannot read the database: %s", error.c_str());
    if (!tables_there(*db, error)) return report(kEnvironment, "log: %s", error.c_str());
    if (request.stats) return print_fleet_stats(*db, request);
    return FleetLog(request, *db).run();
}

}  // namespace tavikctl::fleet
