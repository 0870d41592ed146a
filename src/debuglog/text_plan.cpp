// Plans of the formats that a program logs again and again: where each run
// of plain text ends and which conversion follows, made once for a format's
// address and used for as long as the text there stays the same. A line
// then only compares the format with the plan's copy of it, sixteen bytes at
// a time, and copies the runs from that copy. Built with SSE2 (on i386 by a
// compile option of this file alone) and called only where the processor
// has it.
#include "debuglog/text_plan.h"

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "debuglog/text_digits.h"
#include "debuglog/text_format.h"

namespace tavik::detail {
namespace {

constexpr std::size_t kMostPlanned = 112;  // bytes of a format, its terminator included
constexpr std::size_t kMostChunks = (kMostPlanned + 15) / 16 + 1;
constexpr std::size_t kMostPieces = 12;
constexpr unsigned kPlanSlots = 16;

// What follows a run of plain text.
enum class Next : uint8_t {
    kEnd,
    kNothing,
    kUnsigned,
    kSigned,
    kString,
    kLowerHex,
    kUpperHex,
    kChar
};

struct Piece {
    uint8_t at;      // where the run starts in the format
    uint8_t length;  // its bytes
    Next next;
    uint16_t most;  // the most bytes that the rest of the line after a %s may take
};

// The most bytes a conversion of a plan writes, %s aside.
constexpr std::size_t most_of(Next next) {
    switch (next) {
        case Next::kUnsigned:
            return 10;
        case Next::kSigned:
            return 11;
        case Next::kLowerHex:
        case Next::kUpperHex:
            return 8;
        case Next::kChar:
        case Next::kEnd:  // the line feed
            return 1;
        default:
            return 0;
    }
}

// Written once, by the thread that takes the slot, and published by its
// state; never changed after.
struct Plan {
    const char *format;
    const char *runs;             // the copy of the format in text
    uint8_t chunks;               // the aligned sixteen-byte chunks the format touches
    bool lineFeed;                // the format holds one
    uint16_t most;                // the most bytes the line may take, its %s texts aside
    uint16_t valid[kMostChunks];  // the bytes of each chunk that belong to the format
    Piece pieces[kMostPieces];
    // The format's bytes at the offset the format has within its chunk; the
    // rest zero, room for a sixteen-byte copy from any run.
    alignas(16) char text[kMostChunks * 16 + 16];
};

enum SlotState : int { kFree, kMaking, kReady, kNoPlan };

struct Slot {
    int state;  // SlotState, accessed atomically
    Plan plan;
};
Slot g_slots[kPlanSlots];

unsigned slot_of(const char *format) {
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(format));
    return (address >> 2) * 2654435761U >> 28;  // Fibonacci hashing to 16 slots
}

// The loads are aligned, so they never reach into a page the format does not
// touch; the bytes they read past its end are masked out. The sanitizers
// would count them as read all the same.
#define TAVIK_WHOLE_CHUNKS __attribute__((no_sanitize_address, no_sanitize_thread))

TAVIK_WHOLE_CHUNKS inline __m128i chunk_at(const char *aligned) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(aligned));
}

// True when the text at format is still the plan's. A chunk is read only
// when the one before matched, so that the format still goes on into it.
TAVIK_WHOLE_CHUNKS bool still_holds(const Plan &plan, const char *format) {
    const char *base = format - (reinterpret_cast<uintptr_t>(format) & 15);
    for (unsigned k = 0; k < plan.chunks; ++k) {
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(chunk_at(base + 16 * k), chunk_at(plan.text + 16 * k))));
        if ((same & plan.valid[k]) != plan.valid[k]) return false;
    }
    return true;
}

// The length of s, its terminator found sixteen bytes at a time.
TAVIK_WHOLE_CHUNKS std::size_t string_length(const char *s) {
    const auto offset = static_cast<unsigned>(reinterpret_cast<uintptr_t>(s) & 15);
    const char *base = s - offset;
    const __m128i zero = _mm_setzero_si128();
    unsigned ends =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk_at(base), zero))) >> offset;
    if (ends != 0) return __builtin_ctz(ends);
    for (;;) {
        base += 16;
        ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk_at(base), zero)));
        if (ends != 0) return static_cast<std::size_t>(base - s) + __builtin_ctz(ends);
    }
}

