// The general expansion of a log line's text: each conversion read and
// written here, without the printf machinery; and, where the processor may
// lack SSE2, the one test of it that decides whether text_plan.cpp runs.
#include "debuglog/text_format.h"

#if !defined(__SSE2__)
#include <cpuid.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "debuglog/text_digits.h"
#include "debuglog/text_plan.h"

namespace tavik::detail {
namespace {

enum class Length { kDefault, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrDiff };

struct Conversion {
    bool left = false;
    bool zero = false;
    std::size_t width = 0;
    long precision = -1;  // -1: none given
    Length length = Length::kDefault;
};

char *fill(char *next, char c, std::size_t n) {
    std::memset(next, c, n);
    return next + n;
}

// A decimal field of the format; false when it is too large to be of use.
bool read_number(const char *&p, std::size_t limit, std::size_t *value) {
    std::size_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<std::size_t>(*p++ - '0');
        if (n > limit) return false;
    }
    *value = n;
    return true;
}

Length read_length(const char *&p) {
    switch (*p) {
        case 'h':
            return *++p == 'h' ? (++p, Length::kChar) : Length::kShort;
        case 'l':
            return *++p == 'l' ? (++p, Length::kLongLong) : Length::kLong;
        case 'j':
            return ++p, Length::kIntMax;
        case 'z':
            return ++p, Length::kSize;
        case 't':
            return ++p, Length::kPtrDiff;
        default:
            return Length::kDefault;
    }
}

// The argument of a signed conversion, as sign and magnitude.
unsigned long long signed_argument(Length length, va_list &args, bool *negative) {
    long long v;
    switch (length) {
        case Length::kChar:
            v = static_cast<signed char>(va_arg(args, int));
            break;
        case Length::kShort:
            v = static_cast<short>(va_arg(args, int));
            break;
        case Length::kLong:
            v = va_arg(args, long);
            break;
        case Length::kLongLong:
            v = va_arg(args, long long);
            break;
        case Length::kIntMax:
            v = va_arg(args, intmax_t);
            break;
        case Length::kSize:
            v = va_arg(args, std::make_signed_t<std::size_t>);
            break;
        case Length::kPtrDiff:
            v = va_arg(args, std::ptrdiff_t);
            break;
        default:
            v = va_arg(args, int);
            break;
    }
    *negative = v < 0;
    // Negated in unsigned arithmetic, so that the most negative value works.
    return v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
}

unsigned long long unsigned_argument(Length length, va_list &args) {
    switch (length) {
        case Length::kChar:
            return static_cast<unsigned char>(va_arg(args, int));
        case Length::kShort:
            return static_cast<unsigned short>(va_arg(args, int));
        case Length::kLong:
            return va_arg(args, unsigned long);
        case Length::kLongLong:
            return va_arg(args, unsigned long long);
        case Length::kIntMax:
            return va_arg(args, uintmax_t);
        case Length::kSize:
            return va_arg(args, std::size_t);
        case Length::kPtrDiff:
            return static_cast<std::make_unsigned_t<std::ptrdiff_t>>(va_arg(args, std::ptrdiff_t));
        default:
            return va_arg(args, unsigned);
    }
}

// The writers take the next free byte and the end of the room and return the
// new next free byte, or null when the piece does not fit with a byte to spare.
char *put_integer(char *next, const char *end, const Conversion &c, unsigned long long value,
                  bool negative, unsigned base, bool upper) {
    const char *digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];  // 22 octal digits hold 64 bits
    char *first = digits + sizeof digits;
    if (value != 0 || c.precision != 0) {  // precision 0 writes no digit for 0
        // 32-bit steps where they suffice: 64-bit division is a call on i386.
        while (value > UINT32_MAX) {
            *--first = digitSet[value % base];
            value /= base;
        }
        const auto small = static_cast<uint32_t>(value);
        if (base == 10) {
            put_decimal_digits(first, small);
            first -= decimal_length(small);
        } else if (base == 16) {
            const std::size_t n = hex_length(small);
            first -= n;
            put_hex_digits(first, n, small, upper ? kUpperHexPairs.data() : kLowerHexPairs.data());
        } else {
            for (auto rest = small;; rest /= base) {
                *--first = digitSet[rest % base];
                if (rest < base) break;
            }
        }
    }
    const auto n = static_cast<std::size_t>(digits + sizeof digits - first);
    const std::size_t precision = c.precision < 0 ? 1 : static_cast<std::size_t>(c.precision);
    const std::size_t zeros = precision > n ? precision - n : 0;
    const std::size_t body = (negative ? 1 : 0) + zeros + n;
    const std::size_t pad = c.width > body ? c.width - body : 0;
    if (body + pad >= static_cast<std::size_t>(end - next)) return nullptr;
    // '0' pads between sign and digits, unless a precision or '-' is given.
    const bool zeroPad = c.zero && !c.left && c.precision < 0;
    if (!c.left && !zeroPad) next = fill(next, ' ', pad);
    if (negative) *next++ = '-';
    next = fill(next, '0', zeros + (zeroPad ? pad : 0));
    std::memcpy(next, first, n);
    next += n;
    if (c.left) next = fill(next, ' ', pad);
    return next;
}

