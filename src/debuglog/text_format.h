// The caller's text of a log line, expanded without the printf machinery for
// the conversions that log lines use.
#ifndef TAVIK_DEBUGLOG_TEXT_FORMAT_H
#define TAVIK_DEBUGLOG_TEXT_FORMAT_H

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavik::detail {

// The two digits of every byte value, high digit first: "000102...FEFF".
constexpr std::array<char, 512> hex_pairs(const char *digits) {
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 0xF];
    }
    return pairs;
}
constexpr std::array<char, 512> kLowerHexPairs = hex_pairs("0123456789abcdef");
constexpr std::array<char, 512> kUpperHexPairs = hex_pairs("0123456789ABCDEF");

// The eight hexadecimal digits of value, upper case, into out[0..7]: one
// table load and store for each byte, none waiting for another.
inline void put_hex8_upper(char *out, uint32_t value) {
    const char *pairs = kUpperHexPairs.data();
    std::memcpy(out + 0, pairs + 2 * (value >> 24), 2);
    std::memcpy(out + 2, pairs + 2 * (value >> 16 & 0xFF), 2);
    std::memcpy(out + 4, pairs + 2 * (value >> 8 & 0xFF), 2);
    std::memcpy(out + 6, pairs + 2 * (value & 0xFF), 2);
}

// Expands format with args into out, as vsnprintf would, when every
// conversion is one of %d %i %u %x %X %o %c %s %% with the flags '-' and '0',
// a decimal width and precision and the length modifiers hh h l ll j z t,
// and the text fits capacity - 2 bytes; then adds a line feed when format
// itself holds none. Returns the length written (no terminator), or -1 for
// anything else: the caller then expands it the general way, from a fresh
// copy of args, with capacity - 1 bytes of room.
int expand_line(char *out, std::size_t capacity, const char *format, va_list args);

}  // namespace tavik::detail

#endif
