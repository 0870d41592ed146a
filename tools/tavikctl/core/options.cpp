/*
 * Builds getopt_long's long and short option tables from the caller's rows, runs the scan and
 * hands the options it recognises to the handler with their row and value. The words left over
 * become operands, and the first scan error is kept and returned as one line. The same rows give
 * the usage text, and a strict decimal parser turns a value's text into a number. The scan works
 * on getopt's global state (optind, opterr, optopt, optarg), so it must not run on two threads at
 * once or be started again from a handler.
 */
#include "core/options.h"

#include <getopt.h>

#include <algorithm>
#include <utility>

namespace tavikctl {
namespace {

// Lies above what a char can hold, so a long option's code never meets a short letter or getopt's
// own '?' and ':'.
constexpr int kLongBase = 1000;  // getopt_long's code of row i is kLongBase + i
constexpr std::size_t kHelpColumn = 24;

}  // namespace

const OptionRow *find_option(std::span<const OptionRow> rows, const std::string &name) {
    for (const OptionRow &row : rows)
        if (name == row.name) return &row;
    return nullptr;
}

// Refuses a sign, a space or an empty text, and leaves value untouched on failure. The limit is
// tested after each digit: with most 100, "250" goes 2, 25, 250 and stops there. Leading zeros
// pass, so "007" gives 7.
bool parse_decimal(const std::string &text, std::uint64_t most, const char *name,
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

std::string option_word(const OptionRow &row) {
    return std::string("--") + row.name;
}

bool scan_options(int argc, char **argv, std::span<const OptionRow> rows,
                  const OptionHandler &handle, OptionScan &scan, std::string &error,
                  const std::string &try_hint) {
    std::vector<option> table;
    std::string letters = ":";  // ':' first: a missing value is told apart from an unknown option
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int has = rows[i].value == nullptr ? no_argument
                        : rows[i].value_optional ? optional_argument
                                                 : required_argument;
        table.push_back({rows[i].name, has, nullptr, kLongBase + static_cast<int>(i)});
        if (rows[i].letter != 0) {
            letters += rows[i].letter;
            // A letter f without a value and an n with a required one give ":fn:"; two colons mark
            // an optional value.
            if (has != no_argument) letters += has == required_argument ? ":" : "::";
        }
    }
    table.push_back({nullptr, 0, nullptr, 0});
    // Takes getopt's return value or its optopt: with three rows, 1002 is the last row, while 'f'
    // is looked up by letter.
    const auto by_code = [&](int code) -> const OptionRow * {
        if (code >= kLongBase && code < kLongBase + static_cast<int>(rows.size()))
            return &rows[static_cast<std::size_t>(code - kLongBase)];
        for (const OptionRow &row : rows)
            if (row.letter != 0 && row.letter == code) return &row;
        return nullptr;
    };

    // A word such as -1 is an operand (a bad ID or COUNT gets its own
    // message): getopt sees it without its dash, and it gets the dash back.
    std::vector<char *> args(argv, argv + argc);
    args.push_back(nullptr);
    std::vector<const char *> shielded;
    for (int i = 1; i < argc; ++i)
        if (args[i][0] == '-' && args[i][1] >= '0' && args[i][1] <= '9')
            shielded.push_back(++args[i]);
    // Compares pointers, not text: getopt_long reorders the entries of args but not their
    // characters, so a shielded "-1" is found again wherever it moved, and a plain "1" stays as it
    // is. The dash still stands one byte before.
    const auto restored = [&](char *word) {
        return std::find(shielded.begin(), shielded.end(), word) != shielded.end() ? word - 1
                                                                                   : word;
    };
    const std::string hint = try_hint.empty() ? "" : " (" + try_hint + ")";
    opterr = 0;
    optind = 0;  // a fresh scan, also when called twice
    std::string first_error;
    const auto fail = [&](std::string why) {
        if (first_error.empty()) first_error = std::move(why);
        return scan.read_past_errors;
    };
    int code;
    while ((code = getopt_long(argc, args.data(), letters.c_str(), table.data(), nullptr)) != -1) {
        if (code == '?') {
            // An unknown short letter is named from optopt, since it may sit inside a cluster such
            // as -fx; for an unknown long option optopt is 0 and the word just scanned is quoted.
            const std::string word = optopt != 0 && by_code(optopt) == nullptr
                                         ? std::string("-") + static_cast<char>(optopt)
                                         : std::string(args[optind - 1]);
            if (fail("unknown option '" + word + "'" + hint)) continue;
            break;
        }
        if (code == ':') {
            const OptionRow *row = by_code(optopt);
            if (fail("option " + (row != nullptr ? option_word(*row) : std::string("?")) +
                     " needs a value" + hint))
                continue;
            break;
        }
        const OptionRow *row = by_code(code);
        if (row == nullptr) continue;  // cannot happen: getopt returns only what it was given
        const char *value = optarg != nullptr ? restored(optarg) : nullptr;
        // This refusal and the handler's end the scan at once, even with read_past_errors, and
        // leave operands unfilled.
        if (value != nullptr && value[0] == '\0' && !row->empty_value_ok) {
            error = "option " + option_word(*row) + " needs a non-empty value";
            return false;
        }
        if (!handle(*row, value, error)) return false;
    }
    for (int i = optind; i < argc; ++i) scan.operands.emplace_back(restored(args[i]));
    if (first_error.empty()) return true;
    error = first_error;
    return false;
}

std::string options_usage(std::span<const OptionRow> rows) {
    std::string text;
    for (const OptionRow &row : rows) {
        if (row.help == nullptr) continue;
        std::string names = "  ";
        if (row.letter != 0) names += std::string("-") + row.letter + ", ";
        names += option_word(row);
        if (row.value != nullptr)
            names += row.value_optional ? std::string("[=") + row.value + "]"
                                        : std::string(" ") + row.value;
        const std::string help = row.help;
        std::size_t start = 0;
        bool first = true;
        while (start <= help.size()) {
            std::size_t end = help.find('\n', start);
            if (end == std::string::npos) end = help.size();
            std::string line = first ? names : "";
            // Names of up to 22 characters share the line with the help, at least two spaces
            // apart; longer ones get a line of their own.
            if (first && line.size() + 2 > kHelpColumn) {
                text += line + "\n";
                line.clear();
            }
            line.resize(kHelpColumn, ' ');
            text += line + help.substr(start, end - start) + "\n";
            first = false;
            start = end + 1;
        }
    }
    return text;
}

}  // namespace tavikctl
