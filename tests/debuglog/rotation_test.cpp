// Rotation of the debug log as lines set it off: the size test, the moves of
// the generations, and what happens when the move or the reopen fails.
#include <filesystem>
#include <string>
#include <vector>

#include "log_fixture.h"

using namespace tavik_test;

namespace {

constexpr char kAbsent[] = "<absent>";
std::string content_of(const std::string &path) {
    return file_exists(path) ? read_file(path) : kAbsent;
}

// The caller's texts of the lines of a log file.
std::vector<std::string> texts_of(const std::string &path) {
    // A log that was not rotated may hold a hole of 100 MiB: no use reading it.
    if (const off_t size = file_size(path); size > (1 << 20))
        return {"<" + std::to_string(size) + " bytes>"};
    std::vector<std::string> texts;
    for (const auto &line : split_lines(read_file(path))) texts.push_back(line_text(line));
    return texts;
}

}  // namespace

class RotationTest : public LogTest {
  protected:
    // A log switched on and empty, with no generation beside it.
    void fresh_log() {
        if (!started_) {
            start_log();
            started_ = true;
        } else if (TavikGetDebugState() == 1) {
            TavikDebugToggle();
        }
        for (int i = 1; i <= kGenerations + 1; ++i) std::filesystem::remove(generation(i));
        if (TavikGetDebugState() == 0) TavikDebugToggle();
        ASSERT_EQ(TavikGetDebugState(), 1);
    }

    int rotation_tries() const {
        int tries = 0;
        for (const auto &[from, to] : faults::renames())
            tries += faults::same_path(from, log_path());
        return tries;
    }

  private:
    bool started_ = false;
};

