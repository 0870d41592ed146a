// Options may stand anywhere (getopt_long permutes them out); "--" ends them.
#include "cli.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <string_view>

#include "host/tag_input.h"
#include "kro_sm_tavik.h"
#include "log/matcher.h"
#include "log/times.h"
#include "report.h"

namespace tavikctl {
namespace {

constexpr std::uint64_t kMostId = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMostCount = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint64_t kMostLines = 1'000'000'000;

struct CommandShape {
    const char *name;
    Command command;
    int least;
    int most;
    const char *operands;
};

constexpr CommandShape kCommands[] = {
    {"ready", Command::kReady, 0, 0, ""},
    {"list", Command::kList, 1, 1, " SELECTOR"},
    {"assoc", Command::kAssoc, 2, 2, " SELECTOR ID"},
    {"count", Command::kCount, 2, 2, " SELECTOR ID"},
    {"get", Command::kGet, 1, 1, " ID"},
    {"thermal", Command::kThermal, 0, 0, ""},
    {"tag", Command::kTag, 2, 2, " TAG FILE"},
    {"rotate", Command::kRotate, 1, 2, " PATH [COUNT]"},
    {"demo", Command::kDemo, 0, 0, ""},
    {"log", Command::kLog, 0, 1, " [OPTIONS] [DIR]"},
};

enum Option : int {
    kHelp = 'h',
    kFollow = 'f',
    kIgnoreCase = 'i',
    kLines = 'n',
    kOutput = 'o',
    kVersion = 256,
    kPretty,
    kStore,
    kLogDir,
    kLib,
    kForce,
    kThread,
    kSince,
    kUntil,
    kGrep,
    kStrict,
    kStats,
    kCursor,
    kRegex,
    kUtc,
    kZone,
    kRaw,
    kFrom,
    kHost
};

constexpr option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"pretty", no_argument, nullptr, kPretty},
    {"store", required_argument, nullptr, kStore},
    {"log", required_argument, nullptr, kLogDir},
    {"lib", required_argument, nullptr, kLib},
    {"force", no_argument, nullptr, kForce},
    {"follow", no_argument, nullptr, kFollow},
    {"lines", required_argument, nullptr, kLines},
    {"thread", required_argument, nullptr, kThread},
    {"since", required_argument, nullptr, kSince},
    {"until", required_argument, nullptr, kUntil},
    {"grep", required_argument, nullptr, kGrep},
    {"regex", required_argument, nullptr, kRegex},
    {"ignore-case", no_argument, nullptr, kIgnoreCase},
    {"strict", no_argument, nullptr, kStrict},
    {"stats", no_argument, nullptr, kStats},
    {"output", required_argument, nullptr, kOutput},
    {"cursor", required_argument, nullptr, kCursor},
    {"utc", no_argument, nullptr, kUtc},
    {"zone", required_argument, nullptr, kZone},
    {"raw", no_argument, nullptr, kRaw},
    {"from", required_argument, nullptr, kFrom},
    {"host", required_argument, nullptr, kHost},
    {nullptr, 0, nullptr, 0},
};

constexpr int kLogOptions[] = {kFollow, kLines,      kThread, kSince, kUntil,  kGrep,
                               kRegex,  kIgnoreCase, kStrict, kStats, kOutput, kCursor,
                               kUtc,    kZone,       kRaw,    kFrom,  kHost};

const char *option_name(int code) {
    for (const option &o : kOptions)
        if (o.name != nullptr && o.val == code) return o.name;
    return "?";
}

bool parse_number(const std::string &text, std::uint64_t most, const char *name,
                  std::uint64_t &value, std::string &error) {
    std::uint64_t v = 0;
    bool ok = !text.empty();
    for (const char c : text) {
        ok = ok && c >= '0' && c <= '9';
        if (!ok) break;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        ok = v <= most;  // also keeps v far from overflow
    }
    if (!ok) {
        error = std::string(name) + " must be a decimal number from 0 to " + std::to_string(most) +
                ", not '" + text + "'";
        return false;
    }
    value = v;
    return true;
}

