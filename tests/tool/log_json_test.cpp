// Each line comes out as one JSON object that parses back to what it held.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/identity.h"
#include "log/json.h"

namespace tavikctl {
namespace {

using Json = nlohmann::json;

Json encoded(const LineRecord &record) {
    std::string out;
    append_json(out, record);
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line each";
    return Json::parse(out);  // strict: throws on text that is not UTF-8
}

std::string from_base64(const std::string &text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(digits.find(c));
        if ((held += 6) >= 8) bytes += static_cast<char>((bits >> (held -= 8)) & 0xFF);
    }
    return bytes;
}

class ZoneTest : public ::testing::Test {
  protected:
    void use_zone(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

TEST_F(ZoneTest, PrefixedLineKeepsEveryField) {
    use_zone("UTC0");
    const std::string line = "(T:B7D1A6C0)[03-05 14:07:09:000] GetObjectList: status 0";
    LineRecord r;
    r.path = "/var/log/tavik/zalmsnmp.log.3";
    r.generation = 3;
    r.offset = 4'294'967'301ULL;  // past 32 bits
    r.device = 2049;
    r.inode = 77;
    r.text = line;
    r.prefixed = true;
    r.thread = "B7D1A6C0";
    r.time_text = "03-05 14:07:09";
    r.time = 1772719629;
    const Json j = encoded(r);
    EXPECT_EQ(j["file"], "/var/log/tavik/zalmsnmp.log.3");
    EXPECT_EQ(j["generation"], 3);
    EXPECT_EQ(j["offset"], 4'294'967'301ULL);
    EXPECT_EQ(j["device"], 2049);
    EXPECT_EQ(j["inode"], 77);
    EXPECT_EQ(j["thread"], "B7D1A6C0");
    EXPECT_EQ(j["time"], "03-05 14:07:09");
    EXPECT_EQ(j["timestamp"], "2026-03-05T14:07:09+00:00");
    EXPECT_EQ(j["prefix"], true);
    EXPECT_EQ(j["message"], "GetObjectList: status 0");
    EXPECT_FALSE(j.contains("message_base64"));
}

TEST_F(ZoneTest, LineWithoutPrefixSaysSoAndKeepsItsWholeText) {
    LineRecord r;
    r.path = "zalmsnmp.log";
    r.text = "(T:B7D1A6C0) text a host wrote at the top of a file";
    const Json j = encoded(r);
    EXPECT_EQ(j["prefix"], false);
    EXPECT_TRUE(j["thread"].is_null());
    EXPECT_TRUE(j["time"].is_null());
    EXPECT_TRUE(j["timestamp"].is_null());
    EXPECT_EQ(j["message"], "(T:B7D1A6C0) text a host wrote at the top of a file");
    // Below a prefixed line it carries that line's thread and time.
    r.thread = "0000002A";
    r.time_text = "12-31 23:59:59";
    r.time = 1798761599;
    use_zone("UTC0");
    const Json below = encoded(r);
    EXPECT_EQ(below["prefix"], false);
    EXPECT_EQ(below["thread"], "0000002A");
    EXPECT_EQ(below["timestamp"], "2026-12-31T23:59:59+00:00");
}

TEST_F(ZoneTest, TimestampCarriesTheHostsOffset) {
    struct Case {
        const char *zone;
        std::time_t t;
        const char *want;
        const char *utc;  // with --utc
    };
    const Case cases[] = {
        {"UTC0", 1772719629, "2026-03-05T14:07:09+00:00", "2026-03-05T14:07:09Z"},
        {"IST-5:30", 1772719629, "2026-03-05T19:37:09+05:30", "2026-03-05T14:07:09Z"},
        {"BRT3", 1772719629, "2026-03-05T11:07:09-03:00", "2026-03-05T14:07:09Z"},
        // New Year's Eve in the west is already the next year in UTC.
        {"BRT3", 1798772399, "2026-12-31T23:59:59-03:00", "2027-01-01T02:59:59Z"},
        // Summer time: the offset is the one in force at that moment.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782000000, "2026-06-21T02:00:00+02:00",
         "2026-06-21T00:00:00Z"},
    };
    for (const Case &c : cases) {
        use_zone(c.zone);
        LocalTimeText clock;  // a fresh one: the zone changed
        EXPECT_EQ(clock.of(c.t), c.want) << c.zone;
        // --utc: the same second in UTC, not the text kept for it.
        EXPECT_EQ(clock.of(c.t, true), c.utc) << c.zone;
        EXPECT_EQ(clock.of(c.t), c.want) << c.zone;
    }
}

TEST(LineJson, BytesThatAreNotUtf8ComeOutAsValidJsonAndAreKept) {
    struct Case {
        std::string bytes;
        std::string message;  // as the JSON gives it back
        bool raw_kept;
    };
    const Case cases[] = {
        {"plain \"quoted\" \\ back", "plain \"quoted\" \\ back", false},
        {std::string("tab\tnul\0bell\x07", 13), std::string("tab\tnul\0bell\x07", 13), false},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         false},
        {"latin-1 caf\xe9!", "latin-1 caf\xef\xbf\xbd!", true},
        {"cut \xe2\x82", "cut \xef\xbf\xbd", true},
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd", true},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd", true},
        {"surrogate \xed\xa0\x80.", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.", true},
    };
    for (const Case &c : cases) {
        LineRecord r;
        r.path = "zalmsnmp.log";
        r.text = c.bytes;
        const Json j = encoded(r);
        EXPECT_EQ(j["message"], c.message) << c.bytes;
        EXPECT_EQ(j.contains("message_base64"), c.raw_kept) << c.bytes;
        if (c.raw_kept) {
            EXPECT_EQ(from_base64(j["message_base64"]), c.bytes);
        }
    }
}

// Every byte value, at each place in a machine word and past one, comes back
// as it was, or (above 0x7F alone: not UTF-8) replaced and kept in base64.
TEST(LineJson, EveryByteAtEveryPlaceComesBack) {
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::size_t at : {0, 1, 3, 4, 7, 8, 11, 15, 16}) {
            std::string text(17, 'a');
            text[at] = static_cast<char>(byte);
            LineRecord r;
            r.path = "zalmsnmp.log";
            r.text = text;
            const Json j = encoded(r);
            if (byte < 0x80) {
                EXPECT_EQ(j["message"], text) << byte << " at " << at;
                EXPECT_FALSE(j.contains("message_base64"));
            } else {
                EXPECT_EQ(from_base64(j["message_base64"]), text) << byte << " at " << at;
            }
        }
    }
}

