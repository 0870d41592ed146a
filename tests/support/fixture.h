// The base of every test of the library: a clean platform, no faults, no
// debug-log context, and a scratch folder of its own.
#ifndef TAVIK_TESTS_FIXTURE_H
#define TAVIK_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "kro_sm_tavik.h"
#include "libc_faults.h"
#include "platform_doubles.h"

namespace tavik_test {

// The fixed path of the storage properties file.
inline constexpr char kPropertiesPath[] = "/opt/vorn/hostward/etc/hostward-storage//cfg/props.cfg";

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh, empty folder below the system's temporary folder, ending in no slash.
    const std::string &scratch() const { return scratch_; }

private:
    std::string scratch_;
};

// Whole content of a file; empty when it does not open.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);

}  // namespace tavik_test

#endif
