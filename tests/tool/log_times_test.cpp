// The log's times: a year for lines that carry none, and the forms of
// --since and --until. The zone is fixed, with summer time, so that offsets
// and clock changes are the same on every host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/times.h"

namespace tavikctl {
namespace {

class LogTime : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    static std::time_t at(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0) {
        return local_time(year, {month, day, hour, minute, second});
    }
    static LogStamp stamp(const char *text) {
        const auto s = parse_log_stamp(text);
        EXPECT_TRUE(s.has_value()) << text;
        return s.value_or(LogStamp{});
    }
};

TEST_F(LogTime, StampsInAndOutOfRange) {
    for (const char *good : {"01-01 00:00:00", "12-31 23:59:59", "02-29 12:00:00"})
        EXPECT_TRUE(parse_log_stamp(good).has_value()) << good;
    for (const char *bad : {"02-30 00:00:00", "13-01 00:00:00", "00-10 00:00:00", "04-31 00:00:00",
                            "12-31 24:00:00", "12-31 23:60:00", "12-31 23:59:60", "12-31 23:59",
                            "12-31 23:59:59:000", "1-31 23:59:59", "12-31T23:59:59", ""})
        EXPECT_FALSE(parse_log_stamp(bad).has_value()) << bad;
}

// One file's lines across a year's end, and across two: walked back from the
// file's time, or forward from the first line's year that YearEnds gives.
TEST_F(LogTime, YearsFromTheFileTimeAndTheOrderOfLines) {
    struct Case {
        std::time_t mtime;
        std::vector<const char *> lines;  // oldest first
        std::vector<int> years;
    };
    const Case cases[] = {
        {at(2027, 1, 1, 0, 31),
         {"12-31 23:00:00", "12-31 23:59:59", "01-01 00:30:00"},
         {2026, 2026, 2027}},
        // The newest line a second after midnight, the file's time just before it.
        {at(2026, 12, 31, 23, 59, 59), {"12-31 23:59:58", "01-01 00:00:00"}, {2026, 2027}},
        // Older than a day before the file's time: the year before.
        {at(2027, 1, 5), {"12-30 10:00:00"}, {2026}},
        {at(2027, 3, 1),
         {"11-01 00:00:00", "01-15 00:00:00", "12-01 00:00:00", "02-01 00:00:00"},
         {2025, 2026, 2026, 2027}},
        // Stamped exactly the most after the file's time: still the next year.
        {at(2026, 12, 31), {"01-01 00:00:00"}, {2027}},
        // A day apart within one year.
        {at(2026, 6, 2, 12), {"06-01 10:00:00", "06-02 10:00:00"}, {2026, 2026}},
        // A clock set back within a month is no turn of the year.
        {at(2026, 6, 1, 12), {"06-01 11:00:05", "06-01 11:00:01"}, {2026, 2026}},
    };
    for (const Case &c : cases) {
        std::vector<std::time_t> backward(c.lines.size());
        YearsBackward back(c.mtime);
        for (std::size_t i = c.lines.size(); i-- > 0;)
            backward[i] = back.time_of(stamp(c.lines[i]));
        YearEnds ends;
        for (const char *line : c.lines) ends.add(stamp(line));
        ASSERT_TRUE(ends.first_year(c.mtime).has_value());
        YearsForward forward(*ends.first_year(c.mtime));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const std::time_t want = local_time(c.years[i], stamp(c.lines[i]));
            EXPECT_EQ(backward[i], want) << c.lines[i];
            EXPECT_EQ(forward.time_of(stamp(c.lines[i])), want) << c.lines[i];
        }
    }
    EXPECT_FALSE(YearEnds().first_year(at(2026, 1, 1)).has_value());
}

// The zone's offset on both sides of each clock change, as mktime has it, and
// the same from the clock that looks the offset up once an hour.
TEST_F(LogTime, LocalTimesAroundClockChanges) {
    LocalClock clock;
    for (const int day : {28, 29, 30}) {
        for (int hour = 0; hour < 24; ++hour) {
            for (const int month : {3, 10}) {
                const int mday = month == 3 ? day : day - 4;  // the changes: 03-29, 10-25
                if (hour == 2 && mday == (month == 3 ? 29 : 25)) continue;  // skipped, or twice
                std::tm fields{};
                fields.tm_year = 2026 - 1900;
                fields.tm_mon = month - 1;
                fields.tm_mday = mday;
                fields.tm_hour = hour;
                fields.tm_min = 30;
                fields.tm_isdst = -1;
                const LogStamp s{month, fields.tm_mday, hour, 30, 0};
                const std::time_t want = std::mktime(&fields);
                EXPECT_EQ(local_time(2026, s), want) << month << "-" << s.day << " " << hour;
            }
            const LogStamp march{3, day, hour, 59, 59};
            EXPECT_EQ(clock.time_of(2026, march), local_time(2026, march)) << day << " " << hour;
        }
    }
}

