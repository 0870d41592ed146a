// The command line of tavikctl: options, one command and its operands.
#ifndef TAVIKCTL_CLI_H
#define TAVIKCTL_CLI_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavikctl {

enum class Command { kReady, kList, kAssoc, kCount, kGet, kThermal, kTag, kRotate, kDemo };

struct Invocation {
    bool help = false;
    bool version = false;
    bool pretty = false;
    std::optional<std::string> store;  // --store DIR
    std::optional<std::string> log;    // --log DIR ("" selects the platform's directory)
    std::optional<std::string> lib;    // --lib PATH

    Command command = Command::kReady;
    std::string selector;  // list, assoc, count
    std::uint32_t id = 0;  // assoc, count, get
    std::string tag;       // tag
    std::string file;      // tag ("-" is standard input)
    std::string path;      // rotate
    std::uint8_t count = 8;
    std::string question;  // the command and its operands as typed, for messages and the log
};

// Parses argv. On a usage error returns false with the one-line message in error.
bool parse_command_line(int argc, char **argv, Invocation &out, std::string &error);

// A decimal number of digits only (no sign, no blanks) not above most.
bool parse_decimal(std::string_view text, std::uint64_t most, std::uint64_t &value);

// The usage text that --help prints.
const char *usage_text();

}  // namespace tavikctl

#endif