char *put_text(char *next, const char *end, const Conversion &c, const char *text, std::size_t n) {
    const std::size_t pad = c.width > n ? c.width - n : 0;
    if (n + pad >= static_cast<std::size_t>(end - next)) return nullptr;
    if (!c.left) next = fill(next, ' ', pad);
    std::memcpy(next, text, n);
    next += n;
    if (c.left) next = fill(next, ' ', pad);
    return next;
}

// One conversion, p just past its '%'; null when it is not one of ours.
// Out of line: the common conversions and the plain text keep the registers.
__attribute__((noinline)) char *convert(char *next, const char *end, const char *&p,
                                        va_list &args) {
    Conversion c;
    for (;; ++p) {
        if (*p == '-') {
            c.left = true;
        } else if (*p == '0') {
            c.zero = true;
        } else {
            break;
        }
    }
    const auto room = static_cast<std::size_t>(end - next);
    if (!read_number(p, room, &c.width)) return nullptr;
    if (*p == '.') {
        std::size_t precision;
        if (!read_number(++p, room, &precision)) return nullptr;
        c.precision = static_cast<long>(precision);
    }
    c.length = read_length(p);

    switch (*p++) {
        case 'd':
        case 'i': {
            bool negative;
            const unsigned long long v = signed_argument(c.length, args, &negative);
            return put_integer(next, end, c, v, negative, 10, false);
        }
        case 'u':
            return put_integer(next, end, c, unsigned_argument(c.length, args), false, 10, false);
        case 'x':
            return put_integer(next, end, c, unsigned_argument(c.length, args), false, 16, false);
        case 'X':
            return put_integer(next, end, c, unsigned_argument(c.length, args), false, 16, true);
        case 'o':
            return put_integer(next, end, c, unsigned_argument(c.length, args), false, 8, false);
        case 'c': {
            // Wide characters, and flags the C standard leaves open, go the general way.
            if (c.length != Length::kDefault || c.zero || c.precision >= 0) return nullptr;
            const char ch = static_cast<char>(va_arg(args, int));
            return put_text(next, end, c, &ch, 1);
        }
        case 's': {
            if (c.length != Length::kDefault || c.zero) return nullptr;
            const char *s = va_arg(args, const char *);
            if (s == nullptr) return nullptr;  // the general way writes its own text for it
            const std::size_t n = c.precision < 0
                                      ? std::strlen(s)
                                      : strnlen(s, static_cast<std::size_t>(c.precision));
            return put_text(next, end, c, s, n);
        }
        default:
            return nullptr;  // other conversions and flags, '*', positions, "%5%"
    }
}

// The runs of text in a log line are mostly a few words, too short for a
// call into the C library to pay: the first bytes of a run are searched and
// copied inline, and only a longer run goes to its string functions.
constexpr std::size_t kInlineBytes = 16;
constexpr std::size_t kNoRoom = SIZE_MAX;

// Looks for the first byte for which stops() holds among the first
// kInlineBytes of source. One found within room: copies the bytes before it
// and returns their count. None: copies kInlineBytes and returns that, if
// room allows. kNoRoom when it does not.
template <typename Stops>
inline std::size_t copy_short_run(char *out, const char *source, std::size_t room, Stops stops) {
    std::size_t n = 0;
#pragma GCC unroll 16
    for (; n < kInlineBytes; ++n)
        if (stops(static_cast<unsigned char>(source[n]))) break;
    if (n > room) return kNoRoom;
    if (n == kInlineBytes)
        std::memcpy(out, source, kInlineBytes);
    else
        copy_small(out, source, n);
    return n;
}