TEST_F(LogTime, WindowForms) {
    const std::time_t now = at(2027, 1, 1, 0, 10, 30);
    struct Case {
        const char *text;
        std::time_t want;
    };
    const Case cases[] = {
        {"now", now},
        {"today", at(2027, 1, 1)},
        {"yesterday", at(2026, 12, 31)},
        {"00:05", at(2027, 1, 1, 0, 5)},
        {"23:00:01", at(2027, 1, 1, 23, 0, 1)},
        {"-15m", now - 15 * 60},
        {"-2h", now - 2 * 3600},
        {"-1d", now - 86400},
        {"-30s", now - 30},
        {"-0m", now},
        // The latest such time not after now: last year's for a later day.
        {"12-31 23:00:00", at(2026, 12, 31, 23)},
        {"01-01 00:10", at(2027, 1, 1, 0, 10)},
        {"01-01 00:11", at(2026, 1, 1, 0, 11)},
        {"02-29 08:00", at(2024, 2, 29, 8)},
        {"2026-12-31", at(2026, 12, 31)},
        {"2026-12-31 23:59:59", at(2026, 12, 31, 23, 59, 59)},
        {"2028-02-29T01:02", at(2028, 2, 29, 1, 2)},
    };
    for (const Case &c : cases) {
        const auto got = parse_when(c.text, now);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.want) << c.text;
    }
    for (const char *bad : {"",
                            "02-30 00:00:00",
                            "13-01 00:00:00",
                            "12-31 24:00:00",
                            "24:00",
                            "12:60",
                            "9:00",
                            "12:00:60",
                            "2027-02-29",
                            "2026-12-31 ",
                            "2026-12-31 25:00",
                            "-15",
                            "-m",
                            "-15w",
                            "- 1h",
                            "-1234567890d",
                            "+1h",
                            "tomorrow",
                            "12-31",
                            "12-31 09",
                            "12-31T09:00:00"})
        EXPECT_FALSE(parse_when(bad, now).has_value()) << bad;
}

// The forms beyond the calendar's: the epoch, spelled-out spans, zone offsets
// after a clock, and wall times read in UTC.
TEST_F(LogTime, WindowFormsOfOtherZonesAndSpans) {
    const std::time_t now = at(2027, 1, 1, 0, 10, 30);  // 2026-12-31 23:10:30 in UTC
    struct Case {
        const char *text;
        bool utc;
        std::time_t want;
    };
    const Case cases[] = {
        {"@0", false, 0},
        {"@1798758000", false, at(2027, 1, 1)},
        {"5min ago", false, now - 300},
        {"5 min ago", false, now - 300},
        {"-5min", false, now - 300},
        {"1 hour ago", false, now - 3600},
        {"2 hours ago", false, now - 7200},
        {"2h ago", false, now - 7200},
        {"90 seconds ago", false, now - 90},
        {"10 sec ago", false, now - 10},
        {"30s ago", false, now - 30},
        {"1 day ago", false, now - 86400},
        {"3 days ago", false, now - 3 * 86400},
        {"2m ago", true, now - 120},  // a span is the same in every zone
        // An offset says the zone of the wall time, whatever utc says.
        {"2026-12-31 23:00+01:00", false, at(2026, 12, 31, 23)},
        {"2026-12-31 22:00Z", false, at(2026, 12, 31, 23)},
        {"2026-12-31T22:00:00+00:00", false, at(2026, 12, 31, 23)},
        {"2026-12-31 17:00-0500", false, at(2026, 12, 31, 23)},
        {"2026-12-31 22:00+01:00", true, at(2026, 12, 31, 22)},
        {"2026-07-01 12:00+02:00", false, at(2026, 7, 1, 12)},
        {"2026-07-01 12:00+01:00", false, at(2026, 7, 1, 13)},
        {"2026-12-31 23:30:15+05:30", false, at(2026, 12, 31, 19, 0, 15)},
        // Today and the latest past day are those of the offset: in UTC it
        // is still 12-31.
        {"23:00Z", false, at(2027, 1, 1, 0, 0)},
        {"23:00", false, at(2027, 1, 1, 23, 0)},
        {"12-31 23:05Z", false, at(2027, 1, 1, 0, 5)},
        {"12-31 23:15Z", false, at(2026, 1, 1, 0, 15)},
        // --utc: wall times without an offset are UTC's.
        {"2026-12-31 22:00", true, at(2026, 12, 31, 23)},
        {"today", true, at(2026, 12, 31, 1)},
        {"yesterday", true, at(2026, 12, 30, 1)},
        {"23:10", true, at(2027, 1, 1, 0, 10)},
        {"now", true, now},
    };
    for (const Case &c : cases) {
        const auto got = parse_when(c.text, now, c.utc);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.want) << c.text << (c.utc ? " (utc)" : "");
    }
    const std::string past_time_t =
        "@" + std::to_string(
                  static_cast<unsigned long long>(std::numeric_limits<std::time_t>::max()) + 1);
    const std::vector<std::string> bad = {"@",
                                          "@-1",
                                          "@12a",
                                          "@ 12",
                                          "@1234567890123",
                                          past_time_t,
                                          "5 ago",
                                          "5min",
                                          "min ago",
                                          "5 weeks ago",
                                          "5min  ago",
                                          " 5min ago",
                                          "-1 h",
                                          "1234567890s ago",
                                          "2026-12-31+01:00",
                                          "2026-12-31 23:00+24:00",
                                          "23:00+0160",
                                          "23:00 +01:00",
                                          "today+01:00",
                                          "23:00+1",
                                          "12-31 23:00:00ZZ",
                                          "23:00z",
                                          "+01:00"};
    for (const std::string &text : bad) EXPECT_FALSE(parse_when(text, now).has_value()) << text;
}