// Copies a run of the plan's text, sixteen bytes at a time: up to 15 bytes
// past its end are written too, and overwritten by what follows. The last
// two bytes of out are kept for the line feed and to spare; the plan's room
// test keeps sixteen more.
inline void copy_blocks(char *out, const char *source, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + i)));
}

Next conversion_of(char c) {
    switch (c) {
        case 'u':
            return Next::kUnsigned;
        case 'd':
        case 'i':
            return Next::kSigned;
        case 's':
            return Next::kString;
        case 'x':
            return Next::kLowerHex;
        case 'X':
            return Next::kUpperHex;
        case 'c':
            return Next::kChar;
        default:
            return Next::kEnd;  // none that a plan holds
    }
}

// The plan of the format copied into plan.text at offset; false when the
// format has a conversion with flags, a width or a length, or too many.
bool make_plan(Plan &plan, std::size_t offset, std::size_t size) {
    const char *f = plan.text + offset;
    const std::size_t length = size - 1;
    std::size_t at = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (f[i] != '%') continue;
        if (n == kMostPieces - 1) return false;
        if (f[i + 1] == '%') {  // the run takes the first '%' and skips the second
            plan.pieces[n++] = {static_cast<uint8_t>(at), static_cast<uint8_t>(i + 1 - at),
                                Next::kNothing, 0};
        } else {
            const Next next = conversion_of(f[i + 1]);
            if (next == Next::kEnd) return false;
            plan.pieces[n++] = {static_cast<uint8_t>(at), static_cast<uint8_t>(i - at), next, 0};
        }
        at = i + 2;
        ++i;
    }
    plan.pieces[n] = {static_cast<uint8_t>(at), static_cast<uint8_t>(length - at), Next::kEnd, 0};
    plan.lineFeed = std::memchr(f, '\n', length) != nullptr;
    // From the end: what the pieces after each one may write, with room for
    // the last sixteen-byte copy.
    std::size_t most = 16;
    for (std::size_t i = n + 1; i-- > 0;) {
        plan.pieces[i].most = static_cast<uint16_t>(most);
        most += plan.pieces[i].length + most_of(plan.pieces[i].next);
    }
    plan.most = static_cast<uint16_t>(most);
    const std::size_t end = offset + size;
    plan.chunks = static_cast<uint8_t>((end + 15) / 16);
    for (unsigned k = 0; k < plan.chunks; ++k) {
        unsigned valid = 0xFFFF;
        if (k == 0) valid &= 0xFFFFU << offset;
        if (k + 1 == plan.chunks && end % 16 != 0) valid &= (1U << (end % 16)) - 1;
        plan.valid[k] = static_cast<uint16_t>(valid);
    }
    return true;
}

// Takes the free slot for format and plans it; one thread at a time does.
void plan_format(Slot &slot, const char *format) {
    int expected = kFree;
    if (!__atomic_compare_exchange_n(&slot.state, &expected, kMaking, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED))
        return;
    Plan &plan = slot.plan;
    const std::size_t offset = reinterpret_cast<uintptr_t>(format) & 15;
    const std::size_t size = strnlen(format, kMostPlanned) + 1;
    // The plan is made from its own copy: a format that changes meanwhile
    // leaves a plan that only fails to match.
    bool planned = false;
    if (size <= kMostPlanned) {
        std::memset(plan.text, 0, sizeof plan.text);
        std::memcpy(plan.text + offset, format, size);
        plan.runs = plan.text + offset;
        planned = make_plan(plan, offset, strnlen(plan.runs, size - 1) + 1);
    }
    plan.format = format;
    __atomic_store_n(&slot.state, planned ? kReady : kNoPlan, __ATOMIC_RELEASE);
}

