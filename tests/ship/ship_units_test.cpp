// The shipper's pieces that take outside input: the command line, the sinks'
// URLs, the text a database's column takes, the source's position text, and
// the source on a small log folder (whole lines, pieces, emptying, ids).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ship/log_source.h"
#include "ship/pg_sink.h"
#include "ship/relp_sink.h"
#include "ship/ship_command.h"
#include "ship/text.h"

namespace tavikctl::ship {
namespace {

TEST(ShipText, CleanTextIsUtf8WithoutNul) {
    struct Case {
        std::string text;
        bool clean;
        std::string cleaned;
    };
    const std::vector<Case> cases = {
        {"plain", true, "plain"},
        {"caf\xc3\xa9", true, "caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"a\xe9z", false, "a\xef\xbf\xbdz"},  // Latin-1
        {std::string("a\0b", 3), false,
         "a\xef\xbf\xbd"
         "b"},                                                            // NUL
        {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
        {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xf4\x90\x80\x80", false,
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},     // past U+10FFFF
        {"cut \xe2\x82", false, "cut \xef\xbf\xbd\xef\xbf\xbd"},  // sequence cut at the end
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_clean_text(c.text), c.clean) << c.text;
        EXPECT_EQ(cleaned_text(c.text), c.cleaned) << c.text;
    }
}

TEST(ShipUrls, PostgresUrlsWithoutPasswords) {
    struct Case {
        std::string url;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"postgresql:///tavik", true},
        {"postgresql://shipper@db.example:5433/tavik?sslmode=verify-full", true},
        {"postgres://db.example/tavik", true},
        {"postgresql:///postgres?host=/run/postgresql", true},
        {"postgresql://shipper:secret@db.example/tavik", false},
        {"postgresql://db.example/tavik?password=secret", false},
        {"mysql://db.example/tavik", false},
        {"", false},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(check_postgres_url(c.url, error), c.ok) << c.url;
        EXPECT_EQ(error.empty(), c.ok) << c.url;
        EXPECT_EQ(error.find("secret"), std::string::npos) << "the error repeats the password";
    }
}

TEST(ShipUrls, RelpUrls) {
    struct Case {
        std::string url, host, port;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"relp://collector.example:2514", "collector.example", "2514", true},
        {"relp://10.0.0.7:20514/", "10.0.0.7", "20514", true},
        {"relp://[2001:db8::1]:2514", "2001:db8::1", "2514", true},
        {"relp://collector.example", "", "", false},
        {"relp://:2514", "", "", false},
        {"relp://host:0", "", "", false},
        {"relp://host:65536", "", "", false},
        {"relp://host:25x4", "", "", false},
        {"relp://[2001:db8::1]2514", "", "", false},
        {"tcp://host:2514", "", "", false},
    };
    for (const Case &c : cases) {
        std::string host, port, error;
        EXPECT_EQ(parse_relp_url(c.url, host, port, error), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
        }
    }
}

// The header's name makes a file name: safe bytes only, distinct names
// distinct, long names cut with their hash.
TEST(ShipRelp, HeaderHostNames) {
    const std::string long_a(253, 'a');
    const std::string long_b = std::string(252, 'a') + "b";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"storage-01.example", "storage-01.example"},
        {"a/b", "a%2fb"},
        {"a b", "a%20b"},
        {"a%2fb", "a%252fb"},
        {"../../x", "%2e.%2f..%2fx"},
        {"caf\xc3\xa9", "caf%c3%a9"},
        {"", "%00"},
        {"-", "%2d"},
        {"a~b", "a%7eb"},
    };
    for (const auto &[host, header] : cases) EXPECT_EQ(relp_header_host(host), header) << host;
    for (const std::string &host : {long_a, long_b, std::string(90, '/')}) {
        const std::string header = relp_header_host(host);
        EXPECT_LE(header.size(), kRelpHeaderHostMost) << host;
        EXPECT_EQ(header.find('/'), std::string::npos) << host;
        EXPECT_EQ(header[header.size() - 17], '~') << header;
    }
    EXPECT_NE(relp_header_host(long_a), relp_header_host(long_b));
    EXPECT_EQ(relp_header_host(std::string(90, '/')).find("%2f%2f"), 0u);
}

