/*
 * Turns the ship command line into a ShipRequest and carries it out as one of four actions: help,
 * the schema's SQL, a status report or a shipping run. Parsing goes through the option table: each
 * row's code picks a case in take_option, and check_request then judges the combination, so the
 * run functions may dereference the optionals it has required. A shipping run builds the sink from
 * the URL, locks the state file, builds the log source and hands all of it to run_shipper. The
 * status report reads the same state file and measures the log past the position stored there.
 */
#include "ship/ship_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/cursor.h"
#include "core/files.h"
#include "core/identity.h"
#include "core/line_reader.h"
#include "core/options.h"
#include "core/report.h"
#include "core/state_file.h"
#include "core/times.h"
#include "kro_sm_tavik.h"
#include "ship/log_source.h"
#include "ship/pg_sink.h"
#include "ship/relp_sink.h"
#include "ship/shipper.h"
#include "ship/state.h"

namespace tavikctl::ship {
namespace {

constexpr std::uint64_t kMostCounted = 1ULL << 30;  // lines behind counted up to this many bytes

// The log's file in DIR, by its absolute path (the log's key).
bool log_file_of(const std::string &folder, std::string &log_file, std::string &error) {
    // realpath resolves symbolic links and relative parts, so different spellings of one folder
    // give the same key. That matters because Shipper::run refuses a state file whose log differs
    // from the source's key. PATH_MAX is the buffer size realpath requires.
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr) {
        error = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    // Only the folder has been checked: the log file itself need not exist yet for this to
    // succeed.
    log_file = std::string(real) + "/" + TAVIK_LOG_FILE_NAME;
    return true;
}

// "running, pid N", "none running" or why it is not known.
std::string shipper_of(const std::string &cursor, std::optional<long> &pid) {
    long holder = 0;
    std::string error;
    // pid is set only when the lock is held. In the other cases it keeps what the caller passed,
    // so run_status starts with an empty optional and prints a null shipper_pid in JSON.
    switch (lock_holder(cursor, holder, error)) {
        case LockHolder::kHeld:
            pid = holder;
            return "running, pid " + std::to_string(holder);
        case LockHolder::kFree:
            return "none running";
        case LockHolder::kUnknown:
            break;
    }
    return "not known (" + error + ")";
}

// What the log's files hold past position ("": all of it): the bytes, and
// the lines where first and offset say where to count from.
std::uint64_t bytes_past(const LogSet &set, const std::string &text, std::size_t &first,
                         std::uint64_t &offset) {
    // These defaults stand when the position is empty or does not parse: the count then starts at
    // the first byte of the first file in the set.
    first = 0;
    offset = 0;
    Position position;
    if (!text.empty() && parse_position(text, position))
        offset = find_in_set(set, position, first).offset;
    std::uint64_t bytes = 0;
    // Only the first file is entered part way; later ones count whole. With sizes 100 and 50,
    // first 0 and offset 30, the sum is 70 + 50 = 120. Capping the offset at the file's size keeps
    // the unsigned subtraction from wrapping: an offset of 130 into the 100 bytes would add 0.
    for (std::size_t i = first; i < set.files.size(); ++i)
        bytes += set.files[i].size - std::min(set.files[i].size, i == first ? offset : 0);
    return bytes;
}

// Has the shape of ShipperSettings::bytes_past. Shipper::final_status calls it with the log's key
// and the stored position when a run stops before it has caught up, and only needs the total, so
// first and offset are dropped.
std::uint64_t log_bytes_past(const std::string &log_file, const std::string &position) {
    const LogSet set = open_log_set(log_file, true, 0);
    std::size_t first;
    std::uint64_t offset;
    return bytes_past(set, position, first, offset);
}

int run_status(const ShipRequest &request) {
    ShipState state;
    std::string error;
    std::optional<long> pid;
    // Asked before the state is loaded, because the answer for an absent state file names the
    // shipper too: one may be running that has stored nothing yet.
    const std::string shipper = shipper_of(*request.cursor, pid);
    const StateLoad load = load_state(*request.cursor, state, error);
    // An absent file and a bad one both end with kEnvironment, but only the bad one has an error
    // text to show.
    if (load == StateLoad::kAbsent)
        return report(kEnvironment, "ship: %s: nothing shipped yet (no such file); shipper %s",
                      request.cursor->c_str(), shipper.c_str());
    if (load == StateLoad::kBad)
        return report(kEnvironment, "ship: %s: %s", request.cursor->c_str(), error.c_str());
    // The state names its own log, so DIR is optional here. When given, DIR replaces only the
    // path: the position looked up in it is still the one from the state file.
    std::string log_file = state.log;
    if (request.folder && !log_file_of(*request.folder, log_file, error))
        return report(kEnvironment, "ship: %s", error.c_str());
    // What the log holds past the position.
    LogSet set = open_log_set(log_file, true, 0);
    std::size_t first = 0;
    std::uint64_t offset = 0;
    // first and offset come back from this call and are the starting point of the line count
    // below, so it has to run before the loop.
    const std::uint64_t bytes = bytes_past(set, state.position, first, offset);
    std::optional<std::uint64_t> lines;
    // Bytes come from the file sizes alone, while counting lines needs the files' contents. Past
    // the limit lines stays empty, which prints as bytes only in the text and as null in JSON;
    // exactly 1 << 30 bytes are still counted.
    if (bytes <= kMostCounted) {
        lines = 0;
        // Each file is counted up to the size recorded in the set, the same bound bytes_past used,
        // so lines appended meanwhile do not make the two figures disagree.
        for (std::size_t i = first; i < set.files.size(); ++i)
            *lines += count_feeds(set.files[i].fd, i == first ? offset : 0, set.files[i].size);
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Shipper::stored sets acked_at from the wall clock at every stored batch, so zero means that
    // no acknowledgement is recorded. The age is therefore taken from the wall clock as well: a
    // steady clock's reading would mean nothing to another process.
    const bool acked = state.acked_at > 0;
    if (request.json) {
        using Json = nlohmann::json;
        const Json j = {{"log", log_file},
                        {"host", state.host},
                        {"sink", state.sink},
                        {"bytes_behind", bytes},
                        {"lines_behind", lines ? Json(*lines) : Json()},
                        {"last_ack", acked ? Json(rfc3339(state.acked_at)) : Json()},
                        {"seconds_since_ack", acked ? Json(now - state.acked_at) : Json()},
                        {"lines_shipped", state.lines},
                        {"shipper_pid", pid ? Json(*pid) : Json()}};
        // Paths and host names need not be valid UTF-8, and dump throws on invalid bytes by
        // default. The replace handler puts U+FFFD in their place, so the status is still printed,
        // on one line.
        std::puts(j.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        return kAnswered;
    }
    std::printf("log            %s\n", log_file.c_str());
    std::printf("host           %s\n", state.host.c_str());
    std::printf("sink           %s\n", state.sink.c_str());
    if (lines)
        std::printf("behind         %llu bytes, %llu lines\n",
                    static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(*lines));
    else
        std::printf("behind         %llu bytes\n", static_cast<unsigned long long>(bytes));
    if (acked)
        std::printf("last ack       %s (%lld s ago)\n", rfc3339(state.acked_at).c_str(),
                    static_cast<long long>(now - state.acked_at));
    else
        std::printf("last ack       none\n");
    std::printf("lines shipped  %llu\n", static_cast<unsigned long long>(state.lines));
    std::printf("shipper        %s\n", shipper.c_str());
    return kAnswered;
}

int run_ship(const ShipRequest &request) {
    std::string error;
    std::string log_file;
    // check_request has made sure that folder and to are set whenever neither help, schema nor
    // status was asked for, so both are dereferenced without a test.
    if (!log_file_of(*request.folder, log_file, error))
        return report(kEnvironment, "ship: %s", error.c_str());
    const std::string &url = *request.to;
    std::unique_ptr<Sink> sink;
    ShipperSettings settings;
    settings.state_file = request.cursor;
    settings.lag_report_seconds = request.behind_seconds;
    settings.stop_wait_seconds = request.stop_wait_seconds;
    settings.interval_ms = request.interval_ms;
    settings.idle_close_seconds = request.idle_close_seconds;
    // With a null function here final_status could not measure the rest, and a stop with lines
    // left over would not be reported as kLinesRemain.
    settings.bytes_past = log_bytes_past;
    // The prefix only chooses the kind of sink; check_postgres_url judges the whole URL. A URL
    // that fails its check ends with kUsage, while a sink that cannot be made ends with
    // kEnvironment through the null test below.
    if (url.rfind("postgres", 0) == 0) {
        if (!check_postgres_url(url, error)) return report(kUsage, "ship: --to: %s", error.c_str());
        sink = make_postgres_sink(url, request.timeout_seconds, error);
    } else if (url.rfind("relp://", 0) == 0) {
        std::string host, port;
        if (!parse_relp_url(url, host, port, error))
            return report(kUsage, "ship: --to: %s", error.c_str());
        // For a sink that keeps no positions, Shipper::begin takes the starting position from the
        // state file. Without one, each new run would have no record of what was already shipped.
        if (!request.cursor)
            return report(kUsage,
                          "ship: a relp:// sink keeps no positions: --cursor FILE is needed");
        sink = make_relp_sink(url, error);
        settings.batch_lines = kRelpBatchLines;
    } else {
        return report(kUsage, "ship: --to takes a postgresql:// or relp:// URL");
    }
    if (!sink) return report(kEnvironment, "ship: %s", error.c_str());
    // Declared at function scope so that the lock object lives until run_shipper has returned. It
    // is taken before Shipper::run loads the state, so two shippers cannot both start from the
    // same file's position.
    StateLock lock;
    bool busy = false;
    std::optional<long> holder;
    if (request.cursor && !lock.take(*request.cursor, busy, error))
        return busy ? report(kEnvironment, "ship: another shipper runs on %s (%s)",
                             request.cursor->c_str(), shipper_of(*request.cursor, holder).c_str())
                    : report(kEnvironment, "ship: cannot lock %s: %s", request.cursor->c_str(),
                             error.c_str());
    // The ids of the lines hold the host's name as shipped.
    if (request.host && !request.host->empty()) set_host_name(*request.host);
    // Built after set_host_name, so that the name is in place before any line is read. The source
    // and the sink are passed by reference and must outlive the run, which they do as locals of
    // this function.
    LogSource source(log_file, this_host(request.host.value_or("")));
    return run_shipper(source, *sink, settings);
}

// These codes tie the rows of kOptions to the cases of take_option. A new option needs an entry in
// all three: a code without a case falls to the default there, which accepts the option and does
// nothing.
enum Code : int {
    kTo,
    kCursor,
    kHost,
    kBehind,
    kTimeout,
    kStopWait,
    kInterval,
    kIdleClose,
    kStatus,
    kOutput,
    kSchema,
    kHelp
};

// The fields are the long name, the short letter or 0, the value's name or nullptr for a plain
// switch, the code and the help text. The same rows drive both the scan and the usage text, so
// limits and defaults quoted here have to be kept in step with take_option and ShipRequest.
const OptionRow kOptions[] = {
    {"to", 0, "URL", kTo,
     "where the lines go: a libpq URI,\n"
     "postgresql://[USER@]HOST[:PORT]/DB[?...] (the password\n"
     "in ~/.pgpass or PGPASSFILE, never in the URL), or\n"
     "relp://HOST:PORT (rsyslog's imrelp)"},
    {"cursor", 0, "FILE", kCursor,
     "the shipper's state: the position shipped (the sink's\n"
     "where it keeps none), the host, the sink, the last\n"
     "acknowledgement; one shipper a FILE (FILE.lock)"},
    {"host", 0, "NAME", kHost,
     "the host's name in the lines shipped (default: the\n"
     "machine's host name)"},
    {"behind", 0, "SECONDS", kBehind,
     "tell on standard error when the sink has lagged this\n"
     "long (1 to 86400; default 60)"},
    {"timeout", 0, "SECONDS", kTimeout,
     "PostgreSQL: connecting and each answer within this,\n"
     "else cancel and connect again (1 to 86400; default 60)"},
    {"stop-wait", 0, "SECONDS", kStopWait,
     "on SIGTERM with the sink away, wait this long for it\n"
     "(0 to 86400; default 45), then end with status 5:\n"
     "lines remain"},
    {"interval", 0, "SECONDS", kInterval,
     "caught up, one delivery at most this often (0 to 60,\n"
     "tenths too; default 1)"},
    {"idle-close", 0, "SECONDS", kIdleClose,
     "nothing to send this long: the connection is closed\n"
     "(1 to 86400; default 30)"},
    {"status", 0, nullptr, kStatus,
     "where the shipper of --cursor FILE stands: how much of\n"
     "DIR's log is not shipped yet, the last acknowledgement"},
    {"output", 'o', "FORMAT", kOutput, "with --status: text or json"},
    {"schema", 0, "partitioned", kSchema,
     "print the PostgreSQL tables' SQL; =partitioned: the\n"
     "lines' table partitioned by day, with its retention",
     false, true},
    {"help", 'h', nullptr, kHelp, "this text"},
};

// Stores one option in the request, or returns false with error set. Except for the switches and
// --schema, value must not be null. A repeated option overwrites the earlier one: -o json followed
// by -o text leaves json false.
bool take_option(const OptionRow &row, const char *value, ShipRequest &r, std::string &error) {
    switch (row.code) {
        case kTo:
            r.to = value;
            break;
        case kCursor:
            r.cursor = value;
            break;
        case kHost:
            r.host = value;
            break;
        case kBehind: {
            std::uint64_t n = 0;
            std::string why;
            // parse_decimal is given the upper limit; zero is turned away by the second test. Its
            // own message in why is dropped for one that states the whole range.
            if (!parse_decimal(value, 86400, "--behind", n, why) || n < 1) {
                error = "--behind takes seconds from 1 to 86400";
                return false;
            }
            r.behind_seconds = static_cast<int>(n);
            break;
        }
        case kStatus:
            r.status = true;
            break;
        case kOutput:
            if (std::strcmp(value, "json") != 0 && std::strcmp(value, "text") != 0) {
                error = std::string("-o takes json or text, not '") + value + "'";
                return false;
            }
            r.json = std::strcmp(value, "json") == 0;
            break;
        case kSchema:
            // A null value is the plain --schema and is accepted, so it must be tested before
            // strcmp reads it. After this check a value that is present can only be "partitioned",
            // which is why its presence alone sets the flag below.
            if (value != nullptr && std::strcmp(value, "partitioned") != 0) {
                error = std::string("--schema takes nothing or =partitioned, not '") + value + "'";
                return false;
            }
            r.schema = true;
            r.partitioned = value != nullptr;
            break;
        case kTimeout:
        case kStopWait:
        case kInterval:
        case kIdleClose: {
            // The shipper's waits, in seconds (--interval in tenths too).
            char *end = nullptr;
            const double n = std::strtod(value, &end);
            const bool stop_wait = row.code == kStopWait, interval = row.code == kInterval;
            // The two waits that may be zero start at 0, the others at 1; --interval ends at 60,
            // the rest at 86400.
            const double least = stop_wait || interval ? 0 : 1;
            const double most = interval ? 60 : 86400;
            // The range test is written as a negation so that "nan", which strtod accepts, is
            // refused: both of its comparisons are false. Trailing text such as "5s" fails on
            // *end, and "1.5" passes for --interval only, since it differs from its floor.
            if (*end != '\0' || !(n >= least && n <= most) || (!interval && n != std::floor(n))) {
                error = option_word(row) + " takes " + (interval ? "" : "whole ") +
                        "seconds from " + std::to_string(static_cast<int>(least)) + " to " +
                        std::to_string(static_cast<int>(most));
                return false;
            }
            if (row.code == kTimeout) r.timeout_seconds = static_cast<int>(n);
            // Zero makes the first signal end the run at once when the sink is away, because
            // Shipper::ending compares the time since that signal with this wait.
            if (stop_wait) r.stop_wait_seconds = static_cast<int>(n);
            // Kept in milliseconds so that fractions survive: 0.5 becomes 500. At 0 the reader
            // does not pause between batches once caught up.
            if (interval) r.interval_ms = static_cast<int>(n * 1000);
            if (row.code == kIdleClose) r.idle_close_seconds = static_cast<int>(n);
            break;
        }
        case kHelp:
            r.help = true;
            break;
        default:
            break;
    }
    return true;
}

// Judges the options together, once all are read, so their order on the command line does not
// matter. Help and schema pass first, since they need neither URL nor folder. The result is read
// from error, which must be empty on entry.
bool check_request(const ShipRequest &r, std::string &error) {
    if (r.help || r.schema) return true;
    if (r.status) {
        if (!r.cursor)
            error = "--status needs --cursor FILE";
        else if (r.to)
            error = "--status takes no --to";
        return error.empty();
    }
    if (!r.to)
        error = "--to URL is needed";
    else if (!r.folder)
        error = "the log's folder (DIR) is needed";
    else if (r.json)
        error = "-o json goes with --status";
    return error.empty();
}

}  // namespace

// The span points at a static table, so it stays valid for the whole program.
std::span<const OptionRow> ship_options() {
    return kOptions;
}

std::string ship_usage() {
    return "usage: tavikctl ship --to URL [--cursor FILE] [--host NAME] [OPTIONS] DIR\n"
           "       tavikctl ship --status --cursor FILE [-o json] [DIR]\n"
           "       tavikctl ship --schema[=partitioned]\n\n"
           "Every line of DIR's debug log into PostgreSQL or a RELP receiver, once,\n"
           "following the log across its rotations until SIGINT or SIGTERM.\n\n"
           "Options of ship:\n" +
           options_usage(kOptions);
}

// Success is told by error alone, so the caller must pass in an empty string. The request is
// filled in as options are read and may be partly set when this returns false.
bool parse_ship_command(int argc, char **argv, ShipRequest &r, std::string &error) {
    OptionScan scan;
    const auto take = [&](const OptionRow &row, const char *value, std::string &why) {
        return take_option(row, value, r, why);
    };
    const bool read = scan_options(argc, argv, kOptions, take, scan, error, "");
    if (read) {
        // The command word, where argv is the whole command line.
        std::vector<std::string> &words = scan.operands;
        if (!words.empty() && words[0] == "ship") words.erase(words.begin());
        // Tested after the command word is removed: "ship /a" leaves one operand, the folder,
        // while "ship /a /b" leaves two and is refused. With none left, folder stays unset and
        // check_request decides whether that is allowed, as it is for --status.
        if (words.size() > 1) {
            error = "one folder only";
        } else {
            if (!words.empty()) r.folder = words[0];
            check_request(r, error);
        }
    }
    if (!error.empty()) error = "ship: " + error;
    return error.empty();
}

int run_ship_command(int argc, char **argv) {
    ShipRequest request;
    std::string error;
    if (!parse_ship_command(argc, argv, request, error)) {
        return report(kUsage, "%s (try tavikctl ship --help)", error.c_str());
    }
    if (request.help) {
        std::fputs(ship_usage().c_str(), stdout);
        return kAnswered;
    }
    if (request.schema) {
        // The + 1 skips the first character of either constant, so both must begin with one that
        // is not meant to be printed.
        std::fputs((request.partitioned ? kPostgresPartitionedSchema : kPostgresSchema) + 1,
                   stdout);
        return kAnswered;
    }
    // Handled before the signals are blocked, so SIGINT can still interrupt a status report that
    // is counting a long log.
    if (request.status) return run_status(request);
    // The signals end the run where it can end cleanly: blocked in every
    // thread, taken by the shipper between batches.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGTERM);
    // Must come before run_ship starts any thread: new threads inherit the mask, and one with the
    // signals unblocked could be ended by their default action, taking the process with it. The
    // shipper collects them with sigtimedwait, which relies on their staying blocked and pending.
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    return run_ship(request);
}

}  // namespace tavikctl::ship
