/*
 * Makes control characters visible by copying the text in runs and writing \xHH for the bytes
 * between them. A 256-entry table built at compile time classifies each byte, and next_escaped
 * uses it to find where the next run ends. Both public functions rely on that search, so they
 * agree on what needs escaping.
 */
#include "log/escape.h"

#include <array>

namespace tavikctl {
namespace {

constexpr unsigned char kC1Lead = 0xc2;  // UTF-8 of U+0080 to U+00BF

// 1: escaped alone; 2: may begin an escaped pair (a C1 control in UTF-8).
constexpr std::array<unsigned char, 256> kKinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 0x20; ++c) kinds[c] = c == '\t' ? 0 : 1;
    kinds[0x7f] = 1;
    kinds[kC1Lead] = 2;
    return kinds;
}();

// c2 9b is a pair and gets escaped; c2 a9, a printable character, is not, nor is a c2 that ends
// the text.
bool is_c1_pair(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9f;
}

void append_hex(std::string &out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '\\';
    out += 'x';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

// The first byte at or after from that is escaped, or text.size().
std::size_t next_escaped(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const unsigned char kind = kKinds[static_cast<unsigned char>(text[i])];
        if (kind == 1 || (kind == 2 && is_c1_pair(text, i))) return i;
    }
    return text.size();
}

}  // namespace

void append_escaped(std::string &out, std::string_view text) {
    std::size_t done = 0;
    // For "a", ESC, "[2J" the first pass appends "a" and \x1b; the search then finds nothing more
    // and "[2J" is appended after the loop.
    for (std::size_t at = next_escaped(text, 0); at < text.size(); at = next_escaped(text, done)) {
        out.append(text.data() + done, at - done);
        const auto byte = static_cast<unsigned char>(text[at]);
        append_hex(out, byte);
        done = at + 1;
        // next_escaped stops at this byte only when a complete pair follows, so at + 1 is within
        // the text.
        if (byte == kC1Lead) {
            append_hex(out, static_cast<unsigned char>(text[at + 1]));
            ++done;
        }
    }
    out.append(text.data() + done, text.size() - done);
}

void write_escaped(std::FILE *stream, std::string_view text) {
    if (next_escaped(text, 0) == text.size()) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    static std::string shown;  // the tool prints on one thread
    shown.clear();
    append_escaped(shown, text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
}

}  // namespace tavikctl
