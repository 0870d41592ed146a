// Lines read forward and backward are the same lines, with the same offsets
// and line feeds, whatever the file holds and wherever reads are cut.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "core/line_reader.h"
#include "scratch_file.h"

namespace tavikctl {
namespace {

using Line = std::tuple<std::string, std::uint64_t, bool>;  // text, offset, fed

class LogRead : public ScratchFile {
  protected:
    std::vector<Line> forward() {
        std::vector<Line> lines;
        ForwardCursor cursor;
        const auto take = [&](std::string_view t, std::uint64_t at, bool fed) {
            lines.emplace_back(std::string(t), at, fed);
        };
        EXPECT_TRUE(cursor.read(fd_, take));
        cursor.end(take);
        return lines;
    }
    std::vector<Line> backward(std::uint64_t size, std::size_t most = SIZE_MAX) {
        std::vector<Line> lines;
        EXPECT_TRUE(read_backward(fd_, size, [&](std::string_view t, std::uint64_t at, bool fed) {
            lines.emplace_back(std::string(t), at, fed);
            return lines.size() < most;
        }));
        return {lines.rbegin(), lines.rend()};
    }
};

TEST_F(LogRead, ForwardAndBackwardAgree) {
    std::string chunky;  // lines of every length across the read chunks' edges
    for (int i = 0; chunky.size() < 3 * kReadChunk; ++i) chunky += std::string(i % 997, 'x') + "\n";
    const std::string torn = chunky + "torn";
    struct Case {
        std::string content;
        std::vector<Line> lines;  // empty: only that both agree
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {{"", 0, true}}},
        {"a", {{"a", 0, false}}},
        {"a\n", {{"a", 0, true}}},
        {"a\n\nb", {{"a", 0, true}, {"", 2, true}, {"b", 3, false}}},
        {"\n\na\n", {{"", 0, true}, {"", 1, true}, {"a", 2, true}}},
        {chunky, {}},
        {torn, {}},
        {std::string(kReadChunk - 1, 'y') + "\n" + std::string(kReadChunk + 1, 'z') + "\n", {}},
    };
    for (const Case &c : cases) {
        write_all(c.content);
        const std::vector<Line> lines = forward();
        if (!c.lines.empty() || c.content.empty()) {
            EXPECT_EQ(lines, c.lines);
        }
        EXPECT_EQ(backward(c.content.size()), lines) << c.content.size() << " bytes";
    }
}

TEST_F(LogRead, BackwardStopsWhenTold) {
    write_all("one\ntwo\nthree\n");
    EXPECT_EQ(backward(14, 2), (std::vector<Line>{{"two", 4, true}, {"three", 8, true}}));
    // Read up to a position, as where a follow begins: the rest is not seen.
    EXPECT_EQ(backward(8), (std::vector<Line>{{"one", 0, true}, {"two", 4, true}}));
}

// A line longer than the most is handed on in pieces, none longer than the
// most and a chunk, that together are the line.
TEST_F(LogRead, OverlongLinesComeInPieces) {
    const std::string line(3 * kMostLine + 12345, 'L');
    write_all("head\n" + line + "\ntail\n");
    for (const auto &lines : {forward(), backward(line.size() + 11)}) {
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines.front(), Line("head", 0, true));
        EXPECT_EQ(lines.back(), Line("tail", line.size() + 6, true));
        std::string joined;
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            const auto &[text, at, fed] = lines[i];
            EXPECT_EQ(at, 5 + joined.size());
            EXPECT_LE(text.size(), kMostLine + kReadChunk);
            EXPECT_EQ(fed, i + 2 == lines.size());  // only the last piece ends the line
            joined += text;
        }
        EXPECT_EQ(joined, line);
    }
}

// Forward, a line of kMostLine bytes is one line; one byte more is a piece
// of kMostLine bytes and a last piece that the line feed ends, never an
// empty line after.
TEST_F(LogRead, ForwardPiecesAreWholeLinesUpToTheMost) {
    for (const std::size_t extra : {0u, 1u}) {
        const std::string line(kMostLine + extra, 'M');
        write_all(line + "\nnext\n");
        const std::vector<Line> lines = forward();
        std::vector<Line> want;
        if (extra == 0) {
            want = {Line(line, 0, true)};
        } else {
            want = {Line(line.substr(0, kMostLine), 0, false), Line("M", kMostLine, true)};
        }
        want.emplace_back("next", line.size() + 1, true);
        EXPECT_EQ(lines, want) << "a line of kMostLine + " << extra << " bytes";
    }
}

}  // namespace
}  // namespace tavikctl
