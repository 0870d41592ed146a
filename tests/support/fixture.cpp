#include "fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavik_test {

void LibraryTest::SetUp() {
    doubles::reset();
    faults::reset();
    char pattern[] = "/tmp/tavik-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    scratch_ = made;
}

void LibraryTest::TearDown() {
    TavikDebugExit();  // does nothing without a live context
    faults::reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace tavik_test
