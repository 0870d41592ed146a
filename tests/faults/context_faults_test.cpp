// Every failure that set-up and switching can meet, each in turn.
#include <unistd.h>

#include <string>

#include "sweep.h"

using namespace tavik_test;

namespace {

constexpr char kProperties[] = "storage=ready\n";

// A log on the folder, switched on, with one line in it: everything works.
void expect_working_log(const std::string &folder) {
    if (TavikGetDebugState() == 0) TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("still working");
    EXPECT_EQ(folder_files(folder)[kLogFileName], "still working\n");
}

}  // namespace

TEST_F(SweepTest, SetUpSurvivesEachFailure) {
    const std::string props = scratch() + "/props.cfg";
    auto setup = [&] {
        fresh();
        write_file(props, kProperties);
        faults::redirect_open(kPropertiesPath, props);
    };
    auto op = [&] { TavikDebugInit(scratch().c_str()); };

    // The context buffer: no context at all, and no mutex made.
    const int allocations = sweep(platform_allocations(), setup, op, [&](int) {
        EXPECT_EQ(BigBuf, nullptr);
        EXPECT_TRUE(doubles::mutex_ops().empty());
        EXPECT_EQ(TavikGetDebugState(), 0);
        TavikDebugToggle();  // needs a live context: does nothing
        TavikDebugPrint("dropped");
        EXPECT_EQ(TavikGetDebugState(), 0);
        EXPECT_EQ(doubles::blocks_outstanding(), 0u);
        TavikDebugInit(scratch().c_str());
        ASSERT_NE(BigBuf, nullptr);
        expect_working_log(scratch());
    });
    EXPECT_EQ(allocations, 1);

    // The properties file: the area stays empty, the rest of set-up is done.
    const int opens = sweep(file_opens(), setup, op, [&](int) {
        ASSERT_NE(BigBuf, nullptr);
        EXPECT_EQ(std::string(BigBuf + TAVIK_PROPERTIES_AREA_OFFSET), "");
        EXPECT_EQ(std::string(BigBuf), log_file_in(scratch()));
        expect_working_log(scratch());
        TavikDebugExit();
        TavikDebugInit(scratch().c_str());
        EXPECT_EQ(std::string(BigBuf + TAVIK_PROPERTIES_AREA_OFFSET),
                  std::string(kProperties) + "\n");
    });
    EXPECT_EQ(opens, 1);
}

TEST_F(SweepTest, SwitchOnSurvivesEachFailure) {
    int descriptors = 0;
    auto setup = [&] {
        fresh();
        TavikDebugInit(scratch().c_str());
        descriptors = open_descriptors();
    };
    const int opens = sweep(
        file_opens(), setup, [] { TavikDebugToggle(); },
        [&](int) {
            EXPECT_EQ(TavikGetDebugState(), 0);
            EXPECT_EQ(DebugFile, nullptr);
            EXPECT_TRUE(folder_files(scratch()).empty());
            EXPECT_EQ(open_descriptors(), descriptors);
            EXPECT_TRUE(lock_is_free());
            TavikDebugPrint("dropped");
            expect_working_log(scratch());
        });
    EXPECT_EQ(opens, 1);
}

TEST_F(SweepTest, SwitchOnSurvivesARefusedStreamBlock) {
    int descriptors = 0;
    auto setup = [&] {
        fresh();
        TavikDebugInit(scratch().c_str());
        descriptors = open_descriptors();
    };
    const int allocations = sweep(
        heap_allocations(stream_block_bytes()), setup, [] { TavikDebugToggle(); },
        [&](int) {
            EXPECT_EQ(TavikGetDebugState(), 0);
            EXPECT_EQ(open_descriptors(), descriptors);
            EXPECT_TRUE(lock_is_free());
            expect_working_log(scratch());
        });
    EXPECT_EQ(allocations, 1);
}

// The log file removed under a running log: the reopen a second later fails
// at each point in turn; the lines go on into the old file meanwhile, and the
// second after, the log is made again.
TEST_F(SweepTest, RemovedLogSurvivesEachFailedReopen) {
    constexpr long long kThen = 1'900'000'000;
    int descriptors = 0;
    auto setup = [&] {
        fresh();
        faults::fake_time(kThen);
        TavikDebugInit(scratch().c_str());
        TavikDebugToggle();
        TavikDebugPrint("before");
        ASSERT_EQ(unlink(log_file_in(scratch()).c_str()), 0);
        descriptors = open_descriptors();
        faults::fake_time(kThen + 1);
    };
    const int opens = sweep(
        file_opens(), setup, [] { TavikDebugPrint("into the old file"); },
        [&](int) {
            EXPECT_EQ(TavikGetDebugState(), 1);
            EXPECT_TRUE(folder_files(scratch()).empty());
            EXPECT_EQ(open_descriptors(), descriptors);
            EXPECT_TRUE(lock_is_free());
            faults::fake_time(kThen + 2);
            TavikDebugPrint("made again");
            EXPECT_EQ(folder_files(scratch())[kLogFileName], "made again\n");
        });
    EXPECT_EQ(opens, 1);
}
