#include "ship_command.h"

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

#include "kro_sm_tavik.h"
#include "log/cursor.h"
#include "log/files.h"
#include "log/identity.h"
#include "log/line_reader.h"
#include "log/state_file.h"
#include "log/times.h"
#include "log_source.h"
#include "pg_sink.h"
#include "relp_sink.h"
#include "report.h"
#include "shipper.h"
#include "state.h"

namespace tavikctl::ship {
namespace {

constexpr std::uint64_t kMostCounted = 1ULL << 30;  // lines behind counted up to this many bytes

// The log's file in DIR, by its absolute path (the log's key).
bool log_file_of(const std::string &folder, std::string &log_file, std::string &error) {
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
    log_file = std::string(real) + "/" + TAVIK_LOG_FILE_NAME;
    return true;
}

// What the log's files hold past position ("": all of it): the bytes, and
// the lines where first and offset say where to count from.
std::uint64_t bytes_past(const LogSet &set, const std::string &text, std::size_t &first,
                         std::uint64_t &offset) {
    first = 0;
    offset = 0;
    Position position;
    if (!text.empty() && position_from_text(text, position))
        offset = resume_in(set, position, first).offset;
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < set.files.size(); ++i)
        bytes += set.files[i].size - std::min(set.files[i].size, i == first ? offset : 0);
    return bytes;
}

std::uint64_t log_bytes_past(const std::string &log_file, const std::string &position) {
    const LogSet set = open_log_set(log_file, true, 0);
    std::size_t first;
    std::uint64_t offset;
    return bytes_past(set, position, first, offset);
}

int run_status(const ShipRequest &request) {
    ShipState state;
    std::string error;
    const StateLoad load = load_state(*request.cursor, state, error);
    if (load == StateLoad::kAbsent)
        return report(kEnvironment, "ship: %s: nothing shipped yet (no such file)",
                      request.cursor->c_str());
    if (load == StateLoad::kBad)
        return report(kEnvironment, "ship: %s: %s", request.cursor->c_str(), error.c_str());
    std::string log_file = state.log;
    if (request.folder && !log_file_of(*request.folder, log_file, error))
        return report(kEnvironment, "ship: %s", error.c_str());
    // What the log holds past the position.
    LogSet set = open_log_set(log_file, true, 0);
    std::size_t first = 0;
    std::uint64_t offset = 0;
    const std::uint64_t bytes = bytes_past(set, state.position, first, offset);
    std::optional<std::uint64_t> lines;
    if (bytes <= kMostCounted) {
        lines = 0;
        for (std::size_t i = first; i < set.files.size(); ++i)
            *lines += count_feeds(set.files[i].fd, i == first ? offset : 0, set.files[i].size);
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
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
                        {"lines_shipped", state.lines}};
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
    return kAnswered;
}

int run_ship(const ShipRequest &request) {
    std::string error;
    std::string log_file;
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
    settings.bytes_past = log_bytes_past;
    if (url.rfind("postgres", 0) == 0) {
        if (!check_postgres_url(url, error)) return report(kUsage, "ship: --to: %s", error.c_str());
        sink = make_postgres_sink(url, request.timeout_seconds, error);
    } else if (url.rfind("relp://", 0) == 0) {
        std::string host, port;
        if (!parse_relp_url(url, host, port, error))
            return report(kUsage, "ship: --to: %s", error.c_str());
        if (!request.cursor)
            return report(kUsage,
                          "ship: a relp:// sink keeps no positions: --cursor FILE is needed");
        sink = make_relp_sink(url, error);
        settings.batch_lines = kRelpBatchLines;
    } else {
        return report(kUsage, "ship: --to takes a postgresql:// or relp:// URL");
    }
    if (!sink) return report(kEnvironment, "ship: %s", error.c_str());
    StateLock lock;
    bool busy = false;
    if (request.cursor && !lock.take(*request.cursor, busy, error))
        return busy ? report(kEnvironment, "ship: another shipper runs on %s",
                             request.cursor->c_str())
                    : report(kEnvironment, "ship: cannot lock %s: %s", request.cursor->c_str(),
                             error.c_str());
    // The ids of the lines hold the host's name as shipped.
    if (request.host && !request.host->empty()) set_host_name(*request.host);
    LogSource source(log_file, this_host(request.host.value_or("")));
    return run_shipper(source, *sink, settings);
}

}  // namespace

