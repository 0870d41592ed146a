// Indenting an envelope for reading.
#ifndef TAVIKCTL_PRETTY_H
#define TAVIKCTL_PRETTY_H

#include <string>
#include <string_view>

namespace tavikctl {

// One element or text per line, two blanks a level; an element that holds
// text alone stays on one line. False (out untouched) when the text is not a
// single well-formed element, so that the caller prints it as it is.
bool indent_xml(std::string_view xml, std::string &out);

}  // namespace tavikctl

#endif
