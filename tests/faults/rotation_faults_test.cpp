// Every failure a rotation can meet, each in turn: the name table and each
// generation name, each open (the generations, the log, the reopen) and each
// rename; through the log writer and through TavikPushLog itself.
#include <stdio.h>

#include <string>
#include <vector>

#include "sweep.h"

using namespace tavik_test;

namespace {

constexpr const char *kLog = kLogFileName;

std::string gen(int i) {
    return std::string(kLog) + "." + std::to_string(i);
}

// The log and all eight generations, each with a text of its own.
Files full_set() {
    Files files{{kLog, "old log\n"}};
    for (int i = 1; i <= kGenerations; ++i)
        files[gen(i)] = "generation " + std::to_string(i) + "\n";
    return files;
}

}  // namespace

class RotationFaults : public SweepTest {
  protected:
    // Generations .1 to .8 beside a log that is switched on, holds one line
    // and stands past the threshold, so the next line rotates.
    void setup() {
        fresh();
        Files files = full_set();
        files.erase(kLog);
        write_files(scratch(), files);
        TavikDebugInit(scratch().c_str());
        TavikDebugToggle();
        ASSERT_EQ(TavikGetDebugState(), 1);
        TavikDebugPrint("old log");
        seek_log(kRotateAfter + 1);
        descriptors_ = open_descriptors();
    }

    // After a rotation with the given fault: files as stated, the log on or
    // off as stated, nothing kept; then the next lines and the next rotation.
    void check(const PushFaults &fault, bool reopenFails) {
        const PushOutcome pushed = expected_push(full_set(), kLog, kGenerations, fault);
        Files expected = pushed.files;
        if (!reopenFails) expected[kLog] += "rotating line\n";  // kept content, if any, stays
        EXPECT_EQ(TavikGetDebugState(), reopenFails ? 0 : 1);
        EXPECT_TRUE(lock_is_free());
        EXPECT_EQ(folder_files(scratch()), expected);
        EXPECT_EQ(doubles::blocks_outstanding(), 1u);  // the context buffer
        EXPECT_EQ(doubles::stray_frees(), 0u);
        EXPECT_EQ(open_descriptors(), descriptors_ - (reopenFails ? 1 : 0));
        if (reopenFails) {
            TavikDebugPrint("dropped");
            TavikDebugToggle();
            expected[kLog] = "";
        }

        // The next line is written, and a later rotation moves everything.
        ASSERT_EQ(TavikGetDebugState(), 1);
        TavikDebugPrint("next line");
        expected[kLog] += "next line\n";
        EXPECT_EQ(folder_files(scratch()), expected);
        seek_log(4 * kRotateAfter);
        TavikDebugPrint("after the next rotation");
        expected = expected_push(expected, kLog, kGenerations, {}).files;
        expected[kLog] = "after the next rotation\n";
        EXPECT_EQ(folder_files(scratch()), expected);
        EXPECT_EQ(doubles::blocks_outstanding(), 1u);
    }

    int descriptors_ = 0;
};

TEST_F(RotationFaults, EachRefusedAllocationKeepsTheLogAndItsLines) {
    const int points = sweep(
        platform_allocations(), [&] { setup(); }, [] { TavikDebugPrint("rotating line"); },
        [&](int n) { check({.allocation = n}, false); });
    EXPECT_EQ(points, 9);  // the table and eight names
}

TEST_F(RotationFaults, EachFailedOpenMovesWhatOpened) {
    // Eight generations looked at, .7 down to the log itself, then the reopen.
    const int points = sweep(
        file_opens(), [&] { setup(); }, [] { TavikDebugPrint("rotating line"); },
        [&](int n) { check({.open = n}, n == 9); });
    EXPECT_EQ(points, 9);
}

TEST_F(RotationFaults, EachFailedRenameStillMovesTheLowerGenerations) {
    const int points = sweep(
        file_renames(), [&] { setup(); }, [] { TavikDebugPrint("rotating line"); },
        [&](int n) { check({.rename = n}, false); });
    EXPECT_EQ(points, 8);
}

