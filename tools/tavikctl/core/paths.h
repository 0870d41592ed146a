// The parts of a path that both programs of the tool name in messages.
#ifndef TAVIKCTL_CORE_PATHS_H
#define TAVIKCTL_CORE_PATHS_H

#include <string>

namespace tavikctl {

// The folder part of path: "." when there is none, "/" for the root.
std::string folder_of(const std::string &path);

// The last part of path.
std::string base_name(const std::string &path);

}  // namespace tavikctl

#endif
