// No file in the log folder can make a caller wait: a named pipe where a
// generation, the log file or the storage properties file belongs. Each case
// runs in a child process under a time limit, so that a hang fails the test
// instead of stopping the run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "log_fixture.h"

using namespace tavik_test;

namespace {

bool is_fifo(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

TEST_F(LogTest, PipeAtAGenerationMovesUpWithoutWaiting) {
    start_log();
    TavikDebugPrint("old log");
    write_file(generation(1), "generation 1");
    ASSERT_EQ(mkfifo(generation(3).c_str(), 0600), 0);
    seek_log(kRotateAfter + 1);
    const int code = run_in_child([] {
        TavikDebugPrint("rotating line");
        TavikDebugPrint("next line");
        return TavikGetDebugState() == 1 ? 0 : 1;
    });
    ASSERT_EQ(code, 0) << "-1: the rotation waited on the pipe";
    EXPECT_TRUE(is_fifo(generation(4)));
    EXPECT_FALSE(file_exists(generation(3)));
    EXPECT_EQ(read_file(generation(2)), "generation 1");
    EXPECT_EQ(line_text(read_file(generation(1))), "old log\n");
    EXPECT_EQ(split_lines(read_file(log_path())).size(), 2u);
}

TEST_F(LogTest, PipeAtTheLogFileLeavesTheLogOff) {
    TavikDebugInit(scratch().c_str());
    const std::string log = log_file_in(scratch());
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    const int code = run_in_child([] {
        TavikDebugToggle();
        if (TavikGetDebugState() != 0) return 1;
        TavikDebugPrint("dropped");
        TavikDebugToggle();  // tries again, and does not wait either
        return TavikGetDebugState() == 0 ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "-1: the switch-on waited for a reader";
}

TEST_F(LogTest, PipeAtThePropertiesFileReadsAsEmpty) {
    const std::string pipe = scratch() + "/props.cfg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    faults::redirect_open(kPropertiesPath, pipe);
    const int code = run_in_child([this] {
        TavikDebugInit(scratch().c_str());
        if (BigBuf == nullptr) return 1;
        return area_text(TAVIK_PROPERTIES_AREA_OFFSET, TAVIK_PROPERTIES_AREA_BYTES) == "\n" ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "-1: set-up waited for a writer";
}
