// TavikDebugPrint against the C library: a format of the conversions the line
// writer expands itself, with arguments of the types they take, must reach
// the log file exactly as vsnprintf writes it behind a well-formed prefix,
// with a line feed added only when the format holds none; and again the same
// when the same format comes a second time.
//
// Input, read byte by byte until it ends:
//   first byte      the SMAllocMem call of the line to refuse (0: none), % 4
//   '%' + 5 bytes   a conversion: flags (bit 0 '-', bit 1 '0', and three the
//                   writer hands on: bit 2 '+', bit 3 ' ', bit 4 '#'), width,
//                   precision (0: none, else the precision plus one), length
//                   modifier (% 8: none hh h l ll j z t), conversion
//                   (% 8: d i u x X o c s); then its argument: 8 bytes of an
//                   integer (little-endian) or, for %s, a text (see text())
//   '~' + 3 bytes   a run of one character, count in 2 bytes (to 8,191); a
//                   run of '%' is one of "%%"
//   any other byte  itself as format text ('\0' left out)
// A width or a count byte of 128 or more takes a second byte: 15 bits in all.
// Up to kMostArguments conversions; a '%' past them is the text "%%".
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>

#include "contract.h"
#include "fuzz_support.h"
#include "kro_sm_tavik.h"

namespace {

constexpr int kMostArguments = 4;
constexpr std::size_t kMostFormat = 16384;
constexpr std::size_t kMostRun = 8191;
using tavik_test::kPrefixLength;

class Reader {
  public:
    Reader(const uint8_t *data, std::size_t size) : next_(data), end_(data + size) {}
    bool empty() const { return next_ == end_; }
    uint8_t byte() { return next_ != end_ ? *next_++ : 0; }
    // One byte below 128, else 15 bits from two.
    std::size_t number() {
        const uint8_t first = byte();
        return first < 128 ? first : static_cast<std::size_t>((first - 128) << 8 | byte());
    }
    unsigned long long integer() {
        unsigned long long v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<unsigned long long>(byte()) << (8 * i);
        return v;
    }