// The zone a log was written in, made the process's: the lines' years,
// timestamps and offsets follow it.
TEST_F(LogTime, ZonesOfTheLog) {
    struct Case {
        const char *zone;
        const char *want;  // 2026-12-31 23:30:00 UTC there
    };
    std::vector<Case> cases = {
        {"UTC", "2026-12-31T23:30:00+00:00"},
        {"+01:00", "2027-01-01T00:30:00+01:00"},
        {"-0330", "2026-12-31T20:00:00-03:30"},
        {"+05:30", "2027-01-01T05:00:00+05:30"},
        {"EST5EDT,M3.2.0,M11.1.0", "2026-12-31T18:30:00-05:00"},
    };
    struct stat st;
    if (stat("/usr/share/zoneinfo/Asia/Tokyo", &st) == 0)
        cases.push_back({"Asia/Tokyo", "2027-01-01T08:30:00+09:00"});
    const std::time_t t = 1798759800;  // 2026-12-31 23:30:00 UTC
    for (const Case &c : cases) {
        std::string error;
        ASSERT_TRUE(use_zone(c.zone, error)) << c.zone << ": " << error;
        EXPECT_EQ(rfc3339(t), c.want) << c.zone;
        EXPECT_EQ(rfc3339(t, true), "2026-12-31T23:30:00Z") << c.zone;
    }
    // A log of a UTC host read here: its newest line 12-31 23:30:00 is of
    // 2026, though the file's time is already 2027 in +01:00.
    std::string error;
    ASSERT_TRUE(use_zone("UTC", error));
    EXPECT_EQ(newest_year(stamp("12-31 23:30:00"), t), 2026);
    EXPECT_EQ(local_time(2026, stamp("12-31 23:30:00")), t);
    for (const char *bad : {"Nowhere/Else", "x", "", "+25:00", "../../etc/passwd", "abc", "1"}) {
        EXPECT_FALSE(use_zone(bad, error)) << bad;
        EXPECT_NE(error.find("--zone takes a zone"), std::string::npos) << bad;
    }
}

TEST_F(LogTime, Rfc3339CarriesTheZoneOffset) {
    EXPECT_EQ(rfc3339(at(2026, 12, 31, 23, 59, 59)), "2026-12-31T23:59:59+01:00");
    EXPECT_EQ(rfc3339(at(2026, 7, 1, 12)), "2026-07-01T12:00:00+02:00");
    EXPECT_EQ(rfc3339(at(2026, 7, 1, 12), true), "2026-07-01T10:00:00Z");
    setenv("TZ", "<-0330>3:30", 1);
    tzset();
    EXPECT_EQ(rfc3339(at(2026, 1, 2, 3, 4, 5)), "2026-01-02T03:04:05-03:30");
}

}  // namespace
}  // namespace tavikctl