bool is_thread(std::string &id) {
    if (id.size() != 8) return false;
    for (char &c : id) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

template <typename Member>
struct Field {
    int code;
    Member member;
};
constexpr Field<bool Invocation::*> kSwitches[] = {{kHelp, &Invocation::help},
                                                   {kVersion, &Invocation::version},
                                                   {kPretty, &Invocation::pretty},
                                                   {kForce, &Invocation::force}};
constexpr Field<bool LogRequest::*> kLogSwitches[] = {
    {kFollow, &LogRequest::follow}, {kStrict, &LogRequest::strict},
    {kStats, &LogRequest::stats},   {kIgnoreCase, &LogRequest::ignore_case},
    {kUtc, &LogRequest::utc},       {kRaw, &LogRequest::raw}};
constexpr Field<std::optional<std::string> Invocation::*> kTexts[] = {
    {kStore, &Invocation::store}, {kLogDir, &Invocation::log}, {kLib, &Invocation::lib}};

// Applies one option; false with error on a bad value.
bool take_option(int code, const char *value, Invocation &out, std::string &error) {
    std::string text = value != nullptr ? value : "";
    const std::string name = std::string("--") + option_name(code);
    if (value != nullptr && text.empty() && code != kLogDir) {
        error = "option " + name + " needs a non-empty value";
        return false;
    }
    LogRequest &log = out.log_request;
    for (const auto &f : kSwitches)
        if (f.code == code) out.*f.member = true;
    for (const auto &f : kLogSwitches)
        if (f.code == code) log.*f.member = true;
    for (const auto &f : kTexts)
        if (f.code == code) out.*f.member = text;
    switch (code) {
        case kThread:
            if (!is_thread(text)) {
                error = name + " takes the eight hex digits of the prefix, not '" + text + "'";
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
        case kSince:
        case kUntil:  // read once the zone is known
            (code == kSince ? log.since_text : log.until_text) = text;
            (code == kSince ? log.since : log.until) = 0;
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
        case kLines: {
            std::uint64_t lines = 0;
            if (text == "all") {
                log.lines.reset();
            } else if (parse_number(text, kMostLines, "-n", lines, error)) {
                log.lines = lines;
            } else {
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

bool is_log_option(int code) {
    return std::find(std::begin(kLogOptions), std::end(kLogOptions), code) != std::end(kLogOptions);
}

// The window's times, read in the zone of the log (--zone, else local) or
// in UTC with --utc; --zone is made the process's zone for that.
bool read_window(LogRequest &log, std::string &error) {
    if (log.zone && !use_zone(*log.zone, error)) return false;
    const std::time_t now = std::time(nullptr);
    const auto read = [&](const char *name, const std::string &text,
                          std::optional<std::time_t> &when) {
        if (!when) return true;
        when = parse_when(text, now, log.utc);
        if (when) return true;
        error = std::string(name) +
                " takes a time such as '2026-12-31 23:00', '12-31 23:00:00', '23:00', 'today', " +
                "'-2h', '2 hours ago', '@1798758000' or '23:00+01:00', not '" + text + "'";
        return false;
    };
    return read("--since", log.since_text, log.since) && read("--until", log.until_text, log.until);
}

}  // namespace

bool parse_operands(const std::vector<std::string> &words, Invocation &out, std::string &error) {
    if (words.empty()) {
        error = "no command given (try tavikctl --help)";
        return false;
    }
    const CommandShape *shape = nullptr;
    for (const CommandShape &candidate : kCommands)
        if (words[0] == candidate.name) shape = &candidate;
    if (shape == nullptr) {
        error = "unknown command '" + words[0] + "' (try tavikctl --help)";
        return false;
    }
    const int operands = static_cast<int>(words.size()) - 1;
    const std::string usage = std::string("usage: tavikctl ") + shape->name + shape->operands;
    if (operands < shape->least) {
        error = std::string(shape->name) + ": missing operand (" + usage + ")";
        return false;
    }
    if (operands > shape->most) {
        error = std::string(shape->name) + ": unexpected operand '" +
                words[static_cast<std::size_t>(shape->most) + 1] + "' (" + usage + ")";
        return false;
    }

    out.command = shape->command;
    out.question = words[0];
    for (std::size_t k = 1; k < words.size(); ++k) out.question += " " + words[k];
    out.question = escaped(out.question);
    std::uint64_t number = 0;
    switch (shape->command) {
        case Command::kList:
            out.selector = words[1];
            break;
        case Command::kAssoc:
        case Command::kCount:
            out.selector = words[1];
            [[fallthrough]];
        case Command::kGet:
            if (!parse_number(words.back(), kMostId, "ID", number, error)) return false;
            out.id = static_cast<std::uint32_t>(number);
            break;
        case Command::kTag:
            out.tag = words[1];
            out.file = words[2];
            break;
        case Command::kRotate:
            out.path = words[1];
            if (words.size() > 2 && !parse_number(words[2], kMostCount, "COUNT", number, error))
                return false;
            if (words.size() > 2) out.count = static_cast<std::uint8_t>(number);
            break;
        case Command::kLog:
            if (words.size() > 1) out.log_request.operand = words[1];
            break;
        case Command::kReady:
        case Command::kThermal:
        case Command::kDemo:
            break;
    }
    return true;
}

bool parse_command_line(int argc, char **argv, Invocation &out, std::string &error) {
    // A word such as -1 is an operand (a bad ID or COUNT gets its own message):
    // getopt sees it without its dash, and it gets the dash back afterwards.
    std::vector<char *> args(argv, argv + argc);
    std::vector<const char *> shielded;
    for (int i = 1; i < argc; ++i)
        if (args[i][0] == '-' && args[i][1] >= '0' && args[i][1] <= '9')
            shielded.push_back(++args[i]);
    const auto restored = [&](char *word) {
        return std::find(shielded.begin(), shielded.end(), word) != shielded.end() ? word - 1
                                                                                   : word;
    };
    opterr = 0;
    optind = 0;  // a fresh scan, also when called twice
    const char *log_option = nullptr;
    int code;
    while ((code = getopt_long(argc, args.data(), ":hfin:o:", kOptions, nullptr)) != -1) {
        if (code == '?') {
            const std::string word = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                 : std::string(args[optind - 1]);
            error = "unknown option '" + word + "' (try tavikctl --help)";
            return false;
        }
        if (code == ':') {
            error = std::string("option --") + option_name(optopt) +
                    " needs a value (try tavikctl --help)";
            return false;
        }
        if (is_log_option(code)) log_option = option_name(code);
        if (!take_option(code, optarg != nullptr ? restored(optarg) : nullptr, out, error))
            return false;
    }
    std::vector<std::string> words;
    for (int i = optind; i < argc; ++i) words.emplace_back(restored(args[i]));
    if (out.help && !words.empty() && words[0] == "log") {
        out.command = Command::kLog;  // the usage of log alone
        return true;
    }
    if (out.help || out.version) {
        if (words.empty()) return true;
        error = std::string(out.help ? "--help" : "--version") +
                " stands alone: unexpected operand '" + words[0] + "'";
        return false;
    }
    if (!parse_operands(words, out, error)) return false;
    LogRequest &log = out.log_request;
    if (out.command != Command::kLog && log_option != nullptr) {
        error = std::string("option --") + log_option + " belongs to the log command";
        return false;
    }
    if (out.command == Command::kLog && (out.pretty || out.store || out.log)) {
        error = std::string("option --") +
                (out.pretty  ? "pretty"
                 : out.store ? "store"
                             : "log") +
                " does not go with the log command";
        return false;
    }
    if (log.follow && !log.lines_given && !log.cursor) log.lines = kFollowLines;
    for (const std::string &pattern : log.regexes)
        if (const std::string why = regex_error(pattern, log.ignore_case); !why.empty()) {
            error = "--regex: bad pattern '" + pattern + "': " + why;
            return false;
        }
    if (out.command == Command::kLog && !read_window(log, error)) return false;
    if (out.force && !out.log) {
        error = "option --force goes with --log only";
        return false;
    }
    if (log.follow && log.stats) {
        error = "log: --follow and --stats do not go together";
        return false;
    }
    if (log.cursor && log.stats) {
        error = "log: --cursor and --stats do not go together";
        return false;
    }
    if (log.lines_given && log.stats) {
        error = "log: -n and --stats do not go together";
        return false;
    }
    if (!log.hosts.empty() && !log.from) {
        error = "log: --host goes with --from only";
        return false;
    }
    if (log.from && log.operand) {
        error = "log: --from reads the database, not '" + *log.operand + "'";
        return false;
    }
    if (log.since && log.until && *log.since > *log.until) {
        error = "log: the window is empty: --since '" + log.since_text +
                "' is later than --until '" + log.until_text + "'";
        return false;
    }
    return true;
}

namespace {

// The options of log, for both usage texts.
std::string log_options_text() {
    return R"(Options of log (a line passes each kind of filter given; a repeated --thread,
and any --grep or --regex, when it matches any of them):
  -f, --follow          go on printing new lines, through rotations, until
                        SIGINT or SIGTERM
  -n, --lines N         only the last N lines, or all (default: )" +
           std::to_string(kFollowLines) + R"( with -f,
                        else all)
  --thread ID           only the lines of thread ID (the prefix's 8 hex digits)
  --since TIME, --until TIME
                        only the lines from or up to TIME: YYYY-MM-DD
                        [hh:mm[:ss]], MM-DD hh:mm[:ss] (the latest one past),
                        hh:mm[:ss] (today), today, yesterday, now, -N and s, m,
                        h or d, or 'N UNIT ago' (UNIT s, sec, min, m, h,
                        hour(s), d, day(s)), or @EPOCH; a form with a clock may
                        end in an offset (Z, +01:00, -0330); the year of a line
                        comes from its file's time and the order of the lines
  --grep TEXT           only the lines that hold TEXT
  --regex PATTERN       only the lines that match PATTERN (POSIX extended)
  -i, --ignore-case     --grep and --regex without regard to case (ASCII)
  --strict              report lines without the prefix on standard error
  --stats               lines and bytes per file, lines per thread, first and
                        last times
  -o, --output FORMAT   text (the lines as they are) or json: one JSON object a
                        line, with file, offset, thread, time, an RFC 3339
                        timestamp and the message (also for --stats)
  --raw                 on a terminal too, the lines' bytes as they are (else
                        a control character but the tab is shown as \xHH
                        there; a pipe or a file always gets the bytes)
  --utc                 the JSON timestamps in UTC, and the times of --since
                        and --until read in UTC; text lines stay as written
  --zone TZ             the zone the log was written in (Europe/Berlin, UTC,
                        +01:00, a POSIX TZ), when it is not the reader's: the
                        lines' years, timestamps and offsets, and the times of
                        --since and --until, are taken in it
  --from URL            the fleet's lines from the shipper's PostgreSQL tables
                        (postgresql://..., no password: ~/.pgpass and PG*
                        settings) instead of files; text lines are prefixed
                        by their host unless one --host is given
  --host NAME           with --from: only the lines of host NAME (repeated:
                        of any of them)
  --cursor FILE         go on after the line where the last run with FILE
                        stopped, also across rotations; FILE is written back
                        after the lines printed (with -f at least once a
                        second); a first run (no FILE yet) prints all lines,
                        or the last N with -n
)";
}

}  // namespace

std::string log_usage_text() {
    return "usage: tavikctl log [OPTIONS] [DIR|FILE]\n\n"
           "The debug log's lines, oldest first: DIR's " TAVIK_LOG_FILE_NAME
           " and its generations,\nor FILE alone (default: the platform's logging "
           "directory).\n\n" +
           log_options_text() + "  -h, --help            this text\n";
}

std::string usage_text() {
    const auto number = [](std::uint64_t n) { return std::to_string(n); };
    const std::string generations = number(TAVIK_LOG_GENERATIONS);
    std::string exits;
#define TAVIKCTL_EXIT_ROW(name, value, meaning) \
    exits += (value == 0 ? "Exit codes: " : "  ") + number(value) + " " + meaning + "\n";
    TAVIKCTL_EXIT_STATUSES(TAVIKCTL_EXIT_ROW)
#undef TAVIKCTL_EXIT_ROW
    return R"(usage: tavikctl [OPTIONS] COMMAND [OPERANDS]

Loads libkro_sm_tavik.so as the agent does and asks it one question. Without
--log nothing writes to a log folder: demo logs into a temporary folder that
it removes, and log only reads.

Commands:
  ready                 is the data store ready (DataStoreReady)
  list SELECTOR         the objects of a selector, e.g. vdisk (GetObjectList)
  assoc SELECTOR ID     the objects associated with object ID (GetAssociated)
  count SELECTOR ID     how many of them (GetAssociatedPhyDevCount)
  get ID                one object (GetSingleObject)
  thermal               the SMART thermal-shutdown status, 0 to 3
  tag TAG FILE          the text of tag TAG of the XML in FILE ("-": standard
                        input; )" +
           number(kMostTagInput >> 20) + R"( MiB at most)
  rotate PATH [COUNT]   move the numbered generations of PATH up by one
                        (COUNT 0-)" +
           number(kMostCount) + ", default " + generations + R"()
  demo                  every question once with the debug log on, then the log
  log [DIR|FILE]        the debug log's lines, oldest first: DIR's )" TAVIK_LOG_FILE_NAME R"(
                        and its generations .)" +
           generations + R"( to .1, or FILE alone (default:
                        the platform's logging directory)
  ship --to URL DIR     every line of DIR's log into PostgreSQL or a RELP
                        receiver, once; see tavikctl ship --help

Options:
  --store DIR           the data store folder (default: the sample data store
                        shipped beside the tool)
  --log DIR             switch the debug log on in DIR for the run ("": the
                        platform's logging directory) and name its file on
                        standard error; as switching on empties DIR's
                        )" TAVIK_LOG_FILE_NAME R"(, one that is not empty is refused
  --force               with --log: switch on even so
  --lib PATH            the library file to load (default:
                        ../lib/libkro_sm_tavik.so from the tool)
  --pretty              indent the answer
  -h, --help            this text
  --version             the tool's version

)" + log_options_text() +
           R"(
ID is a decimal number from 0 to )" +
           number(kMostId) + R"(.
)" + exits;
}

}  // namespace tavikctl
