// Candidates come from the word's first and last bytes compared 16 places at
// a time (SSE2 where the processor has it: the 32-bit build may not assume
// it), then the bytes between are compared. A case-blind compare sets bit
// 0x20 of a byte whose word byte is a letter, which makes only the two cases
// of that letter equal to it.
#include "log/word_scan.h"

#include <algorithm>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavikctl {
namespace {

constexpr std::size_t kUnknown = static_cast<std::size_t>(-2);

bool is_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

#if defined(__i386__) || defined(__x86_64__)
// The places in [from, last] (last: the final place a word of `length` bytes
// can begin) where the first and last bytes match, 16 at a time; calls
// verify(place) for each until it returns true. Returns the place or npos,
// and in `done` the first place not looked at.
template <typename Verify>
__attribute__((target("sse2"))) std::size_t candidates_sse2(
    const char *text, std::size_t from, std::size_t last, std::size_t length, unsigned char first,
    unsigned char first_fold, unsigned char final_byte, unsigned char final_fold, Verify &&verify,
    std::size_t &done) {
    const __m128i f = _mm_set1_epi8(static_cast<char>(first)),
                  ff = _mm_set1_epi8(static_cast<char>(first_fold)),
                  l = _mm_set1_epi8(static_cast<char>(final_byte)),
                  lf = _mm_set1_epi8(static_cast<char>(final_fold));
    std::size_t i = from;
    for (; i + 15 <= last; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + length - 1));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpeq_epi8(_mm_or_si128(a, ff), f), _mm_cmpeq_epi8(_mm_or_si128(b, lf), l))));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (verify(at)) return at;
            mask &= mask - 1;
        }
    }
    done = i;
    return std::string_view::npos;
}

bool has_sse2() {
    static const bool sse2 = __builtin_cpu_supports("sse2");
    return sse2;
}
#endif

}  // namespace

WordScan::WordScan(const std::vector<std::string> &words, bool ignore_case)
    : ignore_case_(ignore_case), scans_blocks_(!words.empty()) {
    for (const std::string &w : words) {
        if (w.empty() || w.find('\n') != std::string::npos) scans_blocks_ = false;
        Word word;
        word.bytes = w;
        if (ignore_case)
            for (char &c : word.bytes) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
        const auto fold = [&](char c) {
            return static_cast<unsigned char>(
                ignore_case && is_letter(static_cast<unsigned char>(c)) ? 0x20 : 0);
        };
        word.first_fold = w.empty() ? 0 : fold(w.front());
        word.last_fold = w.empty() ? 0 : fold(w.back());
        words_.push_back(std::move(word));
    }
}

bool WordScan::same_at(const Word &word, const char *at) const {
    if (!ignore_case_) return std::memcmp(at, word.bytes.data(), word.bytes.size()) == 0;
    for (std::size_t i = 0; i < word.bytes.size(); ++i)
        if (lower(static_cast<unsigned char>(at[i])) != static_cast<unsigned char>(word.bytes[i]))
            return false;
    return true;
}

std::size_t WordScan::find(const Word &word, std::string_view text, std::size_t from) const {
    const std::size_t length = word.bytes.size();
    if (length == 0) return from <= text.size() ? from : std::string_view::npos;
    if (from > text.size() || text.size() - from < length) return std::string_view::npos;
    const std::size_t last = text.size() - length;  // the last place the word can begin
    const char *data = text.data();
    const auto first = static_cast<unsigned char>(word.bytes.front());
    std::size_t i = from;
#if defined(__i386__) || defined(__x86_64__)
    if (has_sse2()) {
        const std::size_t at = candidates_sse2(
            data, from, last, length, first, word.first_fold,
            static_cast<unsigned char>(word.bytes.back()), word.last_fold,
            [&](std::size_t place) { return same_at(word, data + place); }, i);
        if (at != std::string_view::npos) return at;
    }
#endif
    if (!ignore_case_ || word.first_fold == 0) {
        // memchr of the first byte, which is then itself in either mode.
        while (i <= last) {
            const void *hit = std::memchr(data + i, first, last - i + 1);
            if (hit == nullptr) return std::string_view::npos;
            i = static_cast<std::size_t>(static_cast<const char *>(hit) - data);
            if (same_at(word, data + i)) return i;
            ++i;
        }
        return std::string_view::npos;
    }
    for (; i <= last; ++i)
        if ((static_cast<unsigned char>(data[i]) | 0x20) == first && same_at(word, data + i))
            return i;
    return std::string_view::npos;
}

bool WordScan::holds(std::string_view text) const {
    if (words_.empty()) return true;
    return std::any_of(words_.begin(), words_.end(),
                       [&](const Word &w) { return find(w, text, 0) != std::string_view::npos; });
}

void WordScan::begin(std::string_view text) {
    text_ = text;
    found_.assign(words_.size(), kUnknown);
}

std::size_t WordScan::next(std::size_t from) {
    std::size_t best = std::string_view::npos;
    for (std::size_t k = 0; k < words_.size(); ++k) {
        std::size_t &found = found_[k];
        if (found == kUnknown || (found != std::string_view::npos && found < from))
            found = find(words_[k], text_, from);
        best = std::min(best, found);
    }
    return best;
}

}  // namespace tavikctl
