// The text filters match the whole line as the local viewer does (prefix and
// message) in the C collation: a byte's case is that of the ASCII letters,
// as in the viewer's C locale; --regex is read as POSIX extended ((?e)).
#include "fleet/fleet_sql.h"

namespace tavikctl::fleet {
namespace {

// Must keep the order of LineColumn, since line_of reads by position. history_statement adds
// sort_at after these, which leaves their places unchanged.
constexpr const char *kLineColumns =
    "t.host, t.log, t.line_id, t.thread, extract(epoch FROM t.logged_at)::bigint, t.message, "
    "encode(t.raw, 'hex'), t.file_offset, t.seq, t.prefix";
// The coalesce is needed because null || text is null in SQL: without it, a line that has no
// prefix would match no text filter.
constexpr const char *kLineText = "(coalesce(t.prefix, '') || t.message) COLLATE \"C\"";

// Stores each value as a parameter and returns its placeholders, such as "$1, $2". Callers check
// for an empty list first, because IN () is a syntax error.
std::string list_of(Statement &s, const std::vector<std::string> &values) {
    std::string list;
    for (const std::string &v : values) list += (list.empty() ? "" : ", ") + s.add(v);
    return list;
}

// column goes into the SQL as it stands, so it must be a name fixed in the code and never a typed
// value.
std::string host_terms(Statement &s, const std::vector<std::string> &hosts, const char *column) {
    if (hosts.empty()) return "";
    return std::string(" AND ") + column + " IN (" + list_of(s, hosts) + ")";
}

// Thread, window and text, for lines named t.
std::string filter_terms(Statement &s, const LogRequest &r) {
    // Each term starts with AND, so the caller's WHERE needs a condition before them. A null
    // thread or logged_at makes its comparison null, so a line without a time drops out once since
    // or until is set.
    std::string terms;
    if (!r.threads.empty()) terms += " AND t.thread IN (" + list_of(s, r.threads) + ")";
    if (r.since)
        terms += " AND t.logged_at >= to_timestamp(" + s.add(std::to_string(*r.since)) + ")";
    if (r.until)
        terms += " AND t.logged_at <= to_timestamp(" + s.add(std::to_string(*r.until)) + ")";
    // Patterns are alternatives: one matching grep or regex is enough. The parentheses around them
    // matter, because AND binds tighter than OR and a later pattern would otherwise escape the
    // host and time terms.
    std::string any;
    const auto either = [&](const char *op, const std::string &value) {
        any += std::string(any.empty() ? "" : " OR ") + kLineText + " " + op + " " + s.add(value);
    };
    for (const std::string &g : r.greps) either(r.ignore_case ? "ILIKE" : "LIKE", like_anywhere(g));
    for (const std::string &x : r.regexes) either(r.ignore_case ? "~*" : "~", "(?e)" + x);
    if (!any.empty()) terms += " AND (" + any + ")";
    return terms;
}

// Gives one row per key: (host, log, last, top) for lines, (host, log, gaps, last) for gaps. The
// casts give the parameters their types inside VALUES. Keys must not be empty, or VALUES has no
// row; poll and gaps_of check that before they call.
std::string key_values(Statement &s, const std::vector<LogKey> &keys, bool gaps) {
    std::string values;
    for (const LogKey &k : keys) {
        values += values.empty() ? "(" : ", (";
        values += s.add(k.host) + "::text, " + s.add(k.log) + "::text, " +
                  s.add(std::to_string(gaps ? k.gaps : k.last)) + "::bigint, " +
                  s.add(std::to_string(gaps ? k.last : k.top)) + "::bigint)";
    }
    return values;
}

}  // namespace

std::string Statement::add(std::string value) {
    params.push_back(std::move(value));
    // Appended, not "$" + text: GCC 12's -Wrestrict misreads that at -O3.
    std::string placeholder = "$";
    // The size after the push is the new value's number, as placeholders count from 1. Each caller
    // gets the number of its own value, so the order in which add calls run within an expression
    // does not matter.
    placeholder += std::to_string(params.size());
    return placeholder;
}

// For example 50%_a becomes %50\%\_a%, in which only the outer percent signs are wildcards. An
// empty text gives %%, which matches every line.
std::string like_anywhere(std::string_view text) {
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

Statement history_statement(const LogRequest &request, const std::vector<std::string> &hosts) {
    Statement s;
    if (!request.lines) {
        s.text = std::string("SELECT ") + kLineColumns + " FROM tavik_log_lines t WHERE true";
        s.text += host_terms(s, hosts, "t.host");
        s.text += filter_terms(s, request);
        // PostgreSQL sorts nulls last in ascending order and first in descending order, so lines
        // without a time come at the end here and count among the newest in the -n form below.
        s.text += " ORDER BY t.logged_at, t.host, t.log, t.seq";
        return s;
    }
    // The last N of each host from the end of its time index, then the last N
    // of those: a walk of the index per host instead of a sort of them all.
    if (hosts.empty()) {
        // Steps from each host to the next greater one instead of reading all rows. With hosts a
        // and b it yields a, b and then null; the null ends the recursion and is dropped by h.host
        // IS NOT NULL below. An empty table yields just the null.
        s.text =
            "WITH RECURSIVE hosts(host) AS (SELECT min(host) FROM tavik_log_lines UNION ALL "
            "SELECT (SELECT min(t.host) FROM tavik_log_lines t WHERE t.host > hosts.host) FROM "
            "hosts WHERE hosts.host IS NOT NULL) ";
    } else {
        std::string values;
        for (const std::string &h : hosts)
            values += (values.empty() ? "(" : ", (") + s.add(h) + "::text)";
        s.text = "WITH hosts(host) AS (VALUES " + values + ") ";
    }
    // One parameter serves both limits. N lines per host suffice, since a line among the last N of
    // all is also among the last N of its own host: with N = 2 and three hosts, at most 6 lines
    // are sorted to keep 2.
    const std::string most = s.add(std::to_string(*request.lines));
    s.text +=
        std::string("SELECT * FROM (SELECT l.* FROM hosts h CROSS JOIN LATERAL (SELECT ") +
        kLineColumns + ", t.logged_at AS sort_at FROM tavik_log_lines t WHERE t.host = h.host" +
        filter_terms(s, request) + " ORDER BY t.logged_at DESC, t.log DESC, t.seq DESC LIMIT " +
        most +
        ") l WHERE h.host IS NOT NULL ORDER BY l.sort_at DESC, l.host DESC, l.log DESC, l.seq "
        "DESC LIMIT " +
        most + ") x ORDER BY x.sort_at, x.host, x.log, x.seq";
    return s;
}

// Starts from the positions, so a log with no lines yet is still listed, with seq 0. Gaps are
// counted whole, whatever their seq.
Statement keys_statement(const std::vector<std::string> &hosts) {
    Statement s;
    s.text =
        "SELECT p.host, p.log, coalesce((SELECT max(t.seq) FROM tavik_log_lines t WHERE t.host = "
        "p.host AND t.log = p.log), 0), (SELECT count(*) FROM tavik_log_gaps g WHERE g.host = "
        "p.host AND g.log = p.log) FROM tavik_ship_positions p WHERE true" +
        host_terms(s, hosts, "p.host") + " ORDER BY p.host, p.log";
    return s;
}

// The limit applies to each key, after the filters. Because lines come in ascending seq, poll can
// take the last one as its new position when a key fills the limit, and ask again from there
// without skipping a match.
Statement lines_after_statement(const LogRequest &request, const std::vector<LogKey> &keys,
                                std::int64_t most) {
    Statement s;
    s.text = "WITH k(host, log, last, top) AS (VALUES " + key_values(s, keys, false) + ") ";
    s.text += std::string("SELECT l.* FROM k CROSS JOIN LATERAL (SELECT ") + kLineColumns +
              " FROM tavik_log_lines t WHERE t.host = k.host AND t.log = k.log AND t.seq > k.last "
              "AND t.seq <= k.top" +
              filter_terms(s, request) + " ORDER BY t.seq LIMIT " + s.add(std::to_string(most)) +
              ") l ORDER BY l.host, l.log, l.seq";
    return s;
}

// Gaps are numbered per log before any are dropped, so skip = 2 passes over n = 1 and 2. A gap
// with a seq beyond last is held back for a later poll; as seq leads the numbering, those held
// back are the highest numbers, and the count of gaps shown stays a valid skip.
Statement gaps_after_statement(const std::vector<LogKey> &keys) {
    Statement s;
    s.text = "WITH k(host, log, skip, last) AS (VALUES " + key_values(s, keys, true) + ") ";
    s.text +=
        "SELECT g.host, g.log, g.file_id, g.file_offset, g.bytes_lost, g.reason, extract(epoch "
        "FROM g.noticed_at)::bigint, g.seq FROM (SELECT g.*, row_number() OVER (PARTITION BY "
        "g.host, g.log ORDER BY g.seq, g.noticed_at, g.file_id, g.file_offset) AS n FROM "
        "tavik_log_gaps g JOIN k ON g.host = k.host AND g.log = k.log) g JOIN k ON g.host = "
        "k.host AND g.log = k.log WHERE g.n > k.skip AND g.seq <= k.last ORDER BY g.host, g.log, "
        "g.n";
    return s;
}

Statement stats_statement(const LogRequest &request, const std::vector<std::string> &hosts) {
    Statement s;
    // The + 1 counts each line's newline: a prefix of 20 bytes and a message of 30 make 51. Gaps
    // and position age are looked up by host alone, so the filters do not change them, but a host
    // with no matching line gets no row.
    s.text =
        "SELECT t.host, count(*), sum(coalesce(octet_length(t.prefix), 0) + "
        "coalesce(octet_length(t.raw), octet_length(t.message)) + 1), extract(epoch FROM "
        "min(t.logged_at))::bigint, extract(epoch FROM max(t.logged_at))::bigint, (SELECT "
        "count(*) FROM tavik_log_gaps g WHERE g.host = t.host), (SELECT extract(epoch FROM now() "
        "- max(p.acked_at))::bigint FROM tavik_ship_positions p WHERE p.host = t.host) FROM "
        "tavik_log_lines t WHERE true";
    s.text += host_terms(s, hosts, "t.host");
    s.text += filter_terms(s, request);
    s.text += " GROUP BY t.host ORDER BY t.host";
    return s;
}

}  // namespace tavikctl::fleet
