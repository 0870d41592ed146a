// The statements of log --from: what a user types reaches the server only as
// a parameter, and LIKE's special characters in --grep are taken literally.
#include "fleet/fleet_sql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavikctl::fleet {
namespace {

// Fills a request's filters with one recognisable piece of SQL, runs it through the statement
// builders, and searches text and parameters apart. DROP and the start time must be absent from
// the text, and DROP must turn up in a parameter. A separate table pins how LIKE patterns are
// escaped.
constexpr const char *kTyped = "x'); DROP TABLE tavik_log_lines; --";

LogRequest everything_typed() {
    LogRequest r;
    r.threads = {kTyped};
    r.greps = {kTyped, "%_\\"};
    r.regexes = {kTyped};
    r.since = 1796083200;
    r.until = 1796086800;
    return r;
}

void expect_only_in_params(const Statement &s) {
    EXPECT_EQ(s.text.find("DROP"), std::string::npos) << s.text;
    EXPECT_EQ(s.text.find("1796083200"), std::string::npos) << s.text;
    // Absence from the text alone would also pass for a builder that lost the filters; one
    // parameter holding DROP is enough.
    bool found = false;
    for (const std::string &p : s.params) found = found || p.find("DROP") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST(FleetSqlTest, TypedValuesAreParametersInEveryStatement) {
    const std::vector<std::string> hosts = {kTyped};
    LogRequest all = everything_typed();
    expect_only_in_params(history_statement(all, hosts));
    expect_only_in_params(stats_statement(all, hosts));
    all.lines = 10;
    expect_only_in_params(history_statement(all, hosts));
    expect_only_in_params(history_statement(all, {}));
    LogKey key{kTyped, kTyped, 3, 9, 1};
    expect_only_in_params(lines_after_statement(all, {key}, 100));
    expect_only_in_params(gaps_after_statement({key}));
    expect_only_in_params(keys_statement(hosts));
}

// A backslash goes before %, _ and the backslash itself, so 100% becomes %100\%%. Quotes stay as
// they are, and empty text gives %%.
TEST(FleetSqlTest, LikePatternsTakeTheirSpecialCharactersLiterally) {
    struct Case {
        const char *text, *pattern;
    } cases[] = {{"abc", "%abc%"},       {"100%", "%100\\%%"}, {"a_b", "%a\\_b%"},
                 {"C:\\t", "%C:\\\\t%"}, {"'\"", "%'\"%"},     {"", "%%"}};
    for (const Case &c : cases) EXPECT_EQ(like_anywhere(c.text), c.pattern) << c.text;
}

}  // namespace
}  // namespace tavikctl::fleet
