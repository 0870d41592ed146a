// The base of every test of the library: a clean platform, no faults, no
// debug-log context, and a scratch folder of its own.
#ifndef TAVIK_TESTS_FIXTURE_H
#define TAVIK_TESTS_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "contract.h"
#include "files.h"
#include "kro_sm_tavik.h"
#include "libc_faults.h"
#include "platform_doubles.h"
#include "scratch_folder.h"

namespace tavik_test {

// The fixed path of the storage properties file.
inline constexpr char kPropertiesPath[] = "/opt/vorn/hostward/etc/hostward-storage//cfg/props.cfg";

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh, empty folder below the system's temporary folder, ending in no slash.
    const std::string &scratch() const { return scratch_->path(); }

  private:
    std::unique_ptr<ScratchFolder> scratch_;
};

// A text whose characters differ from their neighbours, so that a copy taken
// from the wrong place or cut at the wrong length shows.
std::string patterned(std::size_t length);

// Switches the log off and on again, which starts its file empty; returns
// the state afterwards.
int32_t restart_log();

// Places the position of the open log stream, also past its end.
void seek_log(off_t position);

// Open file descriptors of this process: a stream or a descriptor that a
// failure path forgot to close shows here.
int open_descriptors();

// True when no thread holds the log's mutex (the doubles make it a
// pthread mutex): a path that forgot to unlock shows here.
bool lock_is_free();

// The size of the block that the C library takes for a stream on a
// descriptor (fdopen), for failing exactly that allocation.
std::size_t stream_block_bytes();

// Runs body in a child process; its exit code, or -1 when it had not ended
// within the limit (it is killed then), -3 when a signal ended it. A hang
// or a signal then fails the test instead of stopping the run.
int run_in_child(const std::function<int()> &body, int seconds = 30);

// What the process writes to one of its descriptors (STDOUT_FILENO,
// STDERR_FILENO) from construction to text(): the descriptor goes to a file
// in folder meanwhile, made where the open faults and records do not see it.
class CapturedOutput {
  public:
    CapturedOutput(int descriptor, const std::string &folder);
    ~CapturedOutput() { restore(); }
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    // Puts the descriptor back and returns what reached it.
    std::string text();

  private:
    void restore();
    int descriptor_;
    int saved_ = -1;
    std::string path_;
};

}  // namespace tavik_test

#endif
