// One line of the debug log: prefix, text, line feed, and the lock around it.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log_fixture.h"

using namespace tavik_test;

namespace {

// Gives exactly 14 characters, "MM-DD hh:mm:ss", the width the tests cut out of a prefix. tm_mon
// counts from 0, hence the 1 added: January 2 at 03:04:05 becomes "01-02 03:04:05".
std::string calendar_of(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Keeps the low 32 bits of the calling thread's pthread_self() as eight hex digits, so
// 0x7F0012345678 gives "12345678". It has to run on the thread that prints, since it describes its
// caller.
std::string thread_digits() {
    char text[16];
    std::snprintf(text, sizeof text, "%08X",
                  static_cast<uint32_t>(static_cast<uintptr_t>(pthread_self())));
    return text;
}

// Sets TZ for the life of the object and puts the former value back.
class TimeZone {
  public:
    TimeZone() {
        // Copies the text, because a later setenv may invalidate the pointer getenv returned. An
        // empty optional means TZ was not set at all, which the destructor restores with unsetenv.
        if (const char *zone = std::getenv("TZ")) former_ = zone;
    }
    ~TimeZone() {
        if (former_)
            setenv("TZ", former_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void set(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

  private:
    std::optional<std::string> former_;
};

std::vector<std::string> mutex_ops_since(std::size_t start) {
    const auto ops = doubles::mutex_ops();
    // The clamp keeps the iterator in range: a start past the end of the record gives an empty
    // list.
    return {ops.begin() + static_cast<std::ptrdiff_t>(std::min(start, ops.size())), ops.end()};
}

bool unlocked_a_mutex_not_held() {
    // Works by exclusion: a recorded text other than these four counts, so a create or lock with
    // different arguments also returns true.
    for (const auto &op : doubles::mutex_ops())
        if (op != "create(0)" && op != "lock(-1)" && op != "unlock" && op != "destroy") return true;
    return false;
}

}  // namespace

TEST_F(LogTest, PrefixNamesTheThreadAndTheLocalTime) {
    start_log();
    // The two clock readings bracket both prints. The set built below holds each second between
    // them, so a second that ticks over mid-test is still accepted.
    const time_t before = time(nullptr);
    const std::string mainThread = thread_digits();
    TavikDebugPrint("from main %d", 1);
    std::string worker;
    // Joining at once fixes the order of the two lines in the file and makes the worker's digits
    // safe to read here.
    std::thread([&worker] {
        worker = thread_digits();
        TavikDebugPrint("from worker %d", 2);
    }).join();
    const time_t after = time(nullptr);

    std::set<std::string> moments;
    for (time_t t = before; t <= after; ++t) moments.insert(calendar_of(t));
    const auto lines = split_lines(read_file(log_path()));
    ASSERT_EQ(lines.size(), 2u);
    const std::string threads[] = {mainThread, worker};
    const std::string texts[] = {"from main 1\n", "from worker 2\n"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(lines[i]);
        ASSERT_TRUE(starts_with_prefix(lines[i]));
        // The prefix starts with "(T:", so the digits sit at 3 to 10; ")[" follows, and the
        // calendar fills 13 to 26.
        EXPECT_EQ(lines[i].substr(3, 8), threads[i]);
        EXPECT_EQ(moments.count(lines[i].substr(13, 14)), 1u);
        EXPECT_EQ(lines[i].substr(kPrefixLength), texts[i]);
    }
}

TEST_F(LogTest, LineFeedFollowsTheFormatNotTheOutput) {
    start_log();
    struct Case {
        const char *name;
        const char *format;
        const char *argument;
        const char *text;  // what follows the prefix in the file
    };
    // A line feed anywhere in the format, even mid-text, means none is added; one that comes from
    // an argument does not count, so "%s" with "argument\n" ends in two.
    const Case cases[] = {
        {"format ends in a line feed", "ends\n", "", "ends\n"},
        {"no line feed: one added", "plain %s", "text", "plain text\n"},
        {"line feed in the middle only: none added", "two\nparts", "", "two\nparts"},
        {"argument ending in a line feed: a second", "%s", "argument\n", "argument\n\n"},
        {"argument with a line feed inside", "[%s]", "a\nb", "[a\nb]\n"},
        {"empty format: prefix and line feed", "", "", "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison below takes in the whole file, so each case relies on the log being empty
        // again here.
        ASSERT_EQ(restart_log(), 1);
        // Formats without a conversion still get an argument; printf rules let surplus arguments
        // go unused.
        TavikDebugPrint(c.format, c.argument);
        EXPECT_EQ(line_text(read_file(log_path())), c.text);
    }

    // Without a line feed of its own, the next prefix follows on the same text line.
    restart_log();
    TavikDebugPrint("two\nparts");
    TavikDebugPrint("next");
    const auto lines = split_lines(read_file(log_path()));
    // The file reads prefix, "two", line feed, "parts", prefix, "next", line feed: two text lines
    // for two prints, the second prefix starting five characters in.
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[1].substr(0, 5), "parts");
    EXPECT_EQ(line_text(lines[1].substr(5)), "next\n");
}

TEST_F(LogTest, NullFormatWritesNothing) {
    start_log();
    // volatile makes the compiler load the pointer at run time, so it cannot treat the null format
    // as known at the call.
    const char *volatile none = nullptr;
    TavikDebugPrint(none);
    EXPECT_EQ(read_file(log_path()), "");
    EXPECT_FALSE(unlocked_a_mutex_not_held());
    TavikDebugPrint("still working");
    EXPECT_EQ(line_text(read_file(log_path())), "still working\n");
}

// The quick way out while the log is off takes no lock at all.
TEST_F(LibraryTest, PrintWhileLogOffMakesNoMutexCall) {
    TavikDebugPrint("no context");
    TavikDebugInit(scratch().c_str());
    TavikDebugPrint("set up, log off");
    TavikDebugToggle();
    TavikDebugToggle();
    TavikDebugPrint("switched off again");
    TavikDebugExit();
    TavikDebugPrint("torn down");
    // These entries come from set-up, the two toggles and tear-down. A print that locked would add
    // a pair, the last one even after "destroy".
    const std::vector<std::string> expected = {"create(0)", "lock(-1)", "unlock", "lock(-1)",
                                               "unlock",    "lock(-1)", "unlock", "destroy"};
    EXPECT_EQ(doubles::mutex_ops(), expected);
    EXPECT_EQ(read_file(log_file_in(scratch())), "");
}

TEST_F(LogTest, FailedLockDropsTheLineWithoutUnlocking) {
    start_log();
    // Set-up and switching on take the lock too, so the record is marked here and only the print's
    // own operations are compared.
    std::size_t start = doubles::mutex_ops().size();
    // Only one lock fails, so the second print goes through. Unlocking after the failure would
    // release a mutex the thread does not hold, which is undefined for a normal mutex.
    doubles::fail_locks(1);
    TavikDebugPrint("dropped");
    EXPECT_EQ(mutex_ops_since(start), std::vector<std::string>{"lock(-1)"});
    EXPECT_EQ(read_file(log_path()), "");
    EXPECT_EQ(TavikGetDebugState(), 1);

    start = doubles::mutex_ops().size();
    TavikDebugPrint("kept");
    EXPECT_EQ(mutex_ops_since(start), (std::vector<std::string>{"lock(-1)", "unlock"}));
    EXPECT_EQ(line_text(read_file(log_path())), "kept\n");
}

// A zone changed through the environment alone shows from the next second
// on, as it does for the host's own localtime().
TEST_F(LogTest, ZoneChangeShowsInTheNextSecondsLines) {
    start_log();
    TimeZone zone;
    zone.set("UTC0");
    faults::fake_time(1'735'689'600);  // 2025-01-01 00:00:00 UTC
    TavikDebugPrint("utc");
    setenv("TZ", "JST-9", 1);  // no tzset()
    // The clock has not moved, so this line still shows 00:00:00 although the new zone would give
    // 09:00:00.
    TavikDebugPrint("same second");
    faults::fake_time(1'735'689'601);
    TavikDebugPrint("next second");
    const auto lines = split_lines(read_file(log_path()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(13, 14), "01-01 00:00:00");
    EXPECT_EQ(lines[1].substr(13, 14), "01-01 00:00:00");
    // JST-9 lies nine hours east of UTC, so 00:00:01 becomes 09:00:01 on the same date.
    EXPECT_EQ(lines[2].substr(13, 14), "01-01 09:00:01");
}

// The calendar fields are the local time of the moment, read through the
// reentrant conversion; the clock is stopped at chosen instants.
TEST_F(LogTest, CalendarFieldsAreTheLocalTimeOfTheMoment) {
    start_log();
    TimeZone zone;
    struct Case {
        const char *zone;
        int year, month, day, hour, minute, second;  // universal time
        const char *calendar;
    };
    // In a POSIX zone text a positive number lies west: EST5 turns 04:59:59 on January 1 into
    // 23:59:59 on December 31, while JST-9 turns 15:00:00 on December 31 into midnight.
    const Case cases[] = {
        {"UTC0", 2024, 1, 2, 3, 4, 5, "01-02 03:04:05"},
        {"UTC0", 2024, 12, 31, 23, 59, 58, "12-31 23:59:58"},
        {"UTC0", 2024, 12, 31, 23, 59, 59, "12-31 23:59:59"},  // one second later
        {"JST-9", 2024, 12, 31, 15, 0, 0, "01-01 00:00:00"},
        {"JST-9", 2024, 2, 29, 14, 59, 59, "02-29 23:59:59"},
        {"EST5", 2025, 1, 1, 4, 59, 59, "12-31 23:59:59"},
        {"EST5", 2025, 1, 1, 5, 0, 0, "01-01 00:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.calendar);
        zone.set(c.zone);
        struct tm universal = {};
        universal.tm_year = c.year - 1900;
        universal.tm_mon = c.month - 1;
        universal.tm_mday = c.day;
        universal.tm_hour = c.hour;
        universal.tm_min = c.minute;
        universal.tm_sec = c.second;
        // timegm reads the fields as universal time whatever TZ says; mktime would apply the zone
        // just set and shift the instant.
        faults::fake_time(timegm(&universal));
        TavikDebugPrint("tick");
        TavikDebugPrint("tock");
        const auto lines = split_lines(read_file(log_path()));
        ASSERT_GE(lines.size(), 2u);
        // The file grows from case to case, so only the last two lines belong to this one. The
        // second covers a repeated print within the same second.
        for (const auto &line : {lines[lines.size() - 2], lines.back()}) {
            EXPECT_EQ(line.substr(12, 21), "[" + std::string(c.calendar) + ":000] ");
            EXPECT_EQ(line.substr(0, 12), "(T:" + thread_digits() + ")");
        }
    }
    // localtime() returns storage shared by all threads, so another thread's call could change the
    // fields while a line is being built.
    EXPECT_EQ(faults::localtime_calls(), 0);
    EXPECT_GT(faults::localtime_r_calls(), 0);
}

// A brief mix of writers and a switcher: every line in the file is whole.
TEST_F(LogTest, LinesStayWholeWhileAnotherThreadSwitches) {
    start_log();
    constexpr int kWriters = 4;
    constexpr int kLines = 300;
    constexpr int kSwitches = 40;  // even: the log ends on
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it; go is captured by reference and
        // outlives the joined threads. Spinning on go lets writers and switcher start together.
        threads.emplace_back([w, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) TavikDebugPrint("writer %d line %d", w, i);
        });
    }
    threads.emplace_back([&go] {
        while (!go.load()) std::this_thread::yield();
        for (int s = 0; s < kSwitches; ++s) {
            TavikDebugToggle();
            std::this_thread::yield();
        }
    });
    go.store(true);
    for (auto &thread : threads) thread.join();
    ASSERT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("last");

    std::set<std::string> expected{"last\n"};
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kLines; ++i)
            expected.insert("writer " + std::to_string(w) + " line " + std::to_string(i) + "\n");
    const auto lines = split_lines(read_file(log_path()));
    ASSERT_FALSE(lines.empty());
    // Printed after the joins with the log on again, so nothing can follow it.
    EXPECT_EQ(line_text(lines.back()), "last\n");
    for (const auto &line : lines) {
        if (expected.count(line_text(line)) == 0) {
            ADD_FAILURE() << "broken line: " << line;
            break;
        }
    }
    EXPECT_FALSE(unlocked_a_mutex_not_held());
}
