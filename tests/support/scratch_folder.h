// The one scratch folder of every test and fuzz target: made fresh below the
// system's temporary folder, removed with all it holds when the object goes.
// Header-only and free of the test framework, so that the fuzz targets share it.
#ifndef TAVIK_TESTS_SCRATCH_FOLDER_H
#define TAVIK_TESTS_SCRATCH_FOLDER_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tavik_test {

class ScratchFolder {
  public:
    // The folder is named prefix plus six random characters; path() stays
    // empty when it could not be made.
    explicit ScratchFolder(const std::string &prefix) {
        std::error_code error;
        const std::filesystem::path below = std::filesystem::temp_directory_path(error);
        std::string pattern =
            (error ? std::filesystem::path("/tmp") : below) / (prefix + "-XXXXXX");
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // Ends in no slash.
    const std::string &path() const { return path_; }
    std::string at(const std::string &relative) const { return path_ + "/" + relative; }

    // Removes everything inside, keeping the folder.
    void empty() const {
        for (const auto &entry : std::filesystem::directory_iterator(path_))
            std::filesystem::remove_all(entry.path());
    }

  private:
    std::string path_;
};

}  // namespace tavik_test

#endif
