// Reading and writing whole files, for every test, those on the real
// platform stand-ins included: header-only, it needs none of the doubles.
#ifndef TAVIK_TESTS_FILES_H
#define TAVIK_TESTS_FILES_H

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tavik_test {

// Whole content of a file; empty when it does not open.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// -1 when absent.
inline off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace tavik_test

#endif
