// A line's text: what a terminal is shown of it, and what --grep, --regex
// and -i find in it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "log/escape.h"
#include "log/matcher.h"

namespace tavikctl {
namespace {

TEST(TerminalText, ControlCharactersAreShownEscaped) {
    struct Case {
        std::string line, shown;
    };
    const Case cases[] = {
        {"plain text, a tab\there", "plain text, a tab\there"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"ok\r(T:00000001)[12-31 10:00:00:000] forged",
         "ok\\x0d(T:00000001)[12-31 10:00:00:000] forged"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"\x01\x1f \x20", "\\x01\\x1f  "},
        // C1 controls written in UTF-8; the letters beside them are kept.
        {"\xc2\x9b"
         "2J \xc2\x85 \xc2\xa0 \xc3\xa9",
         "\\xc2\\x9b2J \\xc2\\x85 \xc2\xa0 \xc3\xa9"},
        {"\xc2\x80 \xc2\x9f \xc2\xa0", "\\xc2\\x80 \\xc2\\x9f \xc2\xa0"},  // the range's ends
        {"cut \xc2", "cut \xc2"},
        {"back\\slash \\x1b", "back\\slash \\x1b"},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string out = "kept:";
        append_escaped(out, c.line);
        EXPECT_EQ(out, "kept:" + c.shown) << c.line;
    }
}

// A line is a view into the read buffer: nothing past its end may match.
TEST(LineMatch, GrepsAndRegexesWithAndWithoutCase) {
    struct Case {
        std::vector<std::string> greps, regexes;
        bool ignore_case;
        std::string_view line;
        bool want;
    };
    const std::string buffer = "Hello World\nsecond line";
    const std::string_view first(buffer.data(), 11);
    const Case cases[] = {
        {{}, {}, false, "anything", true},
        {{"World"}, {}, false, first, true},
        {{"world"}, {}, false, first, false},
        {{"world"}, {}, true, first, true},
        {{"WORLD"}, {}, true, first, true},
        {{"line"}, {}, false, first, false},  // in the buffer, not in the line
        {{"x", "ello"}, {}, false, first, true},
        {{}, {"W[a-z]+d$"}, false, first, true},
        {{}, {"^Hello World$"}, false, first, true},
        {{}, {"World.second"}, false, first, false},
        {{}, {"w[A-Z]+D"}, false, first, false},
        {{}, {"w[A-Z]+D"}, true, first, true},
        {{}, {"(Hi|Hello) +Wor"}, false, first, true},
        {{}, {"^$"}, false, "", true},
        {{"nope"}, {"^H"}, false, first, true},  // any grep or regex
        {{"nope"}, {"^W"}, false, first, false},
        // A NUL inside a line is a byte like the others.
        {{}, {"^a.*b$"}, false, std::string_view("a\0b", 3), false},  // a dot is no NUL
        {{}, {"b$"}, false, std::string_view("a\0b", 3), true},
        {{std::string("\0b", 2)}, {}, false, std::string_view("a\0b", 3), true},
        {{"É"}, {}, true, "é", false},  // -i folds ASCII letters only
    };
    for (const Case &c : cases) {
        LogRequest request;
        request.greps = c.greps;
        request.regexes = c.regexes;
        request.ignore_case = c.ignore_case;
        const LineMatcher matcher(request);
        EXPECT_EQ(matcher.matches(c.line), c.want)
            << (c.regexes.empty() ? "" : c.regexes[0]) << " on " << c.line;
    }
}

TEST(LineMatch, BadPatternsSayWhy) {
    EXPECT_EQ(regex_error("^(a|b)+[0-9]{2}$", false), "");
    EXPECT_EQ(regex_error("a\\(", true), "");
    for (const char *bad : {"a(", "[z-a]", "*{", "a{2,1}", "[[:nope:]]"})
        EXPECT_NE(regex_error(bad, false), "") << bad;
}

}  // namespace
}  // namespace tavikctl
