// The log's line prefix, "(T:%08X)[MM-DD hh:mm:ss:mmm] ", as the reader
// recognises it, and the facts a line takes from it.
#ifndef TAVIKCTL_CORE_PREFIX_H
#define TAVIKCTL_CORE_PREFIX_H

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "kro_sm_tavik.h"

namespace tavikctl {

constexpr std::string_view kPrefixShape = "(T:HHHHHHHH)[00-00 00:00:00:000] ";
static_assert(kPrefixShape.size() == TAVIK_LOG_PREFIX_LENGTH);
static_assert(kPrefixShape.substr(TAVIK_LOG_PREFIX_THREAD_AT, TAVIK_LOG_PREFIX_THREAD_LENGTH) ==
              "HHHHHHHH");
static_assert(kPrefixShape.substr(TAVIK_LOG_PREFIX_TIME_AT, TAVIK_LOG_PREFIX_TIME_LENGTH) ==
              "00-00 00:00:00");

namespace detail {
// For each place of the prefix, the bytes it may hold: a table, so that the
// test of a line (the most frequent work of the reader) has no branches.
struct PrefixTable {
    bool allowed[kPrefixShape.size()][256] = {};
};
constexpr PrefixTable make_prefix_table() {
    PrefixTable table;
    for (std::size_t i = 0; i < kPrefixShape.size(); ++i)
        for (int c = 0; c < 256; ++c) {
            const bool digit = c >= '0' && c <= '9';
            const char want = kPrefixShape[i];
            table.allowed[i][c] = want == 'H'   ? digit || (c >= 'A' && c <= 'F')
                                  : want == '0' ? digit
                                                : c == static_cast<unsigned char>(want);
        }
    return table;
}
inline constexpr PrefixTable kPrefixTable = make_prefix_table();
}  // namespace detail

inline bool has_prefix(std::string_view line) {
    if (line.size() < kPrefixShape.size()) return false;
    bool all = true;
    for (std::size_t i = 0; i < kPrefixShape.size(); ++i)
        all &= detail::kPrefixTable.allowed[i][static_cast<unsigned char>(line[i])];
    return all;
}

inline std::string_view thread_of(std::string_view line) {
    return line.substr(TAVIK_LOG_PREFIX_THREAD_AT, TAVIK_LOG_PREFIX_THREAD_LENGTH);
}

inline std::string_view time_text_of(std::string_view line) {
    return line.substr(TAVIK_LOG_PREFIX_TIME_AT, TAVIK_LOG_PREFIX_TIME_LENGTH);
}

// What a line takes from the prefix: its own, or that of the prefixed line
// before it in its file (a line without one belongs to that line); empty
// above a file's first prefix.
struct PrefixFacts {
    std::string thread;               // the 8 hex digits
    std::string time_text;            // "MM-DD hh:mm:ss"
    std::optional<std::time_t> time;  // time_text with its year, where the reader works years out
};

}  // namespace tavikctl

#endif
