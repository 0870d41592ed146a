// The caller's text of a log line reads exactly as the C library's printf
// writes it, for the conversions the line writer expands itself and for those
// it hands on.
#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "log_fixture.h"

using namespace tavik_test;

namespace {

struct Case {
    std::string format;
    std::function<void()> print;          // one TavikDebugPrint
    std::function<std::string()> expect;  // snprintf of the same
};

template <typename... Args>
Case line(const char *format, Args... args) {
    return {format, [=] { TavikDebugPrint(format, args...); },
            [=] {
                const int n = std::snprintf(nullptr, 0, format, args...);
                std::string text(static_cast<std::size_t>(n) + 1, '\0');
                std::snprintf(text.data(), text.size(), format, args...);
                text.resize(static_cast<std::size_t>(n));
                return text + (std::strchr(format, '\n') == nullptr ? "\n" : "");
            }};
}

std::vector<Case> cases() {
    static const std::string kLong(3000, 'w');
    static const wchar_t kWide[] = L"wide";
    static int target;
    return {
        // Integers at their limits, by length modifier.
        line("%d %d %d %d", 0, -1, INT_MIN, INT_MAX),
        line("%i|%u|%u", 42, 0u, UINT_MAX),
        line("%x %X %o %o", 0xdeadbeefu, 0xabcdefu, 8u, 0u),
        line("%hhd %hhu %hd %hu", 300, -1, 70000, -1),
        line("%ld %lu %lx", LONG_MIN, ULONG_MAX, ULONG_MAX),
        line("%lld %llu %llX", LLONG_MIN, ULLONG_MAX, 0x123456789abcdefULL),
        line("%jd %ju %zu %zd %td", INTMAX_MIN, UINTMAX_MAX, SIZE_MAX, ssize_t{-5},
             std::ptrdiff_t{-7}),
        // Width, precision and the two flags.
        line("[%5d|%-5d|%05d|%05d|%-05d]", 42, 42, 42, -42, 7),
        line("[%.3d|%.0d|%5.0d|%.0u|%.0x|%08.3d]", 7, 0, 0, 0u, 0u, 5),
        line("[%.10u|%3d|%012lld|%-3x]", 123u, 12345, -9LL, 10u),
        line("[%c|%3c|%-3c]", 'A', 'x', 'y'),
        line("[%s|%8s|%-8s|%.2s|%.10s|%5.2s|%s]", "text", "ab", "cd", "abcdef", "abc", "abcdef",
             ""),
        line("100%% of %d%%", 5),
        line("plain %s", "text\n"),
        line("two\n%s", "parts"),
        // Handed on: conversions and flags the writer leaves to the C library.
        line("%s|%.3s", static_cast<const char *>(nullptr), static_cast<const char *>(nullptr)),
        line("%f %.2e %g %a", 1.5, 12345.678, 0.0001, 1.0),
        line("%p %p", static_cast<void *>(&target), static_cast<void *>(nullptr)),
        line("[%+d|% d|%#x|%#o|%'d]", 5, 5, 255u, 8u, 1234567),
        line("[%*d|%-*d|%.*s]", 5, 42, 4, 1, 2, "abc"),
        line("%2$s %1$s", "world", "hello"),
        line("[%lc|%ls|%05s]", static_cast<wint_t>(L'x'), kWide, "s"),
        line("[%5%]", 0),
        line("%Lf", 2.5L),
        // Longer than the writer's line buffer: written piece by piece.
        line("%s|%d", kLong.c_str(), 1),
        line("%s%s", kLong.c_str(), "\n"),
    };
}

}  // namespace

TEST_F(LogTest, TextReadsAsPrintfWritesIt) {
    start_log();
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(restart_log(), 1);
        c.print();
        EXPECT_EQ(line_text(read_file(log_path())), c.expect());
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