// Both ways of telling a text that needs no escaping agree with the rule,
// for every byte at each place in and past a 16-byte block and a word.
TEST(LineJson, PlainTextIsToldTheSameEitherWay) {
    for (int byte = 0; byte < 256; ++byte) {
        const bool plain = byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
        for (std::size_t at = 0; at < 37; ++at) {
            std::string text(37, 'a');
            text[at] = static_cast<char>(byte);
            EXPECT_EQ(detail::is_plain_words(text), plain) << byte << " at " << at;
            EXPECT_EQ(detail::is_plain(text), plain) << byte << " at " << at;
        }
    }
}

TEST(LineJson, FileNameIsEscapedToo) {
    LineRecord r;
    r.path = "odd\"name\xff";
    const Json j = encoded(r);
    EXPECT_EQ(j["file"], "odd\"name\xef\xbf\xbd");
}

}  // namespace
}  // namespace tavikctl

// The machine's id in the records is HMAC-SHA-256 of this tool's constant
// under the machine ID (checked against a published test vector, and one
// that spans two blocks), never the ID itself.
TEST(MachineId, KeyedHashIsHmacSha256) {
    EXPECT_EQ(tavikctl::keyed_hash("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(tavikctl::keyed_hash(std::string(131, '\xaa'),
                                   "Test Using Larger Than Block-Size Key - Hash Key First"),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    const std::string &id = tavikctl::machine_id();
    if (id.empty()) GTEST_SKIP() << "no /etc/machine-id here";
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    char text[64] = {};
    FILE *file = std::fopen("/etc/machine-id", "r");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
    std::fclose(file);
    EXPECT_NE(std::string(text).substr(0, 32), id);
}
