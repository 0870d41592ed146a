// The caller's text of a log line reads exactly as the C library's printf
// writes it, for the conversions the line writer expands itself and for those
// it hands on.
#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "log_fixture.h"

using namespace tavik_test;

namespace {

struct Case {
    std::string name;
    std::function<void()> print;          // one TavikDebugPrint
    std::function<std::string()> expect;  // snprintf of the same
    std::size_t length;                   // of the text, before any line feed added
};

template <typename... Args>
Case line(std::string name, const char *format, Args... args) {
    const auto length = static_cast<std::size_t>(std::snprintf(nullptr, 0, format, args...));
    return {std::move(name), [=] { TavikDebugPrint(format, args...); },
            [=] {
                const int n = std::snprintf(nullptr, 0, format, args...);
                std::string text(static_cast<std::size_t>(n) + 1, '\0');
                std::snprintf(text.data(), text.size(), format, args...);
                text.resize(static_cast<std::size_t>(n));
                return text + (std::strchr(format, '\n') == nullptr ? "\n" : "");
            },
            length};
}

// The writer's line buffer of 1,024 bytes leaves the caller's text 990 once
// the prefix and the line feed are in: the rows at the end sit either side.
constexpr std::size_t kRoom = 990;

// One conversion a row: the writer hands the whole format on at the first
// conversion it does not take, so a row of several would check the later
// ones only the general way.
std::vector<Case> cases() {
    static const std::string kNearRoomNegative = std::string(985, 'a') + "%dx";
    static const std::string kNearRoomThenText[] = {
        std::string(985, 'a') + "%s|tail", std::string(985, 'a') + "%u|tail",
        std::string(985, 'a') + "%x|tail", std::string(985, 'a') + "%4d|tail",
        std::string(988, 'a') + "%c|tail", std::string(989, 'a') + "%c|tail"};
    // Texts that end one byte past the room, the last piece short.
    static const std::string kNearRoomPastByOne[] = {
        std::string(985, 'a') + "%s", std::string(985, 'a') + "%cwxyz",
        std::string(985, 'a') + "%u", std::string(970, 'a') + "%s"};
    // Texts from half the line buffer to its last byte: none needs a block.
    static const std::string kMidTexts[] = {std::string(479, 'm'), std::string(988, 'n'),
                                            std::string(989, 'o')};
    static const std::string kLongestLiteral(989, 'l');
    static const std::string kLong(3000, 'w');
    static const std::string kLongWithLineFeed = kLong + "\n";
    static const std::string kLongLiteral(3000, 'L');
    static const std::string kLongPercents = [] {
        std::string s;
        for (std::size_t i = 0; i < kRoom + 10; ++i) s += "%%";
        return s;
    }();
    static const std::string kNearRoom(985, 'a');
    // Plain runs that end at, and either side of, the last byte the room
    // spares a conversion after them.
    static const std::vector<std::string> kRunsThenInteger = [] {
        std::vector<std::string> formats;
        for (std::size_t run = 984; run <= 994; ++run)
            formats.push_back(std::string(run, 'a') + "%d|");
        return formats;
    }();
    static const std::string kNearRoomInteger = kNearRoom + "%d";
    static const std::string kNearRoomText = kNearRoom + "%s";
    static const wchar_t kWide[] = L"wide";
    static int target;
    using Unsigned = std::make_unsigned_t<std::ptrdiff_t>;
    std::vector<Case> rows = {
        // Integers at their limits, by length modifier.
        line("int zero", "%d", 0),
        line("int -1", "%d", -1),
        line("int min", "%d", INT_MIN),
        line("int max", "%d", INT_MAX),
        line("%i", "%i", 42),
        line("unsigned zero", "%u", 0u),
        line("unsigned max", "%u", UINT_MAX),
        line("hex", "%x", 0xdeadbeefu),
        line("upper hex", "%X", 0xabcdefu),
        line("octal", "%o", 8u),
        line("octal zero", "%o", 0u),
        line("hh cuts to a positive char", "%hhd", 300),
        line("hh cuts to a negative char", "%hhd", 200),
        line("hh char min", "%hhd", -128),
        line("hhu of -1", "%hhu", -1),
        line("h cuts to a positive short", "%hd", 70000),
        line("h cuts to a negative short", "%hd", 40000),
        line("hu of -1", "%hu", -1),
        line("long min", "%ld", LONG_MIN),
        line("unsigned long max", "%lu", ULONG_MAX),
        line("unsigned long max, hex", "%lx", ULONG_MAX),
        line("long long min", "%lld", LLONG_MIN),
        line("unsigned long long max", "%llu", ULLONG_MAX),
        line("long long, upper hex", "%llX", 0x123456789abcdefULL),
        line("intmax min", "%jd", INTMAX_MIN),
        line("uintmax max", "%ju", UINTMAX_MAX),
        line("size max", "%zu", SIZE_MAX),
        line("signed size -5", "%zd", ssize_t{-5}),
        line("ptrdiff -7", "%td", std::ptrdiff_t{-7}),
        line("ptrdiff, unsigned, top bit only", "%tu", static_cast<Unsigned>(PTRDIFF_MIN)),
        line("ptrdiff, hex, all but the top bit", "%tx", static_cast<Unsigned>(PTRDIFF_MAX)),
        // Each conversion takes its own argument, whatever its length: the
        // one row of several conversions, all of them the writer's.
        line("arguments in turn", "%hhd|%lld|%d|%zu|%s|%c", 1, -2LL, 3, std::size_t{4}, "five",
             '6'),
        // Width, precision and the two flags.
        line("width", "[%5d]", 42),
        line("width, left", "[%-5d]", 42),
        line("zero fill", "[%05d]", 42),
        line("zero fill after the sign", "[%05d]", -42),
        line("left beats zero", "[%-05d]", 7),
        line("precision", "[%.3d]", 7),
        line("precision 0 of 0", "[%.0d]", 0),
        line("width, precision 0 of 0", "[%5.0d]", 0),
        line("unsigned precision 0 of 0", "[%.0u]", 0u),
        line("hex precision 0 of 0", "[%.0x]", 0u),
        line("precision beats zero", "[%08.3d]", 5),
        line("precision past the digits", "[%.10u]", 123u),
        line("width under the digits", "[%3d]", 12345),
        line("zero fill, long long", "[%012lld]", -9LL),
        line("hex, left", "[%-3x]", 10u),
        line("char", "[%c]", 'A'),
        line("char, width", "[%3c]", 'x'),
        line("char, left", "[%-3c]", 'y'),
        line("text", "[%s]", "text"),
        line("text, width", "[%8s]", "ab"),
        line("text, left", "[%-8s]", "cd"),
        line("text, precision", "[%.2s]", "abcdef"),
        line("text, precision past it", "[%.10s]", "abc"),
        line("text, width and precision", "[%5.2s]", "abcdef"),
        line("empty text", "[%s]", ""),
        line("percent signs", "100%% of %d%%", 5),
        line("line feed in an argument only", "plain %s", "text\n"),
        line("line feed in the format", "two\n%s", "parts"),
        // Handed on: conversions and flags the writer leaves to the C library.
        line("null text", "%s", static_cast<const char *>(nullptr)),
        line("null text, precision", "%.3s", static_cast<const char *>(nullptr)),
        line("double", "%f", 1.5),
        line("double, exponent", "%.2e", 12345.678),
        line("double, shortest", "%g", 0.0001),
        line("double, hex", "%a", 1.0),
        line("pointer", "%p", static_cast<void *>(&target)),
        line("null pointer", "%p", static_cast<void *>(nullptr)),
        line("plus", "[%+d]", 5),
        line("blank", "[% d]", 5),
        line("alternate hex", "[%#x]", 255u),
        line("alternate octal", "[%#o]", 8u),
        line("grouping", "[%'d]", 1234567),
        line("width from an argument", "[%*d]", 5, 42),
        line("left width from an argument", "[%-*d]", 4, 1),
        line("precision from an argument", "[%.*s]", 2, "abc"),
        line("positions", "%2$s %1$s", "world", "hello"),
        line("wide char", "[%lc]", static_cast<wint_t>(L'x')),
        line("wide text", "[%ls]", kWide),
        line("zero with text", "[%05s]", "s"),
        line("width of a percent sign", "[%5%]", 0),
        line("long double", "%Lf", 2.5L),
        // At the end of the room and past the writer's line buffer.
        line("fills the room less one", "%989f", 1.5),
        line("fills the room", "%990f", 1.5),
        line("integer fills the room less one", "%989d", 7),
        line("integer fills the room", "%990d", 7),
        line("integer past the room", kNearRoomInteger.c_str(), 1000000000),
        line("text past the room", kNearRoomText.c_str(), "0123456789"),
        line("format text past the room", kLongLiteral.c_str(), 0),
        line("percent signs past the room", kLongPercents.c_str(), 0),
        line("long text", "%s", kLong.c_str()),
        line("long text, its own line feed", "%s\n", kLong.c_str()),
        line("long text, line feed in the argument", "%s", kLongWithLineFeed.c_str()),
        // Each fast conversion that ends exactly at the last byte of the room,
        // then plain text: the text no longer fits, and is written in full.
        line("text fills the room, then text", kNearRoomThenText[0].c_str(), "abcd"),
        line("unsigned fills the room, then text", kNearRoomThenText[1].c_str(), 1234u),
        line("hex fills the room, then text", kNearRoomThenText[2].c_str(), 0xabcdu),
        line("width fills the room, then text", kNearRoomThenText[3].c_str(), 7),
        line("char fills the room, then text", kNearRoomThenText[4].c_str(), 'c'),
        line("plain text fills the room, then a char", kNearRoomThenText[5].c_str(), 'c'),
        line("text one past the room", kNearRoomPastByOne[0].c_str(), "abcde"),
        line("plain text one past the room", kNearRoomPastByOne[1].c_str(), 'b'),
        line("unsigned one past the room", kNearRoomPastByOne[2].c_str(), 12345u),
        line("longer text one past the room", kNearRoomPastByOne[3].c_str(),
             "abcdefghijklmnopqrst"),
        // The sign counts: four digits fit where the minus sign does not.
        line("negative integer past the room", kNearRoomNegative.c_str(), -1234),
        line("integer fills the room, then text", "%990d|", 7),
        line("text width fills the room, then text", "%990s|", "x"),
        line("char width fills the room, then text", "%990c|", 'y'),
        line("text of half the line buffer", "%s", kMidTexts[0].c_str()),
        line("text of the room less two", "%s", kMidTexts[1].c_str()),
        line("text of the room less one", "%s", kMidTexts[2].c_str()),
        line("format text of the room less one", kLongestLiteral.c_str(), 0),
        line("hex of 1", "%x", 1u),
        line("hex of 0x10", "%x", 0x10u),
        line("hex of 0xf0", "%x", 0xf0u),
        line("hex of 0x100", "%x", 0x100u),
        line("upper hex, odd digit count", "%X", 0x1ABCDu),
        line("upper hex, top digit only", "%X", 0x10000000u),
        line("hex after text", "v=%x", 0xabu),
    };
    // Plain runs longer than one sixteen-byte copy, and up to two of them,
    // before a conversion and at the end.
    rows.push_back(line("a plain run of 17 bytes", "seventeen bytes: %d", 17));
    rows.push_back(line("a plain run of 32 bytes", "a plain run of thirty-two bytes:%u", 32u));
    rows.push_back(line("a plain run of 24 bytes at the end", "%d, a plain run at the end", 24));
    // A text, then the longest integers after it: the text's room is what
    // the line has left once the four of them and the line feed are in.
    static const std::vector<std::string> kTextsBeforeIntegers = [] {
        std::vector<std::string> texts;
        for (std::size_t length = 926; length <= 934; ++length) texts.emplace_back(length, 's');
        return texts;
    }();
    for (const std::string &text : kTextsBeforeIntegers)
        rows.push_back(line("a text of " + std::to_string(text.size()) + ", then four INT_MIN",
                            "%s%d%d%d%d", text.c_str(), INT_MIN, INT_MIN, INT_MIN, INT_MIN));
    for (const std::string &format : kRunsThenInteger)
        rows.push_back(line(std::to_string(format.size() - 3) + " plain bytes, then an integer",
                            format.c_str(), 7));
    // Digit counts either side of each power of ten, both signs, and a
    // number whose digits hold a smaller power of ten.
    std::vector<uint32_t> counted = {10001000u};
    for (uint32_t power = 10;; power *= 10) {
        counted.push_back(power - 1);
        counted.push_back(power);
        if (power == 1000000000u) break;  // the last that 32 bits hold
    }
    for (const uint32_t v : counted) {
        rows.push_back(line("unsigned " + std::to_string(v), "%u", v));
        rows.push_back(line("negative " + std::to_string(v), "%d", -static_cast<int>(v)));
    }
    // Signed sizes beyond 32 bits, where size_t has them.
    if (sizeof(ssize_t) == 8) {
        const auto fiveBillion = static_cast<ssize_t>(5'000'000'000LL);
        rows.push_back(line("signed size 5e9", "%zd", fiveBillion));
        rows.push_back(line("signed size -5e9", "%zd", -fiveBillion));
    }
    return rows;
}

// What the C library writes to a stream for the same call: for a format it
// refuses part way, the text before the refused conversion.
template <typename... Args>
std::string stream_text(const char *format, Args... args) {
    char *bytes = nullptr;
    std::size_t size = 0;
    FILE *stream = open_memstream(&bytes, &size);
    if (stream == nullptr) return "<no memory stream>";
    std::fprintf(stream, format, args...);
    std::fclose(stream);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

// The texts of the lines of file, of the lengths given, put together;
// "<bad prefix>" and the file when a prefix is not one.
std::string texts_of(const std::string &file, const std::vector<std::size_t> &lengths) {
    std::string texts;
    std::size_t at = 0;
    for (const std::size_t length : lengths) {
        if (file.size() < at + kPrefixLength + length ||
            !starts_with_prefix(std::string_view(file).substr(at)))
            return "<bad prefix>" + file;
        texts += file.substr(at + kPrefixLength, length);
        at += kPrefixLength + length;
    }
    return at == file.size() ? texts : "<more lines>" + file;
}

// A line of other bytes, so that what a line leaves in the writer's buffer
// cannot stand in for what the next one should write.
const std::string kScribble = std::string(900, '#') + "\n";  // the line, its line feed added
void scribble() {
    TavikDebugPrint("%.900s", kScribble.c_str());
}

}  // namespace

TEST_F(LogTest, TextReadsAsPrintfWritesIt) {
    start_log();
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(restart_log(), 1);  // starts the file empty
        const std::size_t blocksBefore = doubles::alloc_sizes().size();
        c.print();
        EXPECT_EQ(line_text(read_file(log_path())), c.expect());
        // Only a text too long for the line buffer takes a block of its own.
        EXPECT_EQ(doubles::alloc_sizes().size() - blocksBefore, c.length >= kRoom ? 1u : 0u);
    }
}

// A format logged again is expanded from what the writer learned of it the
// first time: the second line of each reads the same as the first, with a
// line of other bytes between them. Each case in a context of its own, which
// starts without anything learned.
TEST_F(LogTest, TextReadsTheSameWhenTheFormatComesAgain) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        TavikDebugExit();
        start_log();
        c.print();
        scribble();
        c.print();
        const std::string text = c.expect();
        EXPECT_EQ(texts_of(read_file(log_path()), {text.size(), kScribble.size(), text.size()}),
                  text + kScribble + text);
    }
}