TEST_F(RotationTest, RotatesOnlyWhenPastTheThreshold) {
    struct Case {
        const char *name;
        off_t position;
        bool rotates;
    };
    const Case cases[] = {
        {"at 104,857,600", kRotateAfter, false},
        {"one byte further", kRotateAfter + 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_log();
        TavikDebugPrint("before");
        seek_log(c.position);
        TavikDebugPrint("trigger");
        if (c.rotates) {
            EXPECT_EQ(texts_of(generation(1)), std::vector<std::string>{"before\n"});
            EXPECT_EQ(texts_of(log_path()), std::vector<std::string>{"trigger\n"});
        } else {
            // Appended: the line lands at the file's real end.
            EXPECT_FALSE(file_exists(generation(1)));
            EXPECT_EQ(texts_of(log_path()), (std::vector<std::string>{"before\n", "trigger\n"}));
        }
    }
}

TEST_F(RotationTest, RotationMovesEachPresentGenerationUpByOne) {
    struct Case {
        const char *name;
        std::vector<int> present;
        // What generations 1 to 9 hold afterwards: "log" the former log
        // file, "gen N" the former generation N, "" none.
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"all eight present",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {"log", "gen 1", "gen 2", "gen 3", "gen 4", "gen 5", "gen 6", "gen 7", ""}},
        {"only the log file", {}, {"log", "", "", "", "", "", "", "", ""}},
        {"generations 1 and 3", {1, 3}, {"log", "gen 1", "", "gen 3", "", "", "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_log();
        TavikDebugPrint("former log line");
        for (int i : c.present) write_file(generation(i), "gen " + std::to_string(i));
        seek_log(kRotateAfter + 1);
        TavikDebugPrint("trigger");
        EXPECT_EQ(texts_of(log_path()), std::vector<std::string>{"trigger\n"});
        for (int i = 1; i <= kGenerations + 1; ++i) {
            SCOPED_TRACE("generation " + std::to_string(i));
            const std::string &want = c.after[static_cast<std::size_t>(i - 1)];
            if (want.empty()) {
                EXPECT_FALSE(file_exists(generation(i)));
            } else if (want == "log") {
                EXPECT_EQ(texts_of(generation(i)), std::vector<std::string>{"former log line\n"});
            } else {
                EXPECT_EQ(read_file(generation(i)), want);
            }
        }
    }
}

// A rotation that could not move the log away loses nothing: the content
// stays under the path and the line follows it.
TEST_F(RotationTest, FailedMoveKeepsTheLogAndAppendsTheLine) {
    struct Case {
        const char *name;
        int failedAlloc;  // SMAllocMem call that returns null, 0 for none
        bool failRename;  // of the log file itself
        const char *generation1;
        const char *generation2;
    };
    const Case cases[] = {
        {"no memory for the table", 1, false, "gen 1", kAbsent},
        {"no memory for name 1", 2, false, "gen 1", kAbsent},
        {"no memory for name 8", 9, false, "gen 1", kAbsent},
        {"rename of the log fails", 0, true, kAbsent, "gen 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        faults::reset();
        fresh_log();
        TavikDebugPrint("kept");
        write_file(generation(1), "gen 1");
        if (c.failedAlloc != 0) doubles::fail_alloc_call(c.failedAlloc);
        if (c.failRename) faults::fail_rename(log_path());
        seek_log(kRotateAfter + 1);
        TavikDebugPrint("appended");
        EXPECT_EQ(TavikGetDebugState(), 1);
        EXPECT_EQ(texts_of(log_path()), (std::vector<std::string>{"kept\n", "appended\n"}));
        EXPECT_EQ(content_of(generation(1)), c.generation1);
        EXPECT_EQ(content_of(generation(2)), c.generation2);
        EXPECT_EQ(doubles::blocks_outstanding(), 1u);  // the context buffer alone
        EXPECT_EQ(doubles::stray_frees(), 0u);
    }
}

// A lasting fault must neither push the generations out one per line nor let
// the log grow without bound: the next try comes at twice the threshold, and
// when it fails too the log file begins again with a line that says why.
TEST_F(RotationTest, LastingFailureKeepsTheLogWithinTwiceTheThreshold) {
    fresh_log();
    faults::fail_rename(log_path());
    TavikDebugPrint("first");
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("rotation fails");
    EXPECT_EQ(rotation_tries(), 1);
    TavikDebugPrint("next line");
    EXPECT_EQ(rotation_tries(), 1);
    seek_log(2 * kRotateAfter);
    TavikDebugPrint("at twice the threshold");
    EXPECT_EQ(rotation_tries(), 1);
    EXPECT_EQ(texts_of(log_path()),
              (std::vector<std::string>{"first\n", "rotation fails\n", "next line\n",
                                        "at twice the threshold\n"}));
    seek_log(2 * kRotateAfter + 1);
    TavikDebugPrint("one byte further");
    EXPECT_EQ(rotation_tries(), 2);
    EXPECT_EQ(texts_of(log_path()),
              (std::vector<std::string>{"log begun again after a second failed rotation "
                                        "(Invalid cross-device link): 209715201 bytes dropped\n",
                                        "one byte further\n"}));
    EXPECT_FALSE(file_exists(generation(1)));

    // Begun again, the log keeps its content at the next failure, as at first.
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("kept again");
    EXPECT_EQ(rotation_tries(), 3);
    EXPECT_EQ(texts_of(log_path()).size(), 3u);
    EXPECT_EQ(doubles::blocks_outstanding(), 1u);  // the context buffer alone
}

TEST_F(RotationTest, NormalThresholdReturnsAfterSuccessOrSwitchOn) {
    fresh_log();
    TavikDebugPrint("a");
    doubles::fail_alloc_call(1);
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("b");  // not moved
    ASSERT_FALSE(file_exists(generation(1)));
    seek_log(2 * kRotateAfter + 2);
    TavikDebugPrint("c");  // moved
    EXPECT_EQ(texts_of(generation(1)), (std::vector<std::string>{"a\n", "b\n"}));
    EXPECT_EQ(texts_of(log_path()), std::vector<std::string>{"c\n"});
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("d");  // moved at the usual threshold again
    EXPECT_EQ(texts_of(generation(2)), (std::vector<std::string>{"a\n", "b\n"}));
    EXPECT_EQ(texts_of(generation(1)), std::vector<std::string>{"c\n"});
    EXPECT_EQ(texts_of(log_path()), std::vector<std::string>{"d\n"});

    doubles::fail_alloc_call(1);
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("e");  // not moved
    EXPECT_EQ(texts_of(log_path()), (std::vector<std::string>{"d\n", "e\n"}));
    ASSERT_EQ(restart_log(), 1);
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("f");  // switched on again: the usual threshold
    EXPECT_EQ(texts_of(log_path()), std::vector<std::string>{"f\n"});
    EXPECT_EQ(texts_of(generation(3)), (std::vector<std::string>{"a\n", "b\n"}));
}

TEST_F(RotationTest, FailedReopenSwitchesTheLogOff) {
    fresh_log();
    TavikDebugPrint("before");
    const std::string content = read_file(log_path());
    faults::fail_open(log_path());  // also for the rotation's look at the log
    seek_log(kRotateAfter + 1);
    std::size_t start = doubles::mutex_ops().size();
    TavikDebugPrint("lost");
    EXPECT_EQ(DebugFile, nullptr);
    EXPECT_EQ(TavikGetDebugState(), 0);
    auto ops = doubles::mutex_ops();
    EXPECT_EQ(std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(start), ops.end()),
              (std::vector<std::string>{"lock(-1)", "unlock"}));
    EXPECT_EQ(read_from(log_path(), 0), content);
    EXPECT_FALSE(file_exists(generation(1)));

    start = doubles::mutex_ops().size();
    TavikDebugPrint("log is off");
    EXPECT_EQ(doubles::mutex_ops().size(), start);

    faults::fail_open(log_path(), 0);
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("on again");
    EXPECT_EQ(texts_of(log_path()), std::vector<std::string>{"on again\n"});
}
