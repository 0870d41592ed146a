// A test's own file, removed from its folder at once, that the test fills
// and the reader under test reads.
#ifndef TAVIKCTL_TESTS_SCRATCH_FILE_H
#define TAVIKCTL_TESTS_SCRATCH_FILE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavikctl {

class ScratchFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/tavikctl_test.XXXXXX";
        fd_ = mkstemp(name);
        ASSERT_GE(fd_, 0);
        unlink(name);
    }
    void TearDown() override { close(fd_); }

    void write_all(const std::string &content) {
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        ASSERT_EQ(pwrite(fd_, content.data(), content.size(), 0),
                  static_cast<ssize_t>(content.size()));
    }
    int fd_ = -1;
};

}  // namespace tavikctl

#endif
