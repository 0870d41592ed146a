// Lines shown on a terminal: a control character in a line would act on the
// terminal (clear it, set its title, move the cursor back over a line with a
// carriage return), so there it is shown as \xHH instead.
#ifndef TAVIKCTL_LOG_ESCAPE_H
#define TAVIKCTL_LOG_ESCAPE_H

#include <cstdio>
#include <string>
#include <string_view>

namespace tavikctl {

// Appends text with each control character as \xHH (lower-case hex): C0
// controls but the tab, DEL, and the C1 controls U+0080 to U+009F written in
// UTF-8 (both of their bytes). Every other byte, the backslash too, is kept.
void append_escaped(std::string &out, std::string_view text);

// Writes text to stream, escaped as append_escaped does; a text that needs
// no escaping is written as it is, without a copy.
void write_escaped(std::FILE *stream, std::string_view text);

}  // namespace tavikctl

#endif
