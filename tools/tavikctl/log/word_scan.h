// Fixed words found in a block of many lines at once, as grep -F finds them:
// the block is searched for the words first, and only the lines around a
// find are looked at, instead of each line in turn.
#ifndef TAVIKCTL_LOG_WORD_SCAN_H
#define TAVIKCTL_LOG_WORD_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tavikctl {

class WordScan {
  public:
    // ignore_case: ASCII letters match either case; every other byte only itself.
    WordScan(const std::vector<std::string> &words, bool ignore_case);

    // Whether text holds any of the words (with no words, every text does).
    bool holds(std::string_view text) const;

    // Where in text, at or after from, the first of the words begins; npos
    // when none does. Calls on the same text with from not going back reuse
    // what earlier calls found, so that each word is looked for once over it.
    void begin(std::string_view text);
    std::size_t next(std::size_t from);

    // Whether begin/next can stand for testing each line: no word is empty
    // or holds a line feed.
    bool scans_blocks() const { return scans_blocks_; }

  private:
    struct Word {
        std::string bytes;                    // lower case with ignore_case
        unsigned char first_fold, last_fold;  // 0x20 where the byte is a letter and case is ignored
    };
    std::size_t find(const Word &word, std::string_view text, std::size_t from) const;
    bool same_at(const Word &word, const char *at) const;

    std::vector<Word> words_;
    bool ignore_case_;
    bool scans_blocks_;
    std::string_view text_;
    std::vector<std::size_t> found_;  // per word: its next find in text_, npos, or kUnknown
};

// Calls take(line, offset, true) for each line of lines (whole lines, the
// last byte a line feed; at: the offset of the first) that may hold one of
// the words: the line of each find, from the line feed before it to the one
// after it. A word with a line feed is never found (scans_blocks()).
template <typename Take>
void take_lines_holding(WordScan &words, std::string_view lines, std::uint64_t at, Take &&take) {
    words.begin(lines);
    for (std::size_t from = 0, hit; (hit = words.next(from)) != std::string_view::npos;) {
        const void *before = ::memrchr(lines.data() + from, '\n', hit - from);
        const std::size_t start =
            before == nullptr
                ? from
                : static_cast<std::size_t>(static_cast<const char *>(before) - lines.data()) + 1;
        const std::size_t end = lines.find('\n', hit);
        if (end == std::string_view::npos) return;  // not whole lines
        take(lines.substr(start, end - start), at + start, true);
        from = end + 1;
    }
}

}  // namespace tavikctl

#endif