// A gap goes as a record of its own, in its place among the lines.
TEST(ShipRelp, GapRecordsInPlace) {
    std::string error;
    const std::unique_ptr<Sink> sink = make_relp_sink("relp://127.0.0.1:9", error);
    if (!sink) GTEST_SKIP() << error;
    Batch batch;
    for (int n = 0; n < 2; ++n) {
        ShipRecord r;
        r.id = "x-" + std::to_string(n);
        r.message = "line " + std::to_string(n);
        batch.records.push_back(r);
    }
    ShipGap first;
    first.before = 0;
    first.file_id = "f1";
    first.offset = 7;
    first.bytes_lost = 100;
    first.reason = "rotated out unread";
    ShipGap last = first;
    last.before = 2;
    last.bytes_lost.reset();
    last.reason = "emptied";
    batch.gaps = {first, last};
    sink->prepare(batch, "h", "/l");
    ASSERT_EQ(batch.frames.size(), 4u);
    EXPECT_EQ(batch.lines, 2u);
    std::vector<nlohmann::json> j;
    for (const std::string &frame : batch.frames)
        j.push_back(nlohmann::json::parse(frame.substr(frame.find('{'))));
    EXPECT_EQ(j[0].at("gap"), true);
    EXPECT_EQ(j[0].at("bytes_lost"), 100);
    EXPECT_EQ(j[0].at("reason"), "rotated out unread");
    EXPECT_EQ(j[0].at("offset"), 7);
    EXPECT_FALSE(j[0].contains("id"));
    EXPECT_EQ(j[1].at("id"), "x-0");
    EXPECT_EQ(j[2].at("id"), "x-1");
    EXPECT_EQ(j[3].at("gap"), true);
    EXPECT_TRUE(j[3].at("bytes_lost").is_null());
}

// A piece of a long line names its number and its line (the id of the
// line's first piece); a whole line carries no piece fields.
TEST(ShipRelp, PiecesSayWhichAndOfWhat) {
    std::string error;
    const std::unique_ptr<Sink> sink = make_relp_sink("relp://127.0.0.1:9", error);
    if (!sink) GTEST_SKIP() << error;
    Batch batch;
    ShipRecord whole;
    whole.id = "abc-0";
    whole.message = "short";
    ShipRecord second = whole;
    second.id = "abc-1048582";
    second.offset = 1048582;
    second.piece = 2;
    second.line_offset = 6;
    second.last_piece = true;
    batch.records = {whole, second};
    sink->prepare(batch, "h", "/l");
    ASSERT_EQ(batch.frames.size(), 2u);
    const auto record = [&](std::size_t i) {
        return nlohmann::json::parse(batch.frames[i].substr(batch.frames[i].find('{')));
    };
    EXPECT_FALSE(record(0).contains("piece"));
    EXPECT_EQ(record(1).at("piece"), 2);
    EXPECT_EQ(record(1).at("piece_of"), "abc-6");
    EXPECT_EQ(record(1).at("last_piece"), true);
}

