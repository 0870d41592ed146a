// The XML that `tag` reads, from a file or standard input, bounded.
#ifndef TAVIKCTL_HOST_TAG_INPUT_H
#define TAVIKCTL_HOST_TAG_INPUT_H

#include <cstddef>
#include <string>

namespace tavikctl {

// The most `tag` reads: the XML support takes a 32-bit length, and no answer
// of the data store is larger. A whole number of MiB.
constexpr std::size_t kMostTagInput = 64 * 1024 * 1024;
static_assert(kMostTagInput % (1024 * 1024) == 0);

// At most kMostTagInput bytes of name ("-": standard input) into text; more
// is refused. False with the one-line reason in error.
bool read_tag_input(const std::string &name, std::string &text, std::string &error);

}  // namespace tavikctl

#endif
