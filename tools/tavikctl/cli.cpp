// Options may stand anywhere; "--" ends them. Only words that begin with
// "--" (and -h) are options, so that an operand such as -1 reaches the
// number check and gets its own message.
#include "cli.h"

#include <vector>

namespace tavikctl {
namespace {

constexpr std::uint64_t kMostId = 4'294'967'295ULL;
constexpr std::uint64_t kMostCount = 255;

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
};

const CommandShape *find_command(std::string_view name) {
    for (const CommandShape &shape : kCommands)
        if (name == shape.name) return &shape;
    return nullptr;
}

bool parse_id(const std::string &text, std::uint32_t &id, std::string &error) {
    std::uint64_t value = 0;
    if (!parse_decimal(text, kMostId, value)) {
        error = "ID must be a decimal number from 0 to 4294967295, not '" + text + "'";
        return false;
    }
    id = static_cast<std::uint32_t>(value);
    return true;
}

bool parse_count(const std::string &text, std::uint8_t &count, std::string &error) {
    std::uint64_t value = 0;
    if (!parse_decimal(text, kMostCount, value)) {
        error = "COUNT must be a decimal number from 0 to 255, not '" + text + "'";
        return false;
    }
    count = static_cast<std::uint8_t>(value);
    return true;
}

// "--name VALUE" or "--name=VALUE"; i moves past the value.
bool take_value(std::string_view name, std::string_view word, int argc, char **argv, int &i,
                std::optional<std::string> &slot, bool empty_allowed, std::string &error) {
    std::string value;
    if (word.size() > name.size()) {
        value = std::string(word.substr(name.size() + 1));
    } else if (i + 1 < argc) {
        value = argv[++i];
    } else {
        error = "option " + std::string(name) + " needs a value (try tavikctl --help)";
        return false;
    }
    if (value.empty() && !empty_allowed) {
        error = "option " + std::string(name) + " needs a non-empty value";
        return false;
    }
    slot = std::move(value);
    return true;
}

bool is_option(std::string_view word, std::string_view name) {
    return word == name || (word.size() > name.size() && word.substr(0, name.size()) == name &&
                            word[name.size()] == '=');
}

}  // namespace

bool parse_decimal(std::string_view text, std::uint64_t most, std::uint64_t &value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > most) return false;  // also keeps v far from overflow
    }
    value = v;
    return true;
}

bool parse_command_line(int argc, char **argv, Invocation &out, std::string &error) {
    std::vector<std::string> words;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (options_ended || word.size() < 2 || word.substr(0, 2) != "--") {
            if (!options_ended && word == "-h") {
                out.help = true;
                continue;
            }
            words.emplace_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
        } else if (word == "--help") {
            out.help = true;
        } else if (word == "--version") {
            out.version = true;
        } else if (word == "--pretty") {
            out.pretty = true;
        } else if (is_option(word, "--store")) {
            if (!take_value("--store", word, argc, argv, i, out.store, false, error)) return false;
        } else if (is_option(word, "--log")) {
            if (!take_value("--log", word, argc, argv, i, out.log, true, error)) return false;
        } else if (is_option(word, "--lib")) {
            if (!take_value("--lib", word, argc, argv, i, out.lib, false, error)) return false;
        } else {
            error = "unknown option '" + std::string(word) + "' (try tavikctl --help)";
            return false;
        }
    }
    if (out.help || out.version) return true;

    if (words.empty()) {
        error = "no command given (try tavikctl --help)";
        return false;
    }
    const CommandShape *shape = find_command(words[0]);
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
    switch (shape->command) {
        case Command::kList:
            out.selector = words[1];
            break;
        case Command::kAssoc:
        case Command::kCount:
            out.selector = words[1];
            return parse_id(words[2], out.id, error);
        case Command::kGet:
            return parse_id(words[1], out.id, error);
        case Command::kTag:
            out.tag = words[1];
            out.file = words[2];
            break;
        case Command::kRotate:
            out.path = words[1];
            if (words.size() > 2) return parse_count(words[2], out.count, error);
            break;
        case Command::kReady:
        case Command::kThermal:
        case Command::kDemo:
            break;
    }
    return true;
}

const char *usage_text() {
    return R"(usage: tavikctl [OPTIONS] COMMAND [OPERANDS]

Loads libkro_sm_tavik.so as the agent does and asks it one question.

Commands:
  ready                  is the data store ready (DataStoreReady)
  list SELECTOR          the objects a selector names, e.g. vdisk (GetObjectList)
  assoc SELECTOR ID      the objects associated with object ID (GetAssociated)
  count SELECTOR ID      how many of them (GetAssociatedPhyDevCount)
  get ID                 one object (GetSingleObject)
  thermal                the SMART thermal-shutdown status, 0 to 3
  tag TAG FILE           the text of tag TAG of the XML in FILE ("-": standard input)
  rotate PATH [COUNT]    move the numbered generations of PATH up by one (COUNT 0-255, default 8)
  demo                   every question once with the debug log on, then the log

Options:
  --store DIR            the data store folder (default: the sample data store shipped beside the tool)
  --log DIR              set the debug log up in DIR and switch it on for the run ("" selects the
                         platform's logging directory); the log file's path goes to standard error
  --lib PATH             the library file to load (default: ../lib/libkro_sm_tavik.so from the tool)
  --pretty               indent the answer
  -h, --help             this text
  --version              the tool's version

ID is a decimal number from 0 to 4294967295.
Exit codes: 0 answered, 1 no answer (status -1, no tag value, a failed rotation),
            2 usage, 3 library or environment (load, export, store, log, file, memory).
)";
}

}  // namespace tavikctl