const char *ship_usage() {
    return "usage: tavikctl ship --to URL [--cursor FILE] [--host NAME] [--behind SECONDS]\n"
           "                    [--timeout SECONDS] [--stop-wait SECONDS] [--interval SECONDS]\n"
           "                    [--idle-close SECONDS] DIR\n"
           "       tavikctl ship --status --cursor FILE [-o json] [DIR]\n"
           "       tavikctl ship --schema[=partitioned]\n"
           "URL: postgresql://[USER@]HOST[:PORT]/DB[?...] (a libpq URI; the password in\n"
           "     ~/.pgpass or PGPASSFILE) or relp://HOST:PORT (rsyslog's imrelp)\n"
           "  --timeout SECONDS     PostgreSQL: connecting and each answer within this, else\n"
           "                        cancel and connect again (default 60)\n"
           "  --stop-wait SECONDS   on SIGTERM with the sink away, wait this long for it\n"
           "                        (default 45; then status 5: lines remain)\n"
           "  --interval SECONDS    caught up, one delivery at most this often (default 1)\n"
           "  --idle-close SECONDS  nothing to send this long: the connection is closed\n"
           "                        (default 30)\n";
}

bool parse_ship_command(int argc, char **argv, ShipRequest &r, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](std::optional<std::string> &into) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = "ship: " + a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            r.help = true;
        } else if (a == "--to") {
            if (!value(r.to)) return false;
        } else if (a == "--cursor") {
            if (!value(r.cursor)) return false;
        } else if (a == "--host") {
            if (!value(r.host)) return false;
        } else if (a == "--behind") {
            std::optional<std::string> seconds;
            if (!value(seconds)) return false;
            char *end = nullptr;
            const long n = std::strtol(seconds->c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > 86400) {
                error = "ship: --behind takes seconds from 1 to 86400";
                return false;
            }
            r.behind_seconds = static_cast<int>(n);
        } else if (a == "--timeout" || a == "--stop-wait" || a == "--interval" ||
                   a == "--idle-close") {
            // The shipper's waits, in seconds (--interval in tenths too).
            std::optional<std::string> text;
            if (!value(text)) return false;
            char *end = nullptr;
            const double n = std::strtod(text->c_str(), &end);
            const bool stop_wait = a == "--stop-wait", interval = a == "--interval";
            const double least = stop_wait || interval ? 0 : 1;
            const double most = interval ? 60 : 86400;
            if (*end != '\0' || !(n >= least && n <= most) || (!interval && n != std::floor(n))) {
                error = "ship: " + a + " takes " + (interval ? "" : "whole ") + "seconds from " +
                        std::to_string(static_cast<int>(least)) + " to " +
                        std::to_string(static_cast<int>(most));
                return false;
            }
            if (a == "--timeout") r.timeout_seconds = static_cast<int>(n);
            if (stop_wait) r.stop_wait_seconds = static_cast<int>(n);
            if (interval) r.interval_ms = static_cast<int>(n * 1000);
            if (a == "--idle-close") r.idle_close_seconds = static_cast<int>(n);
        } else if (a == "--schema") {
            r.schema = true;
        } else if (a == "--schema=partitioned") {
            r.schema = r.partitioned = true;
        } else if (a == "--status") {
            r.status = true;
        } else if (a == "-o") {
            std::optional<std::string> format;
            if (!value(format)) return false;
            if (*format != "json" && *format != "text") {
                error = "ship: -o takes json or text";
                return false;
            }
            r.json = *format == "json";
        } else if (a == "-ojson" || a == "--output=json") {
            r.json = true;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "ship: unknown option " + a;
            return false;
        } else if (r.folder) {
            error = "ship: one folder only";
            return false;
        } else {
            r.folder = a;
        }
    }
    if (r.help || r.schema) return true;
    if (r.status) {
        if (!r.cursor)
            error = "ship: --status needs --cursor FILE";
        else if (r.to)
            error = "ship: --status takes no --to";
        return error.empty();
    }
    if (!r.to)
        error = "ship: --to URL is needed";
    else if (!r.folder)
        error = "ship: the log's folder (DIR) is needed";
    else if (r.json)
        error = "ship: -o json goes with --status";
    return error.empty();
}

int run_ship_command(int argc, char **argv) {
    ShipRequest request;
    std::string error;
    if (!parse_ship_command(argc, argv, request, error)) {
        report(kUsage, "%s", error.c_str());
        std::fputs(ship_usage(), stderr);
        return kUsage;
    }
    if (request.help) {
        std::fputs(ship_usage(), stdout);
        return kAnswered;
    }
    if (request.schema) {
        std::fputs((request.partitioned ? kPostgresPartitionedSchema : kPostgresSchema) + 1,
                   stdout);
        return kAnswered;
    }
    if (request.status) return run_status(request);
    // The signals end the run where it can end cleanly: blocked in every
    // thread, taken by the shipper between batches.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    return run_ship(request);
}

}  // namespace tavikctl::ship
