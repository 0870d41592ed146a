// What `tavikctl log` is asked for: which lines, and how they are shown.
#ifndef TAVIKCTL_LOG_REQUEST_H
#define TAVIKCTL_LOG_REQUEST_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tavikctl {

// The lines -f shows before it follows, unless -n says otherwise.
constexpr std::uint64_t kFollowLines = 10;

// What `log` prints: filters that all must pass, and how.
struct LogRequest {
    // DIR (its log file and generations) or one file; none or "": the
    // platform's logging directory.
    std::optional<std::string> operand;
    std::optional<std::string> from;   // --from URL: the shipper's tables instead of files
    std::vector<std::string> hosts;    // --host NAME with --from; none: every host
    std::vector<std::string> threads;  // eight hex digits, upper case; any of them
    std::vector<std::string> greps;    // fixed strings; any of them
    std::vector<std::string> regexes;  // POSIX extended; a line passes on any grep or regex
    bool ignore_case = false;          // -i: greps and regexes without regard to case
    std::optional<std::time_t> since;  // full local times, bounds included
    std::optional<std::time_t> until;
    std::string since_text, until_text;  // as typed, for messages
    std::optional<std::uint64_t> lines;  // -n: the last N lines; none: all
    bool lines_given = false;            // else kFollowLines with follow, all without
    std::optional<std::string> cursor;   // --cursor FILE
    bool follow = false;
    bool strict = false;
    bool stats = false;
    bool json = false;                // -o json
    bool utc = false;                 // --utc: times shown in UTC
    std::optional<std::string> zone;  // --zone TZ: the zone the log was written in
    bool raw = false;                 // --raw, or no terminal: control characters as they are
};

}  // namespace tavikctl

#endif