// A format in a buffer that the caller writes again between lines: each line
// reads as its text at the time, whatever the writer learned of the text
// there before. Texts longer, shorter and of the same length, other
// conversions, and offsets from every alignment: each text is logged twice,
// then the next one at the same address.
TEST_F(LogTest, FormatRewrittenInPlaceReadsAsItsNewText) {
    static const std::string kLongest = "%s " + std::string(105, 'r') + " %u";
    static const std::string kPastLongest = kLongest + "!";
    // Each takes a text and a number, in the order given; the ones with
    // fewer conversions leave the rest unused.
    struct Row {
        const char *text;
        bool textFirst;
    };
    const Row rows[] = {{"state %s of %u", true},
                        {"state %s of %d", true},
                        {"state %u of %s", false},
                        {"state %s", true},
                        {"stat", true},
                        {"state %s of %u, and more", true},
                        {"state %s of %u\n", true},
                        {"state %%s of %u", false},
                        {"state %s of %5u", true},
                        {"", true},
                        {"state %s of %x", true},
                        {"state %s of %c", true},
                        // Runs longer than one 16-byte copy; the longest format
                        // the writer plans (111 bytes) and one past it.
                        {"a run of plain text longer than sixteen bytes: %s, then %u", true},
                        {kLongest.c_str(), true},
                        {kPastLongest.c_str(), true}};
    constexpr std::size_t kRows = sizeof rows / sizeof rows[0];
    alignas(16) char buffer[160];
    for (std::size_t offset = 0; offset < 16; ++offset) {
        char *format = buffer + offset;
        for (std::size_t r = 0; r < kRows; ++r) {
            SCOPED_TRACE(std::to_string(offset) + ": " + rows[r].text);
            TavikDebugExit();
            start_log();
            std::string expected;
            std::vector<std::size_t> lengths;
            const auto print = [&](const Row &row) {
                std::strcpy(format, row.text);
                std::string line;
                if (row.textFirst) {
                    TavikDebugPrint(format, "on", 7u);
                    line = stream_text(format, "on", 7u);
                } else {
                    TavikDebugPrint(format, 7u, "on");
                    line = stream_text(format, 7u, "on");
                }
                if (std::strchr(row.text, '\n') == nullptr) line += "\n";
                expected += line;
                lengths.push_back(line.size());
            };
            print(rows[r]);
            scribble();
            expected += kScribble;
            lengths.push_back(kScribble.size());
            print(rows[r]);
            print(rows[(r + 1) % kRows]);
            EXPECT_EQ(texts_of(read_file(log_path()), lengths), expected);
        }
    }
}