// TLS is on whenever a setting is given; an incomplete set is refused.
TEST(ShipRelp, TlsSettings) {
    static std::map<std::string, std::string> env;
    const auto get = [](const char *name) -> const char * {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    const std::string file = "/proc/self/status";  // any readable file
    struct Case {
        std::map<std::string, std::string> given;
        bool ok, on;
        std::string said;  // a part of the error
    };
    const std::vector<Case> cases = {
        {{}, true, false, ""},
        {{{"TAVIK_RELP_CA", file}, {"TAVIK_RELP_PEER", "r.example"}}, true, true, ""},
        {{{"TAVIK_RELP_CA", file},
          {"TAVIK_RELP_CERT", file},
          {"TAVIK_RELP_KEY", file},
          {"TAVIK_RELP_PEER", "r.example"}},
         true,
         true,
         ""},
        {{{"TAVIK_RELP_PEER", "r.example"}}, false, true, "needs TAVIK_RELP_CA"},
        {{{"TAVIK_RELP_CERT", file}, {"TAVIK_RELP_KEY", file}},
         false,
         true,
         "needs TAVIK_RELP_CA (the CA that signed the receiver) and TAVIK_RELP_PEER"},
        {{{"TAVIK_RELP_CA", file}}, false, true, "needs TAVIK_RELP_PEER"},
        {{{"TAVIK_RELP_CA", file}, {"TAVIK_RELP_PEER", "r"}, {"TAVIK_RELP_CERT", file}},
         false,
         true,
         "TAVIK_RELP_KEY (with TAVIK_RELP_CERT)"},
        {{{"TAVIK_RELP_CA", "/nonexistent/ca.pem"}, {"TAVIK_RELP_PEER", "r"}},
         false,
         true,
         "TAVIK_RELP_CA: cannot read /nonexistent/ca.pem"},
    };
    for (const Case &c : cases) {
        env = c.given;
        RelpTls tls;
        std::string error;
        EXPECT_EQ(relp_tls_from(get, tls, error), c.ok) << error;
        EXPECT_EQ(tls.on, c.on) << error;
        if (!c.said.empty()) {
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
        }
    }
}

// A line's own bytes in message_base64 decode to them, whatever their count
// modulo 3; the record's fields are named as in `log -o json`.
TEST(ShipRelp, RecordKeepsTheLineBytes) {
    std::string error;
    const std::unique_ptr<Sink> sink = make_relp_sink("relp://127.0.0.1:9", error);
    if (!sink) GTEST_SKIP() << error;
    const auto decode = [](const std::string &text) {
        const std::string digits =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::uint32_t bits = 0;
        int held = 0;
        for (const char c : text) {
            if (c == '=') break;
            bits = (bits << 6) | static_cast<std::uint32_t>(digits.find(c));
            held += 6;
            if (held >= 8) {
                held -= 8;
                out += static_cast<char>((bits >> held) & 0xff);
            }
        }
        return out;
    };
    Batch batch;
    std::vector<std::string> lines;
    for (std::size_t n = 1; n <= 7; ++n) {
        std::string bytes(n, 'a');
        bytes[n / 2] = '\xe9';
        lines.push_back(bytes);
        ShipRecord r;
        r.id = "x-" + std::to_string(n);
        r.message = "cleaned";
        r.raw = bytes;
        r.logged_at = 1767225600;  // 2026-01-01 00:00:00 UTC
        r.zone_offset = 3600;
        batch.records.push_back(r);
    }
    sink->prepare(batch, "h", "/l");
    ASSERT_EQ(batch.frames.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &frame = batch.frames[i];
        const nlohmann::json j = nlohmann::json::parse(frame.substr(frame.find('{')));
        EXPECT_EQ(decode(j.at("message_base64").get<std::string>()), lines[i]) << i + 1;
        EXPECT_EQ(j.at("message_base64").get<std::string>().size() % 4, 0u) << i + 1;
        // The names and forms of `log -o json`.
        EXPECT_EQ(j.at("time"), "01-01 01:00:00");
        EXPECT_EQ(j.at("timestamp").get<std::string>().substr(0, 4), "2026");
        EXPECT_EQ(j.at("host"), "h");
        EXPECT_EQ(j.at("log"), "/l");
        EXPECT_EQ(j.at("id"), "x-" + std::to_string(i + 1));
    }
}

TEST(ShipCommand, Options) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    const std::vector<Case> cases = {
        {{"--to", "postgresql:///x", "DIR"}, true},
        {{"--to", "relp://h:1", "--cursor", "C", "--host", "n", "DIR"}, true},
        {{"--status", "--cursor", "C"}, true},
        {{"--status", "--cursor", "C", "-o", "json", "DIR"}, true},
        {{"--schema"}, true},
        {{"--to=postgresql:///x", "--cursor=C", "DIR"}, true},  // --name=value everywhere
        {{"--status", "--cursor", "C", "--output", "json"}, true},
        {{"--status", "--cursor", "C", "--output=json"}, true},
        {{"--status", "--cursor", "C", "-ojson"}, true},
        {{"--to", "u", "--behind", "5", "DIR"}, true},
        {{"--to", "u", "--behind", "0", "DIR"}, false},
        {{"--to", "u", "--behind", "5s", "DIR"}, false},
        {{"--to", "u", "--timeout", "5", "--stop-wait", "0", "--idle-close", "30", "DIR"}, true},
        {{"--to", "u", "--interval", "0.2", "DIR"}, true},
        {{"--to", "u", "--interval", "0", "DIR"}, true},
        {{"--to", "u", "--timeout", "0", "DIR"}, false},
        {{"--to", "u", "--timeout", "1.5", "DIR"}, false},  // whole seconds
        {{"--to", "u", "--stop-wait", "-1", "DIR"}, false},
        {{"--to", "u", "--interval", "61", "DIR"}, false},
        {{"--to", "u", "--idle-close", "x", "DIR"}, false},
        {{"--schema=partitioned"}, true},
        {{"--help"}, true},
        {{"DIR"}, false},                      // no --to
        {{"--to", "postgresql:///x"}, false},  // no DIR
        {{"--to"}, false},                     // no value
        {{"--to", "", "DIR"}, false},          // an empty value
        {{"--status"}, false},                 // no --cursor
        {{"--status", "--cursor", "C", "--to", "u"}, false},
        {{"--to", "u", "-o", "json", "DIR"}, false},  // -o json is for --status
        {{"--status", "--cursor", "C", "-o", "xml"}, false},
        {{"--to", "u", "A", "B"}, false},  // two folders
        {{"--to", "u", "--frobnicate", "DIR"}, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"ship"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        ShipRequest request;
        std::string error;
        EXPECT_EQ(parse_ship_command(static_cast<int>(argv.size()), argv.data(), request, error),
                  c.ok)
            << words.size() << " words, from " << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(error.empty(), c.ok);
    }
    // The waits' values as given.
    std::vector<std::string> words = {"ship", "--to",         "u",  "--timeout",
                                      "7",    "--stop-wait",  "9",  "--interval",
                                      "0.5",  "--idle-close", "11", "DIR"};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    ShipRequest request;
    std::string error;
    ASSERT_TRUE(parse_ship_command(static_cast<int>(argv.size()), argv.data(), request, error));
    EXPECT_EQ(request.timeout_seconds, 7);
    EXPECT_EQ(request.stop_wait_seconds, 9);
    EXPECT_EQ(request.interval_ms, 500);
    EXPECT_EQ(request.idle_close_seconds, 11);
}

TEST(ShipPosition, TextRoundTripAndRefusals) {
    Position p;
    p.device = 65024;
    p.inode = 10952797;
    p.offset = 4193640;
    p.head_bytes = 1024;
    p.head_hash = 8084314641700366263ULL;
    p.seen_size = 4193640;
    p.seen_mtime_ns = 1798741750259440959LL;
    p.file = "/var/log/store/zalmsnmp.log";
    p.older = {{65024, 1}, {65024, 2}};
    Position back;
    ASSERT_TRUE(parse_position(position_text(p), back));
    EXPECT_EQ(back.device, p.device);
    EXPECT_EQ(back.inode, p.inode);
    EXPECT_EQ(back.offset, p.offset);
    EXPECT_EQ(back.head_hash, p.head_hash);
    EXPECT_EQ(back.seen_mtime_ns, p.seen_mtime_ns);
    EXPECT_EQ(back.older, p.older);
    for (const char *bad : {"", "null", "[]", "{\"device\": 1}", "{garbage",
                            "{\"device\":1,\"inode\":2,\"offset\":-3,\"head_bytes\":0,"
                            "\"head_hash\":0,\"size\":0,\"mtime_ns\":0,\"older\":[]}",
                            "{\"device\":1,\"inode\":2,\"offset\":3,\"head_bytes\":5000,"
                            "\"head_hash\":0,\"size\":0,\"mtime_ns\":0,\"older\":[]}"})
        EXPECT_FALSE(parse_position(bad, back)) << bad;
    // The last version's text (no bytes before the offset; a time before
    // 1970 as a negative number) is read as it was written.
    ASSERT_TRUE(parse_position(
        "{\"device\":1,\"file\":\"/l/zalmsnmp.log\",\"head_bytes\":3,\"head_hash\":9,"
        "\"inode\":2,\"mtime_ns\":-5,\"offset\":3,\"older\":[[1,7]],\"size\":4}",
        back));
    EXPECT_EQ(back.offset, 3u);
    EXPECT_EQ(back.seen_mtime_ns, -5);
    EXPECT_EQ(back.before_bytes, 0u);
    EXPECT_EQ(back.older, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 7}}));
}

