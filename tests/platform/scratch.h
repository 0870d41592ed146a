// Small helpers of the tests that run on the real platform stand-ins: a
// scratch folder, files in it, and an environment setting kept for a scope.
#ifndef TAVIK_TESTS_PLATFORM_SCRATCH_H
#define TAVIK_TESTS_PLATFORM_SCRATCH_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files.h"
#include "scratch_folder.h"

namespace tavik_platform_test {

// The shared scratch folder, and files written into it.
class Scratch : public tavik_test::ScratchFolder {
  public:
    Scratch() : ScratchFolder("tavik-platform") {}

    // Writes content (any bytes) to the relative path, making its folders.
    void write(const std::string &relative, const std::string &content) const {
        const std::filesystem::path file = at(relative);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << file;
    }
};

using tavik_test::read_file;

// Sets (or, with nullopt, removes) one environment variable until the end
// of the scope, then restores what was there.
class EnvSetting {
  public:
    EnvSetting(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~EnvSetting() { apply(old_); }
    EnvSetting(const EnvSetting &) = delete;
    EnvSetting &operator=(const EnvSetting &) = delete;

  private:
    void apply(const std::optional<std::string> &value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char *name_;
    std::optional<std::string> old_;
};

}  // namespace tavik_platform_test

#endif
