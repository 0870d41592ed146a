// Indenting an envelope for reading.
#ifndef TAVIKCTL_HOST_PRETTY_H
#define TAVIKCTL_HOST_PRETTY_H

#include <string>
#include <string_view>

namespace tavikctl {

// Elements deeper than this are left as written, on their ancestor's line.
constexpr int kMostIndentedDepth = 64;

// An element whose content is elements alone (with comments and processing
// instructions) gets one child a line, two blanks a level; any other element
// (text, even blanks, or nothing inside) stays as written on one line. So
// every character of the answer is kept: only line feeds and blanks between
// elements are added. False (out untouched) when the text is not one
// well-formed element or carries a document type, so that the caller prints
// it as it is.
bool indent_xml(std::string_view xml, std::string &out);

}  // namespace tavikctl

#endif
