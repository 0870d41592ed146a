// A line's message as a database's text takes it: valid UTF-8 without NUL.
#ifndef TAVIKCTL_SHIP_TEXT_H
#define TAVIKCTL_SHIP_TEXT_H

#include <string>
#include <string_view>

namespace tavikctl::ship {

// Whether text is valid UTF-8 (no overlong forms, surrogates or code points
// past U+10FFFF) and holds no NUL.
bool is_clean_text(std::string_view text);

// text with each bad sequence and each NUL as U+FFFD.
std::string cleaned_text(std::string_view text);

}  // namespace tavikctl::ship

#endif