// A log folder of the test's own, written by hand.
class ShipSource : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/ship_units.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        log_ = dir_ + "/zalmsnmp.log";
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    void write(const std::string &path, const std::string &text, bool append = true) {
        std::ofstream out(path, append ? std::ios::app | std::ios::binary : std::ios::binary);
        out << text;
    }
    // Every batch until the source has nothing more (a renamed file is read
    // on for a moment after it stopped growing: a minute at most).
    std::vector<ShipRecord> drain(LogSource &source, std::string *position = nullptr) {
        std::vector<ShipRecord> all;
        for (int i = 0; i < 6000; ++i) {
            Batch b;
            std::string error;
            EXPECT_TRUE(source.next(b, 3, 1 << 20, error)) << error;
            for (ShipRecord &r : b.records) all.push_back(std::move(r));
            if (position != nullptr && !b.position.empty()) *position = b.position;
            if (b.caught_up && b.records.empty()) break;
            if (b.records.empty()) usleep(10 * 1000);
        }
        return all;
    }
    std::string dir_, log_;
};

std::string line(const char *thread, const char *time, const std::string &text) {
    return std::string("(T:") + thread + ")[" + time + ":000] " + text + "\n";
}

TEST_F(ShipSource, OldestFirstResumeAndEmptying) {
    write(log_ + ".1", line("0000000A", "12-31 23:59:59", "old one") + "no prefix here\n");
    write(log_, line("0000000B", "01-01 00:00:01", "new one") +
                    line("0000000B", "01-01 00:00:02", "bad \xe9 byte") + "a torn end");
    const HostIdentity host{"h"};
    LogSource source(log_, host);
    std::string error, position;
    ASSERT_TRUE(source.open(std::nullopt, error)) << error;
    std::vector<ShipRecord> got = drain(source, &position);
    ASSERT_EQ(got.size(), 4u);  // the torn end of the live file waits for its line feed
    EXPECT_EQ(got[0].message, "old one");
    EXPECT_EQ(got[1].message, "no prefix here");
    EXPECT_EQ(got[1].thread, "0000000A");  // the prefixed line's before it
    EXPECT_EQ(got[2].thread, "0000000B");
    ASSERT_TRUE(got[3].raw.has_value());
    EXPECT_EQ(*got[3].raw, "bad \xe9 byte");
    EXPECT_EQ(got[3].message, "bad \xef\xbf\xbd byte");
    ASSERT_TRUE(got[0].logged_at && got[2].logged_at);
    EXPECT_LT(*got[0].logged_at, *got[2].logged_at);  // the year turned between them
    EXPECT_EQ(*got[2].logged_at - *got[0].logged_at, 2);
    for (std::size_t i = 0; i < got.size(); ++i)
        for (std::size_t k = i + 1; k < got.size(); ++k) EXPECT_NE(got[i].id, got[k].id);

    // The end line feed comes; a new source from the position reads only it.
    write(log_, " now ended\n");
    LogSource again(log_, host);
    ASSERT_TRUE(again.open(position, error)) << error;
    std::vector<ShipRecord> rest = drain(again, &position);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].message, "a torn end now ended");

    // Emptied and begun again (a switch-on), longer than before: read from 0,
    // with ids of its own.
    write(log_, line("0000000C", "01-01 00:10:00", std::string(300, 'x')), false);
    LogSource after(log_, host);
    ASSERT_TRUE(after.open(position, error)) << error;
    std::vector<ShipRecord> fresh = drain(after);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].thread, "0000000C");
    EXPECT_NE(fresh[0].id, got[2].id);
    EXPECT_EQ(fresh[0].offset, 0u);
}

