// A command's options as one table: getopt_long reads the command line from
// it, and the command's usage lists the options from the same words.
#ifndef TAVIKCTL_OPTIONS_H
#define TAVIKCTL_OPTIONS_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tavikctl {

struct OptionRow {
    const char *name;   // the long name, without "--"
    char letter;        // the short name, or 0
    const char *value;  // the value's name in the usage ("N", "FILE"); nullptr: takes none
    int code;           // what the command's handler is given
    const char *help;   // the usage's words, lines split by '\n'; nullptr: not listed
    bool empty_value_ok = false;  // else an empty value is refused
    bool value_optional = false;  // the value only as --name=value (the handler may get nullptr)
};

// Is handed each option as met, with its value (nullptr for none); false
// with error refuses it.
using OptionHandler = std::function<bool(const OptionRow &, const char *value, std::string &)>;

struct OptionScan {
    std::vector<std::string> operands;  // the words that are not options, in order
    // Set by the caller: an unknown option or a missing value does not end
    // the scan; the first is told in error and the scan returns false.
    bool read_past_errors = false;
};

// Reads argv[1..argc) with getopt_long against rows: options may stand
// anywhere and "--" ends them; "--name=value" and "-nVALUE" work as
// getopt_long reads them. A word such as -1 is an operand. try_hint ends the
// messages of an unknown option or a missing value, e.g. "try tavikctl
// --help". False with the one-line error.
bool scan_options(int argc, char **argv, std::span<const OptionRow> rows,
                  const OptionHandler &handle, OptionScan &scan, std::string &error,
                  const std::string &try_hint);

// The rows found by their long name, or nullptr.
const OptionRow *find_option(std::span<const OptionRow> rows, const std::string &name);

// The usage's list of rows: "  -f, --follow          text", the text at
// column 25 and its further lines below it.
std::string options_usage(std::span<const OptionRow> rows);

// A decimal number from 0 to most; else false with "NAME must be a decimal
// number from 0 to MOST, not 'TEXT'".
bool parse_decimal(const std::string &text, std::uint64_t most, const char *name,
                   std::uint64_t &value, std::string &error);

// "--name" or "-x" as the user may have typed the option.
std::string option_word(const OptionRow &row);

}  // namespace tavikctl

#endif
