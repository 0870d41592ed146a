// What the tests hold the library to, named once for the unit tests, the
// platform and stress tests and the fuzz targets: the shape of a log line and
// the numbers of the debug log and of the query envelope. Sizes the public
// header defines come from it. Needs neither GoogleTest nor the doubles.
#ifndef TAVIK_TESTS_CONTRACT_H
#define TAVIK_TESTS_CONTRACT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kro_sm_tavik.h"

namespace tavik_test {

// ---- the debug log

inline constexpr char kLogFileName[] = "zalmsnmp.log";
// The position past which the next line rotates the log first (100 MiB).
inline constexpr off_t kRotateAfter = 104'857'600;
// The numbered generations beside the log file, .1 to .8.
inline constexpr int kGenerations = 8;

// The log file of a folder named without a final slash: set-up appends one,
// then "/zalmsnmp.log".
inline std::string log_file_in(const std::string &folder) {
    return folder + "//" + kLogFileName;
}

// "(T:XXXXXXXX)[MM-DD hh:mm:ss:000] ": X an upper-case hexadecimal digit, 9 a
// decimal digit, the rest as it stands.
inline constexpr std::string_view kPrefixShape = "(T:XXXXXXXX)[99-99 99:99:99:000] ";
inline constexpr std::size_t kPrefixLength = kPrefixShape.size();
static_assert(kPrefixLength == 33);

// What a well-formed prefix names.
struct LinePrefix {
    uint32_t thread;
    int month, day, hour, minute, second;
};

// The prefix at the start of text; nullopt unless its first kPrefixLength
// characters have the shape above. The calendar fields are not range-checked.
inline std::optional<LinePrefix> parse_prefix(std::string_view text) {
    if (text.size() < kPrefixLength) return std::nullopt;
    uint32_t thread = 0;
    for (std::size_t i = 0; i < kPrefixLength; ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        switch (kPrefixShape[i]) {
            case 'X':
                if (!digit && !(c >= 'A' && c <= 'F')) return std::nullopt;
                thread = thread << 4 | static_cast<uint32_t>(digit ? c - '0' : c - 'A' + 10);
                break;
            case '9':
                if (!digit) return std::nullopt;
                break;
            default:
                if (c != kPrefixShape[i]) return std::nullopt;
        }
    }
    const auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    return LinePrefix{thread, field(13), field(16), field(19), field(22), field(25)};
}

inline bool starts_with_prefix(std::string_view text) {
    return parse_prefix(text).has_value();
}

// The caller's text of one written line: what follows a well-formed prefix,
// or "<bad prefix>" followed by the line.
inline std::string line_text(const std::string &line) {
    return starts_with_prefix(line) ? line.substr(kPrefixLength) : "<bad prefix>" + line;
}

// The lines of a text, each with its line feed; a last one without stays.
inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// ---- the query envelope

inline constexpr std::size_t kOpenLength = sizeof "<ROOT>" - 1;
inline constexpr std::size_t kCloseLength = sizeof "</ROOT>" - 1;
// The most of an answer copied: behind "<ROOT>", with "</ROOT>" and the NUL,
// it fills the block to its last byte.
inline constexpr std::size_t kMostCopied = TAVIK_ENVELOPE_BYTES - kOpenLength - kCloseLength - 1;
// The shortest answers left out: the answer-only test (GetAssociatedPhyDevCount)
// at 1,048,588 characters, the combined test ("<ROOT>" and the answer, the
// other four) at 1,048,580.
inline constexpr std::size_t kLeftOutAnswerOnly = kOpenLength + kMostCopied;
inline constexpr std::size_t kLeftOutCombined = 1'048'580 - kOpenLength;
static_assert(kMostCopied == 1'048'582 && kLeftOutAnswerOnly == 1'048'588 &&
              kLeftOutCombined == 1'048'574);

}  // namespace tavik_test

#endif