// The bytes that end a run of plain text in a format: the terminator, '%'
// and the line feed.
constexpr std::array<bool, 256> kEndsPlain = [] {
    std::array<bool, 256> ends{};
    ends['\0'] = ends['%'] = ends['\n'] = true;
    return ends;
}();

// A run of plain text, as copy_short_run; a long one to its end.
std::size_t copy_plain(char *out, const char *source, std::size_t room) {
    const bool *endsPlain = kEndsPlain.data();
    const std::size_t n =
        copy_short_run(out, source, room, [endsPlain](unsigned char c) { return endsPlain[c]; });
    if (n != kInlineBytes) return n;
    const char *rest = source + n;
    const char *end = strchrnul(rest, '%');
    if (const void *lineFeed = std::memchr(rest, '\n', static_cast<std::size_t>(end - rest)))
        end = static_cast<const char *>(lineFeed);
    const auto length = static_cast<std::size_t>(end - source);
    if (length > room) return kNoRoom;
    std::memcpy(out + n, rest, length - n);
    return length;
}

char *put_string(char *next, const char *last, const char *s) {
    if (s == nullptr) return nullptr;  // the general way writes its own text for it
    const auto room = static_cast<std::size_t>(last - next);
    std::size_t n = copy_short_run(next, s, room, [](unsigned char c) { return c == 0; });
    if (n == kInlineBytes) {
        n += std::strlen(s + n);
        if (n > room) return nullptr;
        std::memcpy(next + kInlineBytes, s + kInlineBytes, n - kInlineBytes);
    }
    return n == kNoRoom ? nullptr : next + n;
}

// last is the byte to spare: the text must end before it.
int expand(char *out, const char *last, const char *format, va_list &args, bool *lineFeed) {
    char *next = out;
    const char *p = format;
    bool sawLineFeed = false;
    for (;;) {
        const std::size_t run = copy_plain(next, p, static_cast<std::size_t>(last - next));
        if (run == kNoRoom) return -1;
        next += run;
        p += run;
        if (*p == '\0') {
            *lineFeed = sawLineFeed;
            return static_cast<int>(next - out);
        }
        if (next == last) return -1;  // at the byte to spare, vsnprintf decides what fits
        if (*p == '\n') {
            sawLineFeed = true;
            *next++ = *p++;
            continue;
        }
        // The conversions of nearly every line tested first, the rest by table.
        const char conversion = p[1];
        p += 2;
        if (conversion == 'u') {
            next = put_decimal(next, last, va_arg(args, unsigned), false);
        } else if (conversion == 's') {
            next = put_string(next, last, va_arg(args, const char *));
        } else if (conversion == 'd' || conversion == 'i') {
            const int v = va_arg(args, int);
            // Negated in unsigned arithmetic, so that the most negative value works.
            const auto magnitude = v < 0 ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            next = put_decimal(next, last, magnitude, v < 0);
        } else {
            switch (conversion) {
                case 'x':
                    next = put_hex(next, last, va_arg(args, unsigned), kLowerHexPairs.data());
                    break;
                case 'X':
                    next = put_hex(next, last, va_arg(args, unsigned), kUpperHexPairs.data());
                    break;
                case 'c':
                    *next++ = static_cast<char>(va_arg(args, int));
                    break;
                case '%':
                    *next++ = '%';
                    break;
                default: {
                    const char *rest = p - 1;  // p itself stays out of memory
                    next = convert(next, last + 1, rest, args);
                    p = rest;
                    break;
                }
            }
        }
        if (next == nullptr) return -1;
    }
}

}  // namespace

#if !defined(__SSE2__)
bool g_plansUsable = false;

namespace {
// Asked once, as the library loads.
__attribute__((constructor)) void ask_for_sse2() {
    unsigned a, b, c, d;
    g_plansUsable = __get_cpuid(1, &a, &b, &c, &d) != 0 && (d & bit_SSE2) != 0;
}
}  // namespace
#endif

int expand_line(char *out, std::size_t capacity, const char *format, va_list args) {
    va_list own;  // one of this function's own, to hand on by reference
    va_copy(own, args);
    bool lineFeedInFormat;
    // The text ends before the last two bytes: one for the line feed, one to
    // spare, as vsnprintf keeps one for its terminator.
    int length = expand(out, out + capacity - 2, format, own, &lineFeedInFormat);
    va_end(own);
    if (length >= 0 && !lineFeedInFormat) out[length++] = '\n';
    return length;
}

}  // namespace tavik::detail
