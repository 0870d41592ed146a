// The digits of the conversions that log lines use most and the copy of a
// short piece, shared by the source files that expand a line's text. Each gets copies of its own
// (anonymous namespace): the one built for SSE2 must never lend a function to
// the other.
#ifndef TAVIK_DEBUGLOG_TEXT_DIGITS_H
#define TAVIK_DEBUGLOG_TEXT_DIGITS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "debuglog/text_format.h"

namespace tavik::detail {
namespace {

// Digits, written from the end: decimal two at a time, hexadecimal a byte
// at a time.
// The two digits of every value below 100.
constexpr std::array<char, 200> kDecimalPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

constexpr uint32_t kPowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};

// The digit count from the bit length (1233 / 4096 is just over log10 2),
// set right by one comparison.
inline std::size_t decimal_length(uint32_t v) {
    const uint32_t nonZero = v | 1;
    const auto guess = static_cast<std::size_t>((32 - __builtin_clz(nonZero)) * 1233) >> 12;
    return guess + 1 - (nonZero < kPowersOfTen[guess]);
}

// The digits of v, two at a time from the table, ending just before end.
inline void put_decimal_digits(char *end, uint32_t v) {
    const char *pairs = kDecimalPairs.data();
    while (v >= 100) {
        const uint32_t rest = v / 100;
        end -= 2;
        std::memcpy(end, pairs + 2 * (v - rest * 100), 2);
        v = rest;
    }
    if (v >= 10)
        std::memcpy(end - 2, pairs + 2 * v, 2);
    else
        end[-1] = static_cast<char>('0' + v);
}

inline std::size_t hex_length(uint32_t v) {
    return static_cast<std::size_t>((32 - __builtin_clz(v | 1) + 3) / 4);
}

// The n hexadecimal digits of v, a byte at a time from pairs, into out.
inline void put_hex_digits(char *out, std::size_t n, uint32_t v, const char *pairs) {
    char *digit = out + n;
    for (; v > 0xF; v >>= 8) {
        digit -= 2;
        std::memcpy(digit, pairs + 2 * (v & 0xFF), 2);
    }
    if (digit != out) *--digit = pairs[2 * v + 1];
}

// The flag-free conversions that nearly every log line uses, in 32 bits,
// written straight into place once their length is known.

inline char *put_decimal(char *next, const char *last, uint32_t magnitude, bool negative) {
    if (magnitude < 10 && !negative) {  // counts and states: mostly one digit
        if (next == last) return nullptr;
        *next = static_cast<char>('0' + magnitude);
        return next + 1;
    }
    const std::size_t n = decimal_length(magnitude) + (negative ? 1 : 0);
    if (n > static_cast<std::size_t>(last - next)) return nullptr;
    *next = '-';  // overwritten by the first digit when not negative
    char *const end = next + n;
    put_decimal_digits(end, magnitude);
    return end;
}

inline char *put_hex(char *next, const char *last, uint32_t value, const char *pairs) {
    const std::size_t n = hex_length(value);
    if (n > static_cast<std::size_t>(last - next)) return nullptr;
    put_hex_digits(next, n, value, pairs);
    return next + n;
}

// Copies n bytes, n at most 16, in a few word moves that may overlap.
inline void copy_small(char *out, const char *source, std::size_t n) {
    if (n >= 8) {
        std::memcpy(out, source, 8);
        std::memcpy(out + n - 8, source + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, source, 4);
        std::memcpy(out + n - 4, source + n - 4, 4);
    } else if (n != 0) {
        out[0] = source[0];
        out[n / 2] = source[n / 2];
        out[n - 1] = source[n - 1];
    }
}

}  // namespace
}  // namespace tavik::detail

#endif
