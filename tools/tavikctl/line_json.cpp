// The keys stay few and flat, so that a collector's JSON parser (rsyslog's
// mmjsonparse, jq) takes them as they are. Only the texts that come from the
// file go through the JSON library; numbers and the prefix's fixed-shape
// fields cannot need escaping.
#include "line_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "logtime.h"

namespace tavikctl {
namespace {

using Json = nlohmann::json;

// Appends text as a JSON string; false when some byte was not UTF-8.
bool append_string(std::string &out, std::string_view text) {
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

void append_number(std::string &out, std::uint64_t n) {
    char digits[24];
    const int length =
        std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
    out.append(digits, static_cast<std::size_t>(length));
}

}  // namespace

std::string_view LocalTimeText::of(std::time_t t) {
    if (t != last_) {
        text_ = rfc3339(t);
        last_ = t;
    }
    return text_;
}

void append_json(std::string &out, const LineRecord &r) {
    static thread_local LocalTimeText clock;
    const auto text_or_null = [&](std::string_view text) {
        if (text.empty()) {
            out += "null";
            return;
        }
        out += '"';
        out += text;
        out += '"';
    };
    out += "{\"file\":";
    append_string(out, r.path);
    out += ",\"generation\":";
    append_number(out, static_cast<std::uint64_t>(r.generation));
    out += ",\"offset\":";
    append_number(out, r.offset);
    out += ",\"device\":";
    append_number(out, static_cast<std::uint64_t>(r.device));
    out += ",\"inode\":";
    append_number(out, static_cast<std::uint64_t>(r.inode));
    out += ",\"thread\":";
    text_or_null(r.thread);
    out += ",\"time\":";
    text_or_null(r.time_text);
    out += ",\"timestamp\":";
    text_or_null(r.time ? clock.of(*r.time) : std::string_view());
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
