// The command line of tavikctl: the options every command shares, one
// command, and that command's own options and operands. Each command has a
// table of its own options (log/log_options.h, ship/ship_command.h).
#ifndef TAVIKCTL_CLI_H
#define TAVIKCTL_CLI_H

#include <optional>
#include <string>

#include "host/demo.h"
#include "host/question.h"
#include "log/request.h"

namespace tavikctl {

enum class Command { kQuestion, kDemo, kLog, kShip };

// The options before or beside any command.
struct Invocation {
    bool help = false;
    bool version = false;
    bool pretty = false;
    std::optional<std::string> store;  // --store DIR
    std::optional<std::string> lib;    // --lib PATH
    std::optional<std::string> log;    // --log DIR ("" selects the platform's directory)
    bool force = false;                // --log on a folder whose log file is not empty

    Command command = Command::kQuestion;
    Question question;  // ready ... rotate
    LogRequest log_request;
    // ship parses its own command line: run_ship_command(argc, argv).
};

// Parses argv. On a usage error returns false with the one-line message in
// error. For ship only the command is found and the options shared are
// checked.
bool parse_command_line(int argc, char **argv, Invocation &out, std::string &error);

// The usage text that --help prints.
std::string usage_text();

}  // namespace tavikctl

#endif
