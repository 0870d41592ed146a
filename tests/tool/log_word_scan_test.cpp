// The block search for --grep finds exactly the lines that testing each line
// in turn finds, wherever reads and pieces of long lines are cut, with and
// without regard to case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/line_reader.h"
#include "log/word_scan.h"
#include "scratch_file.h"

namespace tavikctl {
namespace {

using Line = std::tuple<std::string, std::uint64_t, bool>;  // text, offset, fed

// What a plain test of one line says, written apart from WordScan: ASCII
// letters folded to lower case with ignore_case, every other byte as it is.
bool plain_holds(std::string_view text, const std::vector<std::string> &words, bool ignore_case) {
    const auto fold = [&](std::string_view s) {
        std::string out(s);
        if (ignore_case)
            for (char &c : out)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    const std::string folded = fold(text);
    for (const std::string &w : words)
        if (folded.find(fold(w)) != std::string::npos) return true;
    return words.empty();
}

class WordScanRead : public ScratchFile {
  protected:
    // Each line in turn, tested plainly.
    std::vector<Line> line_by_line(const std::vector<std::string> &words, bool ignore_case) {
        std::vector<Line> lines;
        ForwardCursor cursor;
        const auto take = [&](std::string_view t, std::uint64_t at, bool fed) {
            if (plain_holds(t, words, ignore_case)) lines.emplace_back(std::string(t), at, fed);
        };
        EXPECT_TRUE(cursor.read(fd_, take));
        cursor.end(take);
        return lines;
    }
    // As the reader does it: blocks searched, each line found tested again.
    std::vector<Line> by_blocks(const std::vector<std::string> &words, bool ignore_case) {
        std::vector<Line> lines;
        WordScan scan(words, ignore_case);
        EXPECT_TRUE(scan.scans_blocks());
        ForwardCursor cursor;
        const auto take = [&](std::string_view t, std::uint64_t at, bool fed) {
            if (scan.holds(t)) lines.emplace_back(std::string(t), at, fed);
        };
        EXPECT_TRUE(cursor.read_blocks(fd_, take, [&](std::string_view block, std::uint64_t at) {
            take_lines_holding(scan, block, at, take);
        }));
        cursor.end(take);
        return lines;
    }
};

TEST_F(WordScanRead, BlocksFindTheLinesThatEachLineFinds) {
    const std::string prefix = "(T:B7D1A6C0)[12-31 23:59:59:000] ";
    std::string across;  // lines of every length, the word at every place of a read's edge
    for (std::size_t i = 0; across.size() < 3 * kReadChunk; ++i)
        across += prefix + std::string(i % 613, 'x') + (i % 7 == 0 ? "needle" : "") + "\n";
    std::string edge(kReadChunk - 3, 'y');  // the word across the first read's edge
    edge += "needle\n";
    std::string carried = "head\n";  // a line longer than what a read carries on, across an edge
    carried += std::string(kReadChunk - 10, 'c') + "\n" + std::string(kCarried + 100, 'd') +
               "needle" + std::string(kReadChunk, 'e') + "\nneedle\n";
    std::string cut(kMostLine - 3, 'z');  // the word across the cut of an overlong line
    cut += "needle" + std::string(kMostLine, 'z') + "needle\n";
    struct Case {
        std::string name, content;
        std::vector<std::string> words;
        bool ignore_case;
        std::size_t found;  // lines the plain test finds
    };
    const std::vector<Case> cases = {
        {"none", "one\ntwo\n", {"needle"}, false, 0},
        {"a line without prefix",
         prefix + "a\n  needle, continued\n" + prefix + "b\n",
         {"needle"},
         false,
         1},
        {"first and last bytes", "needle\nxneedle\nneedlex\nneedl\needle\n", {"needle"}, false, 3},
        {"the last line without line feed", "a\nb needle", {"needle"}, false, 1},
        {"empty lines and one byte", "\n\nn\n\nn", {"n"}, false, 2},
        {"two words, one inside the other", "abc\nbc\nxbcx\nab\n", {"abc", "bc"}, false, 3},
        {"a word twice in a line", "needle needle\nneedle\n", {"needle"}, false, 2},
        {"across reads", across, {"needle"}, false, 0},
        {"across reads, two words",
         across,
         {"needle", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
         false,
         0},
        {"across the edge of a read", edge, {"needle"}, false, 1},
        {"a long line across an edge", carried, {"needle"}, false, 2},
        {"across the cut of an overlong line", cut, {"needle"}, false, 1},
        {"case", "NeEdLe\nneedle\nNEEDLE\nneedl\n", {"nEEDLE"}, true, 3},
        {"case across reads", across, {"NEEDLE"}, true, 0},
        {"case of non-letters", "@X\n`x\n[a\n{A\n", {"`X", "{a"}, true, 2},
        {"bytes above ASCII are themselves",
         "\xc3\xa9t\xc3\xa9\n\xc3\x89T\xc3\x89\n\xe3\xa9\n",
         {"\xc3\xa9T"},
         true,
         1},
        {"a word of bytes above ASCII", "x\xff\xfe\nx\xdf\xde\n", {"\xdf\xde"}, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_all(c.content);
        const std::vector<Line> plain = line_by_line(c.words, c.ignore_case);
        if (c.found > 0) {
            EXPECT_EQ(plain.size(), c.found);
        }
        EXPECT_EQ(by_blocks(c.words, c.ignore_case), plain);
    }
}

// Where SIMD compares and the byte-wise tail meet: every length of text and
// place of the word, against the plain test.
TEST(WordScan, HoldsWhatThePlainTestHolds) {
    std::mt19937 random(27);
    const std::string alphabet = "abAB\n\xc1\xe1@`";
    for (const bool ignore_case : {false, true}) {
        for (int round = 0; round < 4000; ++round) {
            std::string text(random() % 70, ' ');
            for (char &c : text) c = alphabet[random() % alphabet.size()];
            std::string word(1 + random() % 4, ' ');
            for (char &c : word) c = alphabet[random() % alphabet.size()];
            const std::vector<std::string> words = {word};
            EXPECT_EQ(WordScan(words, ignore_case).holds(text),
                      plain_holds(text, words, ignore_case))
                << "text '" << text << "' word '" << word << "' ignore_case " << ignore_case;
        }
    }
}

// A text is a view into a larger buffer: a word that its last byte would
// complete just past the text's end is not in it, at every length of text.
TEST(WordScan, NothingPastTheTextsEndMatches) {
    for (const bool ignore_case : {false, true}) {
        for (std::size_t n = 0; n < 70; ++n) {
            const std::string buffer = std::string(n, 'c') + "needle";
            const std::string_view text(buffer.data(), buffer.size() - 1);
            EXPECT_FALSE(WordScan({"needle"}, ignore_case).holds(text))
                << "length " << text.size() << " ignore_case " << ignore_case;
        }
    }
}

TEST(WordScan, BlocksOnlyForWordsThatCanBeFoundInABlock) {
    EXPECT_TRUE(WordScan({"a", "b"}, false).scans_blocks());
    EXPECT_FALSE(WordScan({}, false).scans_blocks());
    EXPECT_FALSE(WordScan({"a", ""}, true).scans_blocks());
    EXPECT_FALSE(WordScan({"a\nb"}, false).scans_blocks());
    EXPECT_TRUE(WordScan({"", "x"}, false).holds("any text"));  // as find("") does
    EXPECT_TRUE(WordScan({}, false).holds("any text"));
}

}  // namespace
}  // namespace tavikctl