// TavikPushLog on its own, where its status is seen: 272 with no file
// touched, -1 for a rename, 0 for an open that fails.
TEST_F(SweepTest, PushLogGivesTheStatedStatusAtEachFailure) {
    struct Case {
        const char *name;
        unsigned count;
        Files files;
    };
    const std::vector<Case> cases = {
        {"count 0", 0, {{kLog, "log\n"}}},
        {"count 1", 1, {{kLog, "log\n"}, {gen(1), "one\n"}}},
        {"count 8, all present", 8, full_set()},
        {"count 8, gaps", 8, {{kLog, "log\n"}, {gen(1), "one\n"}, {gen(3), "three\n"}}},
        {"count 255", 255, {{kLog, "log\n"}, {gen(1), "one\n"}, {gen(254), "254\n"}}},
    };
    const std::string path = scratch() + "/" + kLog;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto count = static_cast<uint8_t>(c.count);
        int32_t status = 0;
        auto setup = [&] {
            fresh();
            write_files(scratch(), c.files);
        };
        auto op = [&] { status = TavikPushLog(path.c_str(), count); };
        auto check = [&](const PushFaults &fault) {
            const PushOutcome expected = expected_push(c.files, kLog, c.count, fault);
            EXPECT_EQ(status, expected.status);
            EXPECT_EQ(folder_files(scratch()), expected.files);
            EXPECT_EQ(doubles::blocks_outstanding(), 0u);
            EXPECT_EQ(doubles::stray_frees(), 0u);
            // The next call works, on whatever the fault left.
            const Files left = folder_files(scratch());
            EXPECT_EQ(TavikPushLog(path.c_str(), count), 0);
            EXPECT_EQ(folder_files(scratch()), expected_push(left, kLog, c.count, {}).files);
            EXPECT_EQ(doubles::blocks_outstanding(), 0u);
        };
        EXPECT_EQ(
            sweep(platform_allocations(), setup, op, [&](int n) { check({.allocation = n}); }),
            int(c.count) + 1);
        EXPECT_EQ(sweep(file_opens(), setup, op, [&](int n) { check({.open = n}); }), int(c.count));
        int present = 0;
        for (unsigned k = 0; k < c.count; ++k) present += c.files.count(k ? gen(k) : kLog);
        EXPECT_EQ(sweep(file_renames(), setup, op, [&](int n) { check({.rename = n}); }), present);
    }
}

// A line too long for the writer's own buffer gets a block of its length;
// refused, the line still goes out whole, in pieces.
TEST_F(SweepTest, LongLineSurvivesARefusedBlock) {
    const std::string text(5000, 'x');
    auto setup = [&] {
        fresh();
        TavikDebugInit(scratch().c_str());
        TavikDebugToggle();
    };
    const int points = sweep(
        platform_allocations(), setup, [&] { TavikDebugPrint("%s", text.c_str()); },
        [&](int) {
            EXPECT_EQ(folder_files(scratch()), (Files{{kLog, text + "\n"}}));
            EXPECT_EQ(doubles::blocks_outstanding(), 1u);  // the context buffer
            TavikDebugPrint("%s|", text.c_str());
            EXPECT_EQ(folder_files(scratch()), (Files{{kLog, text + "\n" + text + "|\n"}}));
            EXPECT_EQ(doubles::blocks_outstanding(), 1u);
        });
    EXPECT_EQ(points, 1);
}

// The second try of a rotation whose first try kept the log: each failure
// that keeps the log in place begins it again, with the reason in its first
// line; a failure elsewhere leaves an ordinary rotation.
TEST_F(SweepTest, SecondFailedRotationBeginsTheLogAgain) {
    auto setup = [&] {
        fresh();
        TavikDebugInit(scratch().c_str());
        TavikDebugToggle();
        TavikDebugPrint("kept");
        doubles::fail_alloc_call(1);
        seek_log(kRotateAfter + 1);
        TavikDebugPrint("first try failed");
        ASSERT_EQ(folder_files(scratch()), (Files{{kLog, "kept\nfirst try failed\n"}}));
        seek_log(2 * kRotateAfter + 1);
    };
    auto op = [] { TavikDebugPrint("second try"); };
    auto begun_again = [](const char *reason) {
        return Files{{kLog, std::string("log begun again after a second failed rotation (") +
                                reason + "): 209715201 bytes dropped\nsecond try\n"}};
    };
    auto next_rotation_moves = [&] {
        seek_log(kRotateAfter + 1);
        TavikDebugPrint("moved");
        EXPECT_EQ(folder_files(scratch())[kLog], "moved\n");
        EXPECT_EQ(doubles::blocks_outstanding(), 1u);
    };

    const int allocations = sweep(platform_allocations(), setup, op, [&](int) {
        EXPECT_EQ(folder_files(scratch()), begun_again("Cannot allocate memory"));
        EXPECT_EQ(doubles::blocks_outstanding(), 1u);
        next_rotation_moves();
    });
    EXPECT_EQ(allocations, 9);  // the table and eight names

    // Eight generations looked at, .7 down to the log itself, then the reopen.
    const int opens = sweep(file_opens(), setup, op, [&](int n) {
        EXPECT_TRUE(lock_is_free());
        if (n == 9) {
            EXPECT_EQ(TavikGetDebugState(), 0);
            return;
        }
        if (n == 8) {
            EXPECT_EQ(folder_files(scratch()), begun_again("Permission denied"));
        } else {
            EXPECT_EQ(folder_files(scratch()),
                      (Files{{gen(1), "kept\nfirst try failed\n"}, {kLog, "second try\n"}}));
        }
        next_rotation_moves();
    });
    EXPECT_EQ(opens, 9);
}
