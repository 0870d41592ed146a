/*
 * Turns the options of log into a LogRequest, in two steps. take_log_option stores one option at a
 * time and checks only what can be judged from that option alone. finish_log_request, called after
 * the last of them, does what depends on several: the default number of lines, the patterns, the
 * time window and the combinations that are refused. Both return false with a message in error.
 * The table of rows ties each option to its case and also gives the help text.
 */
#include "log/log_options.h"

#include <ctime>

#include "core/times.h"
#include "kro_sm_tavik.h"
#include "log/matcher.h"

namespace tavikctl {
namespace {

// The upper bound of -n, quoted in its error message too.
constexpr std::uint64_t kMostLines = 1'000'000'000;

// Ties a row of kOptions to its case in take_log_option. A new option needs all three: a code
// without a case falls to the default there and is accepted without effect.
enum Code : int {
    kFollow,
    kLines,
    kThread,
    kSince,
    kUntil,
    kGrep,
    kRegex,
    kIgnoreCase,
    kStrict,
    kStats,
    kOutput,
    kRaw,
    kUtc,
    kZone,
    kCursor,
    kFrom,
    kHost
};

// A static inside a function is built on first use, so the text is ready when kOptions is
// initialised, and it lives on after the call, so the pointer that c_str() gives the table stays
// good.
const std::string &lines_help() {
    static const std::string text =
        "only the last N lines, or all (default: " + std::to_string(kFollowLines) +
        " with -f,\nelse all)";
    return text;
}

// A row holds the long name, the short letter or 0, the name of the value or nullptr for a plain
// switch, the code and the help. Line breaks in the help are set by hand.
const OptionRow kOptions[] = {
    {"follow", 'f', nullptr, kFollow,
     "go on printing new lines, through rotations, until\nSIGINT or SIGTERM"},
    {"lines", 'n', "N", kLines, lines_help().c_str()},
    {"thread", 0, "ID", kThread, "only the lines of thread ID (the prefix's 8 hex digits)"},
    {"since", 0, "TIME", kSince,
     "only the lines from TIME on: YYYY-MM-DD [hh:mm[:ss]],\n"
     "MM-DD hh:mm[:ss] (the latest one past), hh:mm[:ss]\n"
     "(today), today, yesterday, now, -N and s, m, h or d,\n"
     "or 'N UNIT ago' (UNIT s, sec, min, m, h, hour(s), d,\n"
     "day(s)), or @EPOCH; a form with a clock may end in an\n"
     "offset (Z, +01:00, -0330); the year of a line comes\n"
     "from its file's time and the order of the lines"},
    {"until", 0, "TIME", kUntil, "only the lines up to TIME (the forms of --since)"},
    {"grep", 0, "TEXT", kGrep, "only the lines that hold TEXT"},
    {"regex", 0, "PATTERN", kRegex, "only the lines that match PATTERN (POSIX extended)"},
    {"ignore-case", 'i', nullptr, kIgnoreCase, "--grep and --regex without regard to case (ASCII)"},
    {"strict", 0, nullptr, kStrict, "report lines without the prefix on standard error"},
    {"stats", 0, nullptr, kStats,
     "lines and bytes per file, lines per thread, first and\nlast times"},
    {"output", 'o', "FORMAT", kOutput,
     "text (the lines as they are) or json: one JSON object a\n"
     "line, with file, offset, thread, time, an RFC 3339\n"
     "timestamp and the message (also for --stats)"},
    {"raw", 0, nullptr, kRaw,
     "on a terminal too, the lines' bytes as they are (else\n"
     "a control character but the tab is shown as \\xHH\n"
     "there; a pipe or a file always gets the bytes)"},
    {"utc", 0, nullptr, kUtc,
     "the JSON timestamps in UTC, and the times of --since\n"
     "and --until read in UTC; text lines stay as written"},
    {"zone", 0, "TZ", kZone,
     "the zone the log was written in (Europe/Berlin, UTC,\n"
     "+01:00, a POSIX TZ), when it is not the reader's: the\n"
     "lines' years, timestamps and offsets, and the times of\n"
     "--since and --until, are taken in it"},
    {"cursor", 0, "FILE", kCursor,
     "go on after the line where the last run with FILE\n"
     "stopped, also across rotations; FILE is written back\n"
     "after the lines printed (with -f at least once a\n"
     "second); a first run (no FILE yet) prints all lines,\n"
     "or the last N with -n"},
    {"from", 0, "URL", kFrom,
     "the fleet's lines from the shipper's PostgreSQL tables\n"
     "(postgresql://..., no password: ~/.pgpass and PG*\n"
     "settings) instead of files; text lines are prefixed\n"
     "by their host unless one --host is given"},
    {"host", 0, "NAME", kHost,
     "with --from: only the lines of host NAME (repeated:\nof any of them)"},
};

// Checks the ID and raises its letters to upper case in the same pass, in the caller's string:
// "00ab12ff" comes back as "00AB12FF".
bool is_thread(std::string &id) {
    if (id.size() != 8) return false;
    for (char &c : id) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The window's times, read in the zone of the log (--zone, else local) or
// in UTC with --utc; --zone is made the process's zone for that.
bool read_window(LogRequest &log, std::string &error) {
    // Comes before any time is read, since without --utc a clock time such as 23:00 means another
    // moment in another zone.
    if (log.zone && !use_zone(*log.zone, error)) return false;
    // Taken once for both ends, so that --since -2h and --until -1h lie exactly an hour apart.
    const std::time_t now = std::time(nullptr);
    const auto read = [&](const char *name, const std::string &text,
                          std::optional<std::time_t> &when) {
        // An end that was not given stays unset, and the window is open on that side.
        if (!when) return true;
        when = parse_when(text, now, log.utc);
        if (when) return true;
        error = std::string(name) +
                " takes a time such as '2026-12-31 23:00', '12-31 23:00:00', '23:00', 'today', " +
                "'-2h', '2 hours ago', '@1798758000' or '23:00+01:00', not '" + text + "'";
        return false;
    };
    // A bad --since stops here, so its message is not overwritten by one about --until.
    return read("--since", log.since_text, log.since) && read("--until", log.until_text, log.until);
}

}  // namespace

std::span<const OptionRow> log_options() {
    return kOptions;
}

// Options may come in any order, so nothing here looks at another option's value. A repeated
// filter or host adds to its list; for the other options with a value, the last one given holds.
bool take_log_option(const OptionRow &row, const char *value, LogRequest &log, std::string &error) {
    // A switch may come with a null value, which must not reach std::string.
    std::string text = value != nullptr ? value : "";
    switch (row.code) {
        case kFollow:
            log.follow = true;
            break;
        case kStrict:
            log.strict = true;
            break;
        case kStats:
            log.stats = true;
            break;
        case kIgnoreCase:
            log.ignore_case = true;
            break;
        case kUtc:
            log.utc = true;
            break;
        case kRaw:
            log.raw = true;
            break;
        case kThread:
            if (!is_thread(text)) {
                error = "--thread takes the eight hex digits of the prefix, not '" + text + "'";
                return false;
            }
            log.threads.push_back(text);
            break;
        case kGrep:
            log.greps.push_back(text);
            break;
        case kRegex:
            log.regexes.push_back(text);
            break;
        case kZone:
            log.zone = text;
            break;
        // Only the text is kept; the 0 is a mark that the option was given, which read_window
        // replaces with the real time.
        case kSince:
        case kUntil:  // read once the zone is known
            (row.code == kSince ? log.since_text : log.until_text) = text;
            (row.code == kSince ? log.since : log.until) = 0;
            break;
        case kOutput:
            if (text != "text" && text != "json") {
                error = "-o takes text or json, not '" + text + "'";
                return false;
            }
            log.json = text == "json";
            break;
        case kCursor:
            log.cursor = text;
            break;
        case kFrom:
            log.from = text;
            break;
        case kHost:
            log.hosts.push_back(text);
            break;
        // "all" leaves lines unset, which means no limit. lines_given records that the user chose,
        // so that with `-f -n all` finish_log_request does not put kFollowLines in its place.
        case kLines: {
            std::uint64_t lines = 0;
            if (text == "all") {
                log.lines.reset();
            } else if (parse_decimal(text, kMostLines, "-n", lines, error)) {
                log.lines = lines;
            } else {
                // Replaces whatever parse_decimal left in error, so that the message also names
                // "all".
                error = "-n takes a number of lines from 0 to " + std::to_string(kMostLines) +
                        " or all, not '" + text + "'";
                return false;
            }
            log.lines_given = true;
            break;
        }
        default:
            break;
    }
    return true;
}

// Runs once all options are taken. It stops at the first fault, so error tells of one problem
// only.
bool finish_log_request(LogRequest &log, std::string &error) {
    // With a cursor no default is set: its first run prints all lines unless -n was given, and a
    // default here would cut that short.
    if (log.follow && !log.lines_given && !log.cursor) log.lines = kFollowLines;
    // Patterns are tried here and not when taken, because --ignore-case may follow --regex on the
    // command line.
    for (const std::string &pattern : log.regexes)
        if (const std::string why = regex_error(pattern, log.ignore_case); !why.empty()) {
            error = "--regex: bad pattern '" + pattern + "': " + why;
            return false;
        }
    if (!read_window(log, error)) return false;
    // True when the two are not both given. The chain of || below stops at the first clash, so
    // error names that pair.
    const auto apart = [&](bool a, bool b, const char *words) {
        if (a && b) error = std::string("log: ") + words + " do not go together";
        return !(a && b);
    };
    // The third test asks for lines_given and not lines, so that `-n all`, which leaves lines
    // unset, is refused with --stats as well.
    if (!apart(log.follow, log.stats, "--follow and --stats") ||
        !apart(log.cursor.has_value(), log.stats, "--cursor and --stats") ||
        !apart(log.lines_given, log.stats, "-n and --stats"))
        return false;
    if (!log.hosts.empty() && !log.from) {
        error = "log: --host goes with --from only";
        return false;
    }
    if (log.from && log.operand) {
        error = "log: --from reads the database, not '" + *log.operand + "'";
        return false;
    }
    // Compares the times as read, so different forms can be mixed: --since -1h with --until -2h is
    // refused, as now - 3600 is later than now - 7200. Equal ends pass and leave a window of one
    // second.
    if (log.since && log.until && *log.since > *log.until) {
        error = "log: the window is empty: --since '" + log.since_text +
                "' is later than --until '" + log.until_text + "'";
        return false;
    }
    return true;
}

std::string log_options_text() {
    return "Options of log (a line passes each kind of filter given; a repeated --thread,\n"
           "and any --grep or --regex, when it matches any of them):\n" +
           options_usage(kOptions);
}

// -h has no row in kOptions, so its line is added by hand after the table's.
std::string log_usage_text() {
    return "usage: tavikctl log [OPTIONS] [DIR|FILE]\n\n"
           "The debug log's lines, oldest first: DIR's " TAVIK_LOG_FILE_NAME
           " and its generations,\nor FILE alone (default: the platform's logging "
           "directory).\n\n" +
           log_options_text() + "  -h, --help            this text\n";
}

}  // namespace tavikctl