// A width or precision past what an int holds, also where it would wrap to a
// small number in the writer's own arithmetic (at 2^32 + 1 and 2^64 + 1): the
// C library refuses the conversion, and the line holds what it wrote before.
TEST_F(LogTest, WidthsPastAnIntReadAsTheCLibraryWritesThem) {
    start_log();
    const char *const integerFormats[] = {"[%2147483648d]", "[%4294967297d]",
                                          "[%18446744073709551617d]", "[%.4294967297d]",
                                          "[%.18446744073709551617u]"};
    const char *const textFormats[] = {"[%4294967297s]", "[%.18446744073709551617s]"};
    for (const char *format : integerFormats) {
        SCOPED_TRACE(format);
        ASSERT_EQ(restart_log(), 1);
        TavikDebugPrint(format, 7);
        EXPECT_EQ(line_text(read_file(log_path())), stream_text(format, 7) + "\n");
    }
    for (const char *format : textFormats) {
        SCOPED_TRACE(format);
        ASSERT_EQ(restart_log(), 1);
        TavikDebugPrint(format, "abc");
        EXPECT_EQ(line_text(read_file(log_path())), stream_text(format, "abc") + "\n");
    }
}

TEST_F(LogTest, PositionFollowsEveryWrittenLine) {
    // The size test reads the stream's position: it must count every byte of
    // every kind of line, short and long alike.
    start_log();
    const std::string longText(5000, 'p');
    for (int i = 0; i < 50; ++i) {
        TavikDebugPrint("short %d", i);
        TavikDebugPrint("%s", longText.c_str());
        TavikDebugPrint("%f no line feed added\nhere", 1.0);
    }
    ASSERT_NE(DebugFile, nullptr);
    EXPECT_EQ(ftello(DebugFile), static_cast<off_t>(read_file(log_path()).size()));
}
