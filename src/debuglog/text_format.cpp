#include "debuglog/text_format.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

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

class Output {
  public:
    Output(char *out, std::size_t capacity) : next_(out), end_(out + capacity), start_(out) {}

    bool room(std::size_t n) const { return n < static_cast<std::size_t>(end_ - next_); }
    // Callers check room() first.
    void put(const char *text, std::size_t n) {
        std::memcpy(next_, text, n);
        next_ += n;
    }
    void fill(char c, std::size_t n) {
        std::memset(next_, c, n);
        next_ += n;
    }
    int length() const { return static_cast<int>(next_ - start_); }

  private:
    char *next_;
    char *const end_;
    char *const start_;
};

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

bool read_length(const char *&p, Length *length) {
    switch (*p) {
        case 'h':
            ++p;
            *length = *p == 'h' ? (++p, Length::kChar) : Length::kShort;
            return true;
        case 'l':
            ++p;
            *length = *p == 'l' ? (++p, Length::kLongLong) : Length::kLong;
            return true;
        case 'j':
            ++p, *length = Length::kIntMax;
            return true;
        case 'z':
            ++p, *length = Length::kSize;
            return true;
        case 't':
            ++p, *length = Length::kPtrDiff;
            return true;
        default:
            return true;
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
            return static_cast<unsigned char>(va_arg(args, unsigned));
        case Length::kShort:
            return static_cast<unsigned short>(va_arg(args, unsigned));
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

bool put_integer(Output &out, const Conversion &c, unsigned long long value, bool negative,
                 unsigned base, bool upper) {
    const char *digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];  // 22 octal digits hold 64 bits
    std::size_t n = 0;
    if (value != 0 || c.precision != 0) {  // precision 0 writes no digit for 0
        do {
            digits[sizeof digits - ++n] = digitSet[value % base];
            value /= base;
        } while (value != 0);
    }
    const std::size_t precision = c.precision < 0 ? 1 : static_cast<std::size_t>(c.precision);
    const std::size_t zeros = precision > n ? precision - n : 0;
    const std::size_t body = (negative ? 1 : 0) + zeros + n;
    const std::size_t pad = c.width > body ? c.width - body : 0;
    if (!out.room(body + pad)) return false;
    // '0' pads between sign and digits, unless a precision or '-' is given.
    const bool zeroPad = c.zero && !c.left && c.precision < 0;
    if (!c.left && !zeroPad) out.fill(' ', pad);
    if (negative) out.put("-", 1);
    out.fill('0', zeros + (zeroPad ? pad : 0));
    out.put(digits + sizeof digits - n, n);
    if (c.left) out.fill(' ', pad);
    return true;
}

bool put_text(Output &out, const Conversion &c, const char *text, std::size_t n) {
    const std::size_t pad = c.width > n ? c.width - n : 0;
    if (!out.room(n + pad)) return false;
    if (!c.left) out.fill(' ', pad);
    out.put(text, n);
    if (c.left) out.fill(' ', pad);
    return true;
}

int expand(Output &text, std::size_t capacity, const char *format, va_list &args) {
    const char *p = format;
    for (;;) {
        const char *percent = std::strchr(p, '%');
        const std::size_t plain =
            percent != nullptr ? static_cast<std::size_t>(percent - p) : std::strlen(p);
        if (!text.room(plain)) return -1;
        text.put(p, plain);
        if (percent == nullptr) return text.length();
        p = percent + 1;

        if (*p == '%') {
            if (!text.room(1)) return -1;
            text.put("%", 1);
            ++p;
            continue;
        }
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
        if (!read_number(p, capacity, &c.width)) return -1;
        if (*p == '.') {
            ++p;
            std::size_t precision;
            if (!read_number(p, capacity, &precision)) return -1;
            c.precision = static_cast<long>(precision);
        }
        read_length(p, &c.length);

        bool ok;
        switch (*p++) {
            case 'd':
            case 'i': {
                bool negative;
                const unsigned long long v = signed_argument(c.length, args, &negative);
                ok = put_integer(text, c, v, negative, 10, false);
                break;
            }
            case 'u':
                ok = put_integer(text, c, unsigned_argument(c.length, args), false, 10, false);
                break;
            case 'x':
                ok = put_integer(text, c, unsigned_argument(c.length, args), false, 16, false);
                break;
            case 'X':
                ok = put_integer(text, c, unsigned_argument(c.length, args), false, 16, true);
                break;
            case 'o':
                ok = put_integer(text, c, unsigned_argument(c.length, args), false, 8, false);
                break;
            case 'c': {
                // Wide characters, and flags the C standard leaves open, go the general way.
                if (c.length != Length::kDefault || c.zero || c.precision >= 0) return -1;
                const char ch = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
                ok = put_text(text, c, &ch, 1);
                break;
            }
            case 's': {
                if (c.length != Length::kDefault || c.zero) return -1;
                const char *s = va_arg(args, const char *);
                if (s == nullptr) return -1;  // the general way writes its own text for it
                const std::size_t n = c.precision < 0
                                          ? std::strlen(s)
                                          : strnlen(s, static_cast<std::size_t>(c.precision));
                ok = put_text(text, c, s, n);
                break;
            }
            default:
                return -1;  // other conversions, flags, '*', positions
        }
        if (!ok) return -1;
    }
}

}  // namespace

int expand_common(char *out, std::size_t capacity, const char *format, va_list args) {
    Output text(out, capacity);
    va_list own;  // one of this function's own, to hand on by reference
    va_copy(own, args);
    const int length = expand(text, capacity, format, own);
    va_end(own);
    return length;
}

}  // namespace tavik::detail
