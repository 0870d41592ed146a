/*
 * Splits a path at its last slash as plain text, so "a/b/" gives the folder "a/b" and an empty
 * base name.
 */
#include "core/paths.h"

namespace tavikctl {

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tavikctl