// The digits of v, known to fit.
// The digits of every value below 1000, first digit first, and their count
// in the last byte: counts, states and object numbers in one load.
constexpr std::array<uint32_t, 1000> kSmallNumbers = [] {
    std::array<uint32_t, 1000> numbers{};
    for (uint32_t v = 0; v < 1000; ++v) {
        const uint32_t n = v >= 100 ? 3 : v >= 10 ? 2 : 1;
        uint32_t digits = 0;
        for (uint32_t i = 0, rest = v; i < n; ++i, rest /= 10)
            digits |= ('0' + rest % 10) << (8 * (n - 1 - i));
        numbers[v] = digits | n << 24;
    }
    return numbers;
}();

inline char *put_unsigned(char *next, uint32_t v) {
    if (v < 1000) {
        const uint32_t digits = kSmallNumbers[v];
        std::memcpy(next, &digits, 4);  // the count lands past the digits
        return next + (digits >> 24);
    }
    char *const end = next + decimal_length(v);
    put_decimal_digits(end, v);
    return end;
}

// The conversions other than %u and %s, known to fit.
__attribute__((noinline)) char *put_rare(char *next, Next what, va_list &args) {
    switch (what) {
        case Next::kSigned: {
            const int v = va_arg(args, int);
            if (v < 0) *next++ = '-';
            // Negated in unsigned arithmetic, so that the most negative value works.
            return put_unsigned(next,
                                v < 0 ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
        }
        case Next::kLowerHex:
        case Next::kUpperHex: {
            const auto v = va_arg(args, unsigned);
            const std::size_t n = hex_length(v);
            put_hex_digits(next, n, v,
                           what == Next::kLowerHex ? kLowerHexPairs.data() : kUpperHexPairs.data());
            return next + n;
        }
        case Next::kChar:
            *next = static_cast<char>(va_arg(args, int));
            return next + 1;
        default:  // kNothing
            return next;
    }
}

// The room is tested once for the whole line, and again after each %s.
inline __attribute__((always_inline)) int expand_by(const Plan &plan, char *out, const char *last,
                                                    va_list &args) {
    if (plan.most > static_cast<std::size_t>(last - out)) return -1;  // near the end
    const char *text = plan.runs;
    char *next = out;
    for (const Piece *piece = plan.pieces;; ++piece) {
        const std::size_t run = piece->length;
        const char *from = text + piece->at;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(next),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
        if (__builtin_expect(run > 16, 0)) copy_blocks(next + 16, from + 16, run - 16);
        next += run;
        const Next what = piece->next;
        if (what == Next::kUnsigned) {
            next = put_unsigned(next, va_arg(args, unsigned));
        } else if (what == Next::kString) {
            const char *s = va_arg(args, const char *);
            if (s == nullptr) return -1;  // the general way writes its own text for it
            const std::size_t n = string_length(s);
            if (n + piece->most > static_cast<std::size_t>(last - next)) return -1;
            if (n <= 16)
                copy_small(next, s, n);
            else
                std::memcpy(next, s, n);
            next += n;
        } else if (what == Next::kEnd) {
            if (!plan.lineFeed) *next++ = '\n';
            return static_cast<int>(next - out);
        } else {
            next = put_rare(next, what, args);
        }
    }
}

}  // namespace

int expand_line_planned(char *out, std::size_t capacity, const char *format, va_list args) {
    Slot &slot = g_slots[slot_of(format)];
    const int state = __atomic_load_n(&slot.state, __ATOMIC_ACQUIRE);
    if (state == kReady && slot.plan.format == format && still_holds(slot.plan, format)) {
        va_list own;  // one of this function's own, to hand on by reference
        va_copy(own, args);
        const int length = expand_by(slot.plan, out, out + capacity - 2, own);
        va_end(own);
        return length;
    }
    if (state == kFree) plan_format(slot, format);
    return expand_line(out, capacity, format, args);
}

void forget_plans() {
    for (Slot &slot : g_slots) __atomic_store_n(&slot.state, kFree, __ATOMIC_RELEASE);
}

}  // namespace tavik::detail
