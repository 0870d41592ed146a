/*
 * Turns the words of one command into a Question. The kShapes table gives each command its Ask
 * value, operand range and usage text, so lookup, count check and error message all work from the
 * same row. parse_question finds the row first, then checks the count, and only then reads the
 * operands, so the required ones can be indexed without further bounds checks.
 */
#include "host/question.h"

#include <limits>

#include "core/options.h"
#include "core/report.h"

namespace tavikctl {
namespace {

constexpr std::uint64_t kMostId = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMostCount = std::numeric_limits<std::uint8_t>::max();

struct Shape {
    const char *name;
    Ask ask;
    int least;
    int most;
    const char *operands;
};

constexpr Shape kShapes[] = {
    {"ready", Ask::kReady, 0, 0, ""},
    {"list", Ask::kList, 1, 1, " SELECTOR"},
    {"assoc", Ask::kAssoc, 2, 2, " SELECTOR ID"},
    {"count", Ask::kCount, 2, 2, " SELECTOR ID"},
    {"get", Ask::kGet, 1, 1, " ID"},
    {"thermal", Ask::kThermal, 0, 0, ""},
    {"tag", Ask::kTag, 2, 2, " TAG FILE"},
    {"rotate", Ask::kRotate, 1, 2, " PATH [COUNT]"},
};

const Shape *shape_of(const std::string &word) {
    for (const Shape &shape : kShapes)
        if (word == shape.name) return &shape;
    return nullptr;
}

}  // namespace

bool is_question(const std::string &word) {
    return shape_of(word) != nullptr;
}

// words must hold at least the command, since words[0] is read for the usage text before anything
// is compared.
bool check_operand_count(const std::vector<std::string> &words, int least, int most,
                         const char *operands, std::string &error) {
    const int given = static_cast<int>(words.size()) - 1;
    const std::string usage = "usage: tavikctl " + words[0] + operands;
    if (given < least) {
        error = words[0] + ": missing operand (" + usage + ")";
        return false;
    }
    if (given > most) {
        // Names the first word past the limit: for "get 5 6" most is 1, so words[2], "6", is
        // reported.
        error = words[0] + ": unexpected operand '" + words[static_cast<std::size_t>(most) + 1] +
                "' (" + usage + ")";
        return false;
    }
    return true;
}

bool parse_question(const std::vector<std::string> &words, Question &out, std::string &error) {
    const Shape *shape = words.empty() ? nullptr : shape_of(words[0]);
    if (shape == nullptr) {
        error = "unknown command '" + (words.empty() ? std::string() : words[0]) +
                "' (try tavikctl --help)";
        return false;
    }
    if (!check_operand_count(words, shape->least, shape->most, shape->operands, error))
        return false;
    // From here on out is being filled; a bad number below still returns false with ask and words
    // already set, so out counts only after true.
    out.ask = shape->ask;
    out.words = words[0];
    for (std::size_t k = 1; k < words.size(); ++k) out.words += " " + words[k];
    // Only this joined copy is escaped; the operands below are stored as given, because they go on
    // to the library or name a file.
    out.words = escaped(out.words);
    std::uint64_t number = 0;
    switch (shape->ask) {
        case Ask::kList:
            out.selector = words[1];
            break;
        case Ask::kAssoc:
        case Ask::kCount:
            out.selector = words[1];
            [[fallthrough]];
        case Ask::kGet:
            // The count check has fixed the size, so the last word is words[2] for assoc and count
            // and words[1] for get.
            if (!parse_decimal(words.back(), kMostId, "ID", number, error)) return false;
            out.id = static_cast<std::uint32_t>(number);
            break;
        case Ask::kTag:
            out.tag = words[1];
            out.file = words[2];
            break;
        case Ask::kRotate:
            out.path = words[1];
            if (words.size() > 2 && !parse_decimal(words[2], kMostCount, "COUNT", number, error))
                return false;
            // Without COUNT the member keeps its default; number would still be 0 here.
            if (words.size() > 2) out.count = static_cast<std::uint8_t>(number);
            break;
        case Ask::kReady:
        case Ask::kThermal:
            break;
    }
    return true;
}

}  // namespace tavikctl
