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

namespace tavik_platform_test {

// A fresh folder below the system's temporary folder, removed with its content.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-platform-XXXXXX");
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    const std::string &path() const { return path_; }
    std::string at(const std::string &relative) const { return path_ + "/" + relative; }

    // Writes content (any bytes) to the relative path, making its folders.
    void write(const std::string &relative, const std::string &content) const {
        const std::filesystem::path file = at(relative);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << file;
    }

  private:
    std::string path_;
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