TEST_F(ShipSource, LongLineInPieces) {
    const std::string long_text(2 * 1024 * 1024 + 10, 'y');
    write(log_, long_text + "\n" + line("0000000D", "06-01 10:00:00", "after"));
    LogSource source(log_, HostIdentity{"h"});
    std::string error;
    ASSERT_TRUE(source.open(std::nullopt, error)) << error;
    std::vector<ShipRecord> got = drain(source);
    ASSERT_EQ(got.size(), 4u);  // two pieces of 1 MiB, the rest, the next line
    EXPECT_EQ(got[0].message.size(), 1024u * 1024u);
    EXPECT_EQ(got[2].message.size(), 10u);
    EXPECT_EQ(got[3].message, "after");
    // Each piece says which it is and of which line; the last ends it.
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].piece, i + 1);
        EXPECT_EQ(got[i].line_offset, 0u);
        EXPECT_EQ(got[i].last_piece, i == 2);
    }
    EXPECT_EQ(got[1].offset, 1024u * 1024u);
    EXPECT_EQ(got[3].piece, 0u);  // a whole line
}

// A line of exactly 1 MiB is one record, and nothing (no empty record)
// comes after it but the next line.
TEST_F(ShipSource, LineOfTheMostIsOneRecord) {
    write(log_, std::string(1024 * 1024, 'z') + "\n" + line("0000000D", "06-01 10:00:00", "after"));
    LogSource source(log_, HostIdentity{"h"});
    std::string error;
    ASSERT_TRUE(source.open(std::nullopt, error)) << error;
    std::vector<ShipRecord> got = drain(source);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message.size(), 1024u * 1024u);
    EXPECT_EQ(got[0].piece, 0u);
    EXPECT_EQ(got[1].message, "after");
}

