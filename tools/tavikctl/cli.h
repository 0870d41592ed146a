// The command line of tavikctl: options, one command and its operands.
#ifndef TAVIKCTL_CLI_H
#define TAVIKCTL_CLI_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kro_sm_tavik.h"
#include "log/request.h"

namespace tavikctl {

enum class Command { kReady, kList, kAssoc, kCount, kGet, kThermal, kTag, kRotate, kDemo, kLog };

struct Invocation {
    bool help = false;
    bool version = false;
    bool pretty = false;
    bool force = false;                // --log on a folder whose log file is not empty
    std::optional<std::string> store;  // --store DIR
    std::optional<std::string> log;    // --log DIR ("" selects the platform's directory)
    std::optional<std::string> lib;    // --lib PATH

    Command command = Command::kReady;
    std::string selector;                        // list, assoc, count
    std::uint32_t id = 0;                        // assoc, count, get
    std::string tag;                             // tag
    std::string file;                            // tag ("-" is standard input)
    std::string path;                            // rotate
    std::uint8_t count = TAVIK_LOG_GENERATIONS;  // rotate: as the log rotates
    LogRequest log_request;
    std::string question;  // the command and its operands as typed (escaped), for messages
};

// Parses argv. On a usage error returns false with the one-line message in error.
bool parse_command_line(int argc, char **argv, Invocation &out, std::string &error);

// The command and its operands alone, as the demo gives them.
bool parse_operands(const std::vector<std::string> &words, Invocation &out, std::string &error);

// The usage text that --help prints.
std::string usage_text();

// The usage of the log command alone (log --help).
std::string log_usage_text();

}  // namespace tavikctl

#endif
