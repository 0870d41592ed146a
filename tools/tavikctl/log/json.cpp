// The keys stay few and flat, so that a collector's JSON parser (rsyslog's
// mmjsonparse, jq) takes them as they are. Only the texts that come from the
// file go through the JSON library, and only when they hold a byte that JSON
// writes otherwise (most lines hold none: the library's escaping then costs
// four times all the rest); numbers and the prefix's fixed-shape fields cannot
// need escaping.
#include "log/json.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/identity.h"
#include "core/times.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavikctl {
namespace detail {

// Whether text is printable ASCII without '"' and '\\': a JSON string as it
// stands. A machine word at a time, or 16 bytes where the processor has SSE2
// (the 32-bit build may not assume it).
bool is_plain_words(std::string_view text) {
    using Word = std::size_t;
    constexpr Word kOnes = ~Word{0} / 0xFF, kHighs = kOnes * 0x80;
    const auto zero_byte = [](Word v) { return (v - kOnes) & ~v & kHighs; };
    std::size_t i = 0;
    for (; i + sizeof(Word) <= text.size(); i += sizeof(Word)) {
        Word v;
        std::memcpy(&v, text.data() + i, sizeof v);
        // Below 0x20, '"', '\\', or 0x80 and up.
        if ((((v - kOnes * 0x20) & ~v) | zero_byte(v ^ (kOnes * '"')) |
             zero_byte(v ^ (kOnes * '\\')) | v) &
            kHighs)
            return false;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return false;
    }
    return true;
}

#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("sse2"))) bool is_plain_sse2(std::string_view text) {
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\');
    std::size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + i));
        // As signed bytes, 0x80 and up are below 0x20 too.
        const __m128i bad =
            _mm_or_si128(_mm_cmplt_epi8(v, space),
                         _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (_mm_movemask_epi8(bad) != 0) return false;
    }
    return is_plain_words(text.substr(i));
}

bool is_plain(std::string_view text) {
    static const bool sse2 = __builtin_cpu_supports("sse2");
    return sse2 ? is_plain_sse2(text) : is_plain_words(text);
}
#else
bool is_plain(std::string_view text) {
    return is_plain_words(text);
}
#endif

}  // namespace detail

namespace {

using detail::is_plain;

using Json = nlohmann::json;

// Appends text as a JSON string; false when some byte was not UTF-8.
bool append_string(std::string &out, std::string_view text) {
    if (is_plain(text)) {
        out += '"';
        out += text;
        out += '"';
        return true;
    }
    // One JSON value reused for every line keeps its buffer.
    static thread_local Json value = std::string();
    value.get_ref<std::string &>().assign(text.data(), text.size());
    try {
        out += value.dump();
        return true;
    } catch (const Json::type_error &) {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return false;
    }
}

void append_number(std::string &out, std::uint64_t n) {
    char digits[24];
    // 64-bit division is slow on a 32-bit machine; most numbers fit in 32.
    char *end =
        n <= UINT32_MAX
            ? std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(n)).ptr
            : std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// What is the same for every line of a file, up to the offset's value; made
// again only when the file changes.
class FileHead {
  public:
    const std::string &of(const LineRecord &r) {
        if (r.path != path_ || r.generation != generation_ || r.device != device_ ||
            r.inode != inode_ || r.file_id != id_) {
            path_.assign(r.path.data(), r.path.size());
            generation_ = r.generation;
            device_ = r.device;
            inode_ = r.inode;
            id_.assign(r.file_id.data(), r.file_id.size());
            id_head_ = ",\"id\":\"";
            id_head_ += id_;
            id_head_ += '-';
            head_ = "{\"file\":";
            append_string(head_, r.path);
            head_ += ",\"generation\":";
            append_number(head_, static_cast<std::uint64_t>(r.generation));
            head_ += ",\"device\":";
            append_number(head_, static_cast<std::uint64_t>(r.device));
            head_ += ",\"inode\":";
            append_number(head_, static_cast<std::uint64_t>(r.inode));
            head_ += ",\"offset\":";
        }
        return head_;
    }
    // What follows the offset's value up to the offset again, in the id.
    const std::string &id_head() const { return id_head_; }

  private:
    std::string path_, head_, id_, id_head_;
    int generation_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace

void append_base64(std::string &out, std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
        const std::uint32_t n = (b(0) << 16) | (b(1) << 8) | b(2);
        for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(n >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
        out += '=';
    }
}

std::string_view LocalTimeText::of(std::time_t t, bool utc) {
    if (t == last_ && utc == utc_) return text_;
    // Later in the same minute: only the seconds change ("...Thh:mm:ss+hh:mm";
    // offsets change on a minute, as zones that are whole minutes off UTC do).
    constexpr std::size_t kSeconds = 17;
    if (utc == utc_ && last_ != -1 && t > last_ && t - last_ < 60 && text_.size() > kSeconds + 1) {
        const int second = (text_[kSeconds] - '0') * 10 + (text_[kSeconds + 1] - '0') +
                           static_cast<int>(t - last_);
        if (second < 60 && whole_minutes_) {
            text_[kSeconds] = static_cast<char>('0' + second / 10);
            text_[kSeconds + 1] = static_cast<char>('0' + second % 10);
            last_ = t;
            return text_;
        }
    }
    text_ = rfc3339(t, utc);
    std::tm fields{};
    whole_minutes_ = utc || (localtime_r(&t, &fields) != nullptr && fields.tm_gmtoff % 60 == 0);
    last_ = t;
    utc_ = utc;
    return text_;
}

void append_json(std::string &out, const LineRecord &r, bool utc) {
    static thread_local LocalTimeText clock;
    static thread_local FileHead head;
    const auto text_or_null = [&](std::string_view text) {
        if (text.empty()) {
            out += "null";
            return;
        }
        out += '"';
        out += text;
        out += '"';
    };
    static const std::string host = [] {
        std::string text = "\",\"host\":";
        append_string(text, host_name());
        if (!machine_id().empty()) text += ",\"machine\":\"" + machine_id() + '"';
        return text;
    }();
    out += head.of(r);
    append_number(out, r.offset);
    out += head.id_head();
    append_number(out, r.offset);
    out += host;
    out += ",\"thread\":";
    text_or_null(r.thread);
    out += ",\"time\":";
    text_or_null(r.time_text);
    out += ",\"timestamp\":";
    text_or_null(r.time ? clock.of(*r.time, utc) : std::string_view());
    out += ",\"prefix\":";
    out += r.prefixed ? "true" : "false";
    out += ",\"message\":";
    const std::string_view message = r.message();
    if (!append_string(out, message)) {
        out += ",\"message_base64\":\"";
        append_base64(out, message);
        out += '"';
    }
    out += "}\n";
}

}  // namespace tavikctl