// The log emptied in place and written again while no shipper ran, its time
// set back (a clock corrected): the new lines are read from its start, not
// taken for a generation already read.
TEST_F(ShipSource, EmptiedLogWithItsTimeSetBackIsReadFromItsStart) {
    write(log_ + ".1", line("0000000F", "06-01 09:00:00", "older"));
    write(log_,
          line("0000000F", "06-01 10:00:00", "one") + line("0000000F", "06-01 10:00:01", "two"));
    std::string error, position;
    {
        LogSource source(log_, HostIdentity{"h"});
        ASSERT_TRUE(source.open(std::nullopt, error)) << error;
        ASSERT_EQ(drain(source, &position).size(), 3u);
    }
    write(log_, line("0000000F", "06-01 08:00:00", "again"), false);
    const struct timespec past[2] = {{std::time(nullptr) - 3600, 0},
                                     {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, log_.c_str(), past, 0), 0);
    LogSource after(log_, HostIdentity{"h"});
    ASSERT_TRUE(after.open(position, error)) << error;
    std::vector<ShipRecord> got = drain(after);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "again");
    EXPECT_EQ(got[0].offset, 0u);
}

// A rotation while the source holds the log file: what the library writes
// to the renamed file before its once-a-second look is read, then the new
// log file, each line once.
TEST_F(ShipSource, RenamedFileReadToItsEndThenTheNewLog) {
    write(log_, line("0000000E", "06-01 10:00:00", "first"));
    LogSource source(log_, HostIdentity{"h"});
    std::string error;
    ASSERT_TRUE(source.open(std::nullopt, error)) << error;
    ASSERT_EQ(drain(source).size(), 1u);
    ASSERT_EQ(rename(log_.c_str(), (log_ + ".1").c_str()), 0);
    write(log_, line("0000000E", "06-01 10:00:02", "in the new file"));
    write(log_ + ".1", line("0000000E", "06-01 10:00:01", "late in the old file"));
    std::vector<ShipRecord> got;
    for (int i = 0; i < 40 && got.size() < 2; ++i) {
        for (ShipRecord &r : drain(source)) got.push_back(std::move(r));
        usleep(100 * 1000);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, "late in the old file");
    EXPECT_EQ(got[1].message, "in the new file");
}

}  // namespace
}  // namespace tavikctl::ship
