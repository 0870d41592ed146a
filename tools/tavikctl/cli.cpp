// Options may stand anywhere (getopt_long permutes them out); "--" ends them.
// The command is found first, with every command's options known; then the
// command reads the line again with its own table.
#include "cli.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/exit_status.h"
#include "core/options.h"
#include "core/report.h"
#include "host/tag_input.h"
#include "kro_sm_tavik.h"
#include "log/log_options.h"
#include "ship/ship_command.h"

namespace tavikctl {
namespace {

// Turns argv into an Invocation in two readings, and builds the usage text from the same option
// tables. The first reading, over all tables merged, only notes option names and collects
// operands; the first operand selects the command. Each noted name is then checked against that
// command, and the second reading, over the command's table alone, stores the values through
// apply_global or take_log_option. Help and version requests return before the check, and ship
// returns after it, without a second reading.
constexpr std::uint64_t kMostId = std::numeric_limits<std::uint32_t>::max();
// 255, the most that the uint8_t count of TavikPushLog can hold.
constexpr std::uint64_t kMostCount = std::numeric_limits<std::uint8_t>::max();

// These codes have meaning only for rows of kGlobals. The second reading tells shared rows from a
// command's own by their place in the table, so a command's codes may overlap them.
enum Global : int { kStore, kLogDir, kForce, kLib, kPretty, kHelp, kVersion };

// A new row needs a case in apply_global, which otherwise returns false for it. Questions and demo
// take a new row at once; log and ship only when takes_global lists its code.
const OptionRow kGlobals[] = {
    {"store", 0, "DIR", kStore,
     "the data store folder (default: the sample data store\nshipped beside the tool)"},
    {"log", 0, "DIR", kLogDir,
     "switch the debug log on in DIR for the run (\"\": the\n"
     "platform's logging directory) and name its file on\n"
     "standard error; as switching on empties DIR's\n" TAVIK_LOG_FILE_NAME
     ", one that is not empty is refused",
     true},
    {"force", 0, nullptr, kForce, "with --log: switch on even so"},
    {"lib", 0, "PATH", kLib,
     "the library file to load (default:\n../lib/libkro_sm_tavik.so from the tool)"},
    {"pretty", 0, nullptr, kPretty, "indent the answer"},
    {"help", 'h', nullptr, kHelp, "this text"},
    {"version", 0, nullptr, kVersion, "the tool's version"},
};

// The shared options each command takes (--help and --version: all, to be
// told that they stand alone).
bool takes_global(Command command, int code) {
    switch (command) {
        case Command::kQuestion:
        case Command::kDemo:
            return true;
        case Command::kLog:
            // The shared --force passes here although --log does not, so out.log stays unset and
            // the check at the end of parse_command_line refuses it with its own message.
            return code == kLib || code == kForce || code == kHelp || code == kVersion;
        case Command::kShip:
            return code == kHelp || code == kVersion;
    }
    return false;
}

// The empty name for a question never reaches a message: questions take all the shared options,
// and check_taken otherwise names only log or ship.
const char *command_name(Command command) {
    switch (command) {
        case Command::kLog:
            return "log";
        case Command::kShip:
            return "ship";
        case Command::kDemo:
            return "demo";
        case Command::kQuestion:
            break;
    }
    return "";
}

std::span<const OptionRow> own_options(Command command) {
    if (command == Command::kLog) return log_options();
    if (command == Command::kShip) return ship::ship_options();
    return {};
}

// Gives false only for a code without a case; error is not filled in then.
bool apply_global(const OptionRow &row, const char *value, Invocation &out) {
    switch (row.code) {
        case kStore:
            out.store = value;
            break;
        case kLogDir:
            out.log = value;
            break;
        case kForce:
            out.force = true;
            break;
        case kLib:
            out.lib = value;
            break;
        case kPretty:
            out.pretty = true;
            break;
        case kHelp:
            out.help = true;
            break;
        case kVersion:
            out.version = true;
            break;
        default:
            return false;
    }
    return true;
}

// An option met that command does not take: false with why.
bool check_taken(Command command, const std::string &name, std::string &error) {
    // The command's own table comes first, so a name that also stands in kGlobals counts as the
    // command's own. With log, --store is found only among the shared options and gives "option
    // --store does not go with the log command".
    if (find_option(own_options(command), name) != nullptr) return true;
    if (const OptionRow *global = find_option(kGlobals, name); global != nullptr) {
        if (takes_global(command, global->code)) return true;
        error = "option --" + name + " does not go with the " + command_name(command) + " command";
        return false;
    }
    for (const Command other : {Command::kLog, Command::kShip})
        if (find_option(own_options(other), name) != nullptr) {
            error = "option --" + name + " belongs to the " + command_name(other) + " command";
            return false;
        }
    // Names noted by the first reading all come from the three tables searched above, so they are
    // settled before this line.
    return true;
}

}  // namespace

// On false, error says why and out may already be partly filled in, for instance with the command.
bool parse_command_line(int argc, char **argv, Invocation &out, std::string &error) {
    // The first reading knows every command's options, to find the command.
    std::vector<OptionRow> every(std::begin(kGlobals), std::end(kGlobals));
    for (const Command command : {Command::kLog, Command::kShip})
        for (const OptionRow &row : own_options(command)) every.push_back(row);
    std::vector<std::string> met;
    bool help = false, version = false;
    OptionScan first;
    first.read_past_errors = true;  // to find the command, for the hint
    // Accepts every option and ignores its value, as out must not change before the command is
    // known.
    const auto note = [&](const OptionRow &row, const char *, std::string &) {
        met.emplace_back(row.name);
        help = help || met.back() == "help";
        version = version || met.back() == "version";
        return true;
    };
    if (!scan_options(argc, argv, every, note, first, error, "")) {
        // The operands gathered despite the error choose the hint: an unknown option before or
        // after the word ship still points to ship's own help.
        const bool ship = !first.operands.empty() && first.operands[0] == "ship";
        error = (ship ? "ship: " : "") + error +
                (ship ? " (try tavikctl ship --help)" : " (try tavikctl --help)");
        return false;
    }
    const std::vector<std::string> &words = first.operands;
    // Comes before the checks below, so a plea for help is answered even beside options the
    // command does not take, extra operands or --version.
    if (help && !words.empty() && (words[0] == "log" || words[0] == "ship")) {
        out.help = true;  // the command's usage alone
        out.command = words[0] == "log" ? Command::kLog : Command::kShip;
        return true;
    }
    // For the other commands an operand is an error: "demo --help" gives "--help stands alone:
    // unexpected operand 'demo'". With both options given, both flags are set and the message
    // names --help.
    if (help || version) {
        out.help = help;
        out.version = version;
        if (words.empty()) return true;
        error = std::string(help ? "--help" : "--version") + " stands alone: unexpected operand '" +
                words[0] + "'";
        return false;
    }
    if (words.empty()) {
        error = "no command given (try tavikctl --help)";
        return false;
    }
    if (words[0] == "log") {
        out.command = Command::kLog;
        if (!check_operand_count(words, 0, 1, " [OPTIONS] [DIR]", error)) return false;
        if (words.size() > 1) out.log_request.operand = words[1];
    } else if (words[0] == "demo") {
        out.command = Command::kDemo;
        if (!check_operand_count(words, 0, 0, "", error)) return false;
    } else if (words[0] == "ship") {
        out.command = Command::kShip;
    } else if (!parse_question(words, out.question, error)) {
        return false;
    }
    // A question does not set out.command above, so out must come in with kQuestion there. The
    // check runs before ship returns, so that ship too refuses options of log and shared ones it
    // does not take.
    for (const std::string &name : met)
        if (!check_taken(out.command, name, error)) return false;
    if (out.command == Command::kShip) return true;  // ship reads its own options

    // The second reading: the command's own table and the shared options it takes.
    std::vector<OptionRow> table;
    for (const OptionRow &row : kGlobals)
        if (takes_global(out.command, row.code)) table.push_back(row);
    const std::size_t globals = table.size();
    for (const OptionRow &row : own_options(out.command)) table.push_back(row);
    // Taken only once the table is complete, since a later push_back could move the rows and leave
    // the pointer dangling.
    const OptionRow *const own_first = table.data() + globals;
    const auto apply = [&](const OptionRow &row, const char *value, std::string &why) {
        // Needs scan_options to pass the table's own rows, not copies, as the address decides. For
        // log four shared rows precede its own, so index 4 and up go to take_log_option; for a
        // question own_first is the table's end and every row is shared.
        if (&row < own_first) return apply_global(row, value, out);
        return take_log_option(row, value, out.log_request, why);
    };
    OptionScan second;
    if (!scan_options(argc, argv, table, apply, second, error, "try tavikctl --help")) return false;
    if (out.command == Command::kLog && !finish_log_request(out.log_request, error)) return false;
    // Tested after the whole line is read, so --force may stand before --log. An empty --log value
    // still counts as given.
    if (out.force && !out.log) {
        error = "option --force goes with --log only";
        return false;
    }
    return true;
}

// Limits and defaults are put in from the constants, so the text follows them. TAVIK_LOG_FILE_NAME
// is joined to the raw strings by the compiler and must remain a string literal. The shift by 20
// turns bytes into MiB, rounding down: 16777216 would show as 16.
std::string usage_text() {
    const auto number = [](std::uint64_t n) { return std::to_string(n); };
    const std::string generations = number(TAVIK_LOG_GENERATIONS);
    std::string exits;
#define TAVIKCTL_EXIT_ROW(name, value, meaning) \
    exits += (value == 0 ? "Exit codes: " : "  ") + number(value) + " " + meaning + "\n";
    // Expands to one append per status. The row with value 0 carries the heading "Exit codes: ",
    // so it has to come first in the list for the heading to stand on top; the others are
    // indented.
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
)" + options_usage(kGlobals) +
           "\n" + log_options_text() +
           R"(
ID is a decimal number from 0 to )" +
           number(kMostId) + R"(.
)" + exits;
}

}  // namespace tavikctl