  private:
    const uint8_t *next_;
    const uint8_t *end_;
};

// The argument types, one for each distinct C++ type a conversion takes.
enum class Kind : uint8_t { kInt, kUnsigned, kLong, kULong, kLongLong, kULongLong, kText };

template <typename T>
constexpr Kind kind_of() {
    if constexpr (std::is_same_v<T, int>) {
        return Kind::kInt;
    } else if constexpr (std::is_same_v<T, unsigned>) {
        return Kind::kUnsigned;
    } else if constexpr (std::is_same_v<T, long>) {
        return Kind::kLong;
    } else if constexpr (std::is_same_v<T, unsigned long>) {
        return Kind::kULong;
    } else if constexpr (std::is_same_v<T, long long>) {
        return Kind::kLongLong;
    } else {
        static_assert(std::is_same_v<T, unsigned long long>, "no such argument type");
        return Kind::kULongLong;
    }
}

// By length modifier (none hh h l ll j z t): what a signed and an unsigned
// conversion take. hh and h take the promoted type.
constexpr Kind kSignedKinds[8] = {Kind::kInt,
                                  Kind::kInt,
                                  Kind::kInt,
                                  Kind::kLong,
                                  Kind::kLongLong,
                                  kind_of<intmax_t>(),
                                  kind_of<std::make_signed_t<std::size_t>>(),
                                  kind_of<std::ptrdiff_t>()};
constexpr Kind kUnsignedKinds[8] = {
    Kind::kUnsigned,        Kind::kUnsigned,
    Kind::kUnsigned,        Kind::kULong,
    Kind::kULongLong,       kind_of<uintmax_t>(),
    kind_of<std::size_t>(), kind_of<std::make_unsigned_t<std::ptrdiff_t>>()};
constexpr const char *kLengths[8] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
constexpr char kConversions[] = "diuxXocs";

struct Argument {
    Kind kind = Kind::kInt;  // unused ones: int 0, which printf ignores
    unsigned long long value = 0;
    std::string text;
};

struct Plan {
    std::string format;
    Argument args[kMostArguments];
    int count = 0;
    int refuse = 0;
};

// A byte of text as it stands, but for the terminator, which would end it early.
char text_char(uint8_t b) {
    return static_cast<char>(b != 0 ? b : 'n');
}

// A text of up to 127 bytes from the input, or a run of one character.
std::string text(Reader &in) {
    const uint8_t first = in.byte();
    if (first < 128) {
        std::string s;
        for (uint8_t i = 0; i < first && !in.empty(); ++i) s += text_char(in.byte());
        return s;
    }
    const std::size_t count =
        ((static_cast<std::size_t>(first - 128) << 8) | in.byte()) % (kMostRun + 1);
    return std::string(count, text_char(in.byte()));
}

void add_conversion(Reader &in, Plan &plan) {
    const uint8_t flags = in.byte();
    const std::size_t width = in.number();
    const std::size_t precision = in.number();
    const uint8_t length = in.byte() % 8;
    const char conversion = kConversions[in.byte() % 8];
    const bool isText = conversion == 'c' || conversion == 's';
    std::string &f = plan.format;
    f += '%';
    if (flags & 1) f += '-';
    // '0' is defined for the integer conversions only, a precision not for %c.
    if ((flags & 2) && !isText) f += '0';
    // Sign flags for the signed conversions, '#' for those it is defined for.
    const bool isSigned = conversion == 'd' || conversion == 'i';
    if ((flags & 4) && isSigned) f += '+';
    if ((flags & 8) && isSigned) f += ' ';
    if ((flags & 16) && !isSigned && !isText && conversion != 'u') f += '#';
    if (width != 0) f += std::to_string(width);
    if (precision != 0 && conversion != 'c') f += "." + std::to_string(precision - 1);
    if (!isText) f += kLengths[length];  // %lc and %ls are wide: not these
    f += conversion;

    Argument &a = plan.args[plan.count++];
    if (conversion == 's') {
        a.kind = Kind::kText;
        a.text = text(in);
        return;
    }
    a.value = in.integer();
    if (conversion == 'c')
        a.kind = Kind::kInt;
    else
        a.kind = isSigned ? kSignedKinds[length] : kUnsignedKinds[length];
}

Plan read_plan(const uint8_t *data, std::size_t size) {
    Reader in(data, size);
    Plan plan;
    plan.refuse = in.byte() % 4;
    while (!in.empty() && plan.format.size() < kMostFormat) {
        const uint8_t b = in.byte();
        if (b == '%') {
            if (plan.count < kMostArguments)
                add_conversion(in, plan);
            else
                plan.format += "%%";
        } else if (b == '~') {
            const std::size_t count = in.number() % (kMostRun + 1);
            const char c = text_char(in.byte());
            if (c == '%') {
                for (std::size_t i = 0; i < count; ++i) plan.format += "%%";
            } else {
                plan.format.append(count, c);
            }
        } else if (b != 0) {
            plan.format += static_cast<char>(b);
        }
    }
    return plan;
}

std::string c_library_text(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    FUZZ_CHECK(n >= 0);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The calls below come in thousands of instances, one for each list of
// argument types: left out of the coverage, so that the fuzzer follows the
// line writer's branches rather than the instances.
#if defined(__clang__)
#define NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define NOT_COVERED
#endif

// One line through the log, twice, and what the C library makes of the same
// call.
template <typename... T>
NOT_COVERED std::string print_both(const Plan &plan, T... values) {
    // Twice: the second line is made from what the writer learned of the
    // format at the first.
    for (int i = 0; i < 2; ++i) {
        doubles::fail_alloc_call(plan.refuse);
        TavikDebugPrint(plan.format.c_str(), values...);
    }
    doubles::fail_alloc_call(0);
    return c_library_text(plan.format.c_str(), values...);
}

template <int I, typename... T>
NOT_COVERED std::string dispatch(const Plan &plan, T... values) {
    if constexpr (I == kMostArguments) {
        return print_both(plan, values...);
    } else {
        const Argument &a = plan.args[I];
        switch (a.kind) {
            case Kind::kInt:
                return dispatch<I + 1>(plan, values..., static_cast<int>(a.value));
            case Kind::kUnsigned:
                return dispatch<I + 1>(plan, values..., static_cast<unsigned>(a.value));
            case Kind::kLong:
                return dispatch<I + 1>(plan, values..., static_cast<long>(a.value));
            case Kind::kULong:
                return dispatch<I + 1>(plan, values..., static_cast<unsigned long>(a.value));
            case Kind::kLongLong:
                return dispatch<I + 1>(plan, values..., static_cast<long long>(a.value));
            case Kind::kULongLong:
                return dispatch<I + 1>(plan, values..., a.value);
            case Kind::kText:
                return dispatch<I + 1>(plan, values..., a.text.c_str());
        }
        return {};
    }
}

// "(T:XXXXXXXX)[99-99 99:99:99:000] ": X a hexadecimal digit, 9 a decimal.
bool well_formed_prefix(const std::string &line) {
    static constexpr char kShape[] = "(T:XXXXXXXX)[99-99 99:99:99:000] ";
    if (line.size() < kPrefixLength) return false;
    for (std::size_t i = 0; i < kPrefixLength; ++i) {
        const char shape = kShape[i], c = line[i];
        const bool ok = shape == 'X'   ? std::strchr("0123456789ABCDEF", c) != nullptr
                        : shape == '9' ? c >= '0' && c <= '9'
                                       : c == shape;
        if (!ok) return false;
    }
    return true;
}

std::string shown(const std::string &text) {
    std::string out;
    for (const char c : text.substr(0, 200)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        }
    }
    return text.size() > 200 ? out + "... (" + std::to_string(text.size()) + " bytes)" : out;
}

void report_difference(const Plan &plan, const std::string &expected, const std::string &got) {
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    static constexpr const char *kKindNames[] = {
        "int", "unsigned", "long", "unsigned long", "long long", "unsigned long long", "text"};
    std::fprintf(stderr, "format:   \"%s\"\n", shown(plan.format).c_str());
    for (int i = 0; i < plan.count; ++i) {
        const Argument &a = plan.args[i];
        const char *kind = kKindNames[static_cast<int>(a.kind)];
        if (a.kind == Kind::kText)
            std::fprintf(stderr, "argument %d: %s \"%s\"\n", i + 1, kind, shown(a.text).c_str());
        else
            std::fprintf(stderr, "argument %d: %s cut from 0x%llX\n", i + 1, kind, a.value);
    }
    std::fprintf(stderr, "expected: %zu bytes, got %zu; first difference at %zu\n", expected.size(),
                 got.size(), at);
    const std::size_t from = at > 40 ? at - 40 : 0;
    std::fprintf(stderr, "expected from %zu: \"%s\"\ngot from %zu:      \"%s\"\n", from,
                 shown(expected.substr(from)).c_str(), from,
                 got.size() > from ? shown(got.substr(from)).c_str() : "");
}

// The texts of the lines of file, their prefixes left out: each line of the
// same length as the first.
std::string line_texts(const std::string &file) {
    const std::size_t half = file.size() / 2;
    if (half < kPrefixLength) return file;
    return file.substr(kPrefixLength, half - kPrefixLength) +
           file.substr(std::min(file.size(), half + kPrefixLength));
}

const std::string &log_file() {
    static const std::string *path = [] {
        TavikDebugInit(fuzz::scratch().path().c_str());
        FUZZ_CHECK(BigBuf != nullptr);
        return new std::string(fuzz::scratch().path() + "/" + tavik_test::kLogFileName);
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::begin_input();
    const Plan plan = read_plan(data, size);
    const std::string &path = log_file();
    // A context of its own for each input, which starts without what the
    // writer learned of earlier formats: the first line makes the format's
    // plan, the second uses it.
    TavikDebugExit();
    TavikDebugInit(fuzz::scratch().path().c_str());
    FUZZ_CHECK(BigBuf != nullptr);

    // A fresh file each time: ext4 writes a file emptied by O_TRUNC through
    // to the disk at its close, which would cost a few milliseconds a run.
    unlink(path.c_str());
    TavikDebugToggle();
    FUZZ_CHECK(TavikGetDebugState() == 1);
    const std::size_t blocksBefore = doubles::blocks_outstanding();
    std::string expected = dispatch<0>(plan);
    FUZZ_CHECK(doubles::blocks_outstanding() == blocksBefore);
    TavikDebugToggle();
    FUZZ_CHECK(TavikGetDebugState() == 0);

    if (plan.format.find('\n') == std::string::npos) expected += '\n';
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t line = kPrefixLength + expected.size();
    const std::string second = file.size() > line ? file.substr(line) : std::string();
    const bool same = file.size() == 2 * line && well_formed_prefix(file) &&
                      file.compare(kPrefixLength, expected.size(), expected) == 0 &&
                      well_formed_prefix(second) &&
                      second.compare(kPrefixLength, std::string::npos, expected) == 0;
    if (!same) report_difference(plan, expected + expected, line_texts(file));
    FUZZ_CHECK(same);
    return 0;
}
