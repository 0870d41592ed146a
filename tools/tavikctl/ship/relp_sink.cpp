/*
 * Sends batches of log lines to a RELP receiver through librelp, which is loaded at run time.
 * prepare() turns records and gaps into syslog frames on the reading thread, while deliver() may
 * be busy with the batch before. deliver() opens a session if none is open, sends the frames and
 * closes it; the answered close is what makes the batch stored. Each session's timing goes to
 * learn(), which sets the size of later batches and the deadline of later sessions.
 * make_relp_sink() checks the URL, the TLS settings and the library, in that order, before a sink
 * exists, and connects to nothing.
 */
#include "ship/relp_sink.h"

#include <librelp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/times.h"
#include "ship/dynlib.h"

namespace tavikctl::ship {
namespace {

using Json = nlohmann::json;

// The librelp calls as pointers. decltype takes each type from librelp.h without using the
// function itself, so the header fixes the signatures and the program needs no link to the
// library.
struct Relp {
    DynamicLibrary library;
    decltype(&relpEngineConstruct) engineConstruct;
    decltype(&relpEngineDestruct) engineDestruct;
    decltype(&relpEngineSetDbgprint) setDbgprint;
    decltype(&relpEngineSetEnableCmd) setEnableCmd;
    decltype(&relpEngineSetOnErr) setOnErr;
    decltype(&relpEngineCltConstruct) cltConstruct;
    decltype(&relpEngineCltDestruct) cltDestruct;
    decltype(&relpCltSetUsrPtr) setUsrPtr;
    decltype(&relpCltSetTimeout) setTimeout;
    decltype(&relpCltSetConnTimeout) setConnTimeout;
    decltype(&relpCltSetWindowSize) setWindowSize;
    decltype(&relpCltConnect) connect;
    decltype(&relpCltSendSyslog) sendSyslog;
    decltype(&relpCltEnableTLS) enableTLS;
    decltype(&relpCltSetCACert) setCACert;
    decltype(&relpCltSetOwnCert) setOwnCert;
    decltype(&relpCltSetPrivKey) setPrivKey;
    decltype(&relpCltSetAuthMode) setAuthMode;
    decltype(&relpCltAddPermittedPeer) addPermittedPeer;

    // Stops at the first failure with the reason in e. The pointers after that point are not
    // bound, so a Relp whose load() failed must not be used; make_relp_sink() drops it.
    bool load(std::string &e) {
        return library.open("librelp.so.0", "librelp0", e) &&
               library.bind(engineConstruct, "relpEngineConstruct", e) &&
               library.bind(engineDestruct, "relpEngineDestruct", e) &&
               library.bind(setDbgprint, "relpEngineSetDbgprint", e) &&
               library.bind(setEnableCmd, "relpEngineSetEnableCmd", e) &&
               library.bind(setOnErr, "relpEngineSetOnErr", e) &&
               library.bind(cltConstruct, "relpEngineCltConstruct", e) &&
               library.bind(cltDestruct, "relpEngineCltDestruct", e) &&
               library.bind(setUsrPtr, "relpCltSetUsrPtr", e) &&
               library.bind(setTimeout, "relpCltSetTimeout", e) &&
               library.bind(setConnTimeout, "relpCltSetConnTimeout", e) &&
               library.bind(setWindowSize, "relpCltSetWindowSize", e) &&
               library.bind(connect, "relpCltConnect", e) &&
               library.bind(sendSyslog, "relpCltSendSyslog", e) &&
               library.bind(enableTLS, "relpCltEnableTLS", e) &&
               library.bind(setCACert, "relpCltSetCACert", e) &&
               library.bind(setOwnCert, "relpCltSetOwnCert", e) &&
               library.bind(setPrivKey, "relpCltSetPrivKey", e) &&
               library.bind(setAuthMode, "relpCltSetAuthMode", e) &&
               library.bind(addPermittedPeer, "relpCltAddPermittedPeer", e);
    }
};

// Given to the engine as its debug printer, so librelp's debug text goes nowhere.
void no_debug(char *, ...) {}

// The session's pace and size. librelp's client says nothing of which frame
// was answered, only whether a session closed in order; so a batch is one
// session and a batch is kept small enough for the receiver's measured pace
// that a session ends in about kSessionSeconds: a fault repeats at most the
// one batch in flight, whatever the receiver's speed.
constexpr int kWindow = 128;             // frames sent and not yet answered, at most
// At 100 frames a second this makes batches of 200.
constexpr double kSessionSeconds = 2.0;  // the time a batch's session aims at
constexpr std::size_t kFirstBatch = 64;  // before any pace is known
// Repeated failures halve the batch down to this and no further, so a batch can still carry
// something.
constexpr std::size_t kLeastBatch = 8;
// Also the deadline while no pace is known.
constexpr int kLeastDeadline = 30;  // seconds: a receiver that never answers
constexpr int kMostDeadline = 3600;

// Two threads use a sink: the reading thread calls batch_lines() and prepare(), while deliver()
// may run on another. prepare() therefore touches no member, and the one field both sides share,
// next_batch_, is atomic. Keep it so, or add locking.
class RelpSink final : public Sink {
  public:
    RelpSink(std::string host, std::string port, RelpTls tls, std::unique_ptr<Relp> relp)
        : host_(std::move(host)),
          port_(std::move(port)),
          tls_(std::move(tls)),
          relp_(std::move(relp)) {}
    ~RelpSink() override {
        // The client goes before the engine it was made from. Both calls go through relp_, which
        // still exists here because members are destroyed after this body.
        close_session();
        if (engine_ != nullptr) relp_->engineDestruct(&engine_);
    }

    bool connect(std::string &error) override;
    bool keeps_position() const override { return false; }
    bool stored_position(const std::string &, const std::string &,
                         std::optional<std::string> &position, std::string &) override {
        // RELP has nowhere to keep a position, so the answer is "none yet" and not a failure; the
        // shipper's cursor file is what counts.
        position.reset();
        return true;
    }
    std::size_t batch_lines(std::size_t most) const override {
        return std::min(most, next_batch_.load());
    }
    void prepare(Batch &batch, const std::string &host, const std::string &log) const override;
    Delivered deliver(Batch &batch, const std::string &host, const std::string &log,
                      std::string &error) override;
    std::string describe() const override { return "RELP receiver " + host_ + ":" + port_; }

    // librelp's error callback; user is the pointer that open_session() set on the client. Any
    // report marks the session broken, even one without a text. Only the first message is kept,
    // since later ones tend to be consequences of it.
    static void on_error(void *user, char *, char *message, relpRetVal) {
        auto *self = static_cast<RelpSink *>(user);
        if (self == nullptr) return;
        self->broken_ = true;
        if (self->error_.empty() && message != nullptr) self->error_ = message;
    }

  private:
    bool open_session(std::string &error);
    // An orderly close; true when the server answered it.
    bool close_session();
    // Learns the pace from a session that had answered frames in seconds.
    void learn(std::size_t answered, double seconds, bool whole);
    // Seconds a wait for frames answers may take at the pace known.
    int deadline(std::size_t frames) const;

    std::string host_, port_;
    RelpTls tls_;
    std::unique_ptr<Relp> relp_;
    relpEngine_t *engine_ = nullptr;
    relpClt_t *client_ = nullptr;
    // Set by on_error() and cleared only when a new session opens. A librelp call can return
    // RELP_RET_OK and still have reported an error, so this is checked beside the return values.
    bool broken_ = false;
    std::string error_;
    double pace_ = 0;  // frames answered a second; 0: not known yet
    std::atomic<std::size_t> next_batch_{kFirstBatch};
};

// Four times what the known pace needs for the frames, of which at most a window's worth can be
// outstanding. At 10 frames a second a full window gives 4 * 128 / 10 = 51.2, so 52 seconds; at
// 100 it gives 6, raised to 30.
int RelpSink::deadline(std::size_t frames) const {
    const double waited = static_cast<double>(std::min<std::size_t>(frames, kWindow));
    if (pace_ <= 0) return kLeastDeadline;
    const double seconds = std::ceil(4 * waited / pace_);
    return static_cast<int>(std::clamp<double>(seconds, kLeastDeadline, kMostDeadline));
}

void RelpSink::learn(std::size_t answered, double seconds, bool whole) {
    if (answered > 0 && seconds > 0) {
        const double sample = static_cast<double>(answered) / seconds;
        // The mean of the old pace and the new sample, so one odd session moves it only halfway.
        pace_ = pace_ <= 0 ? sample : (pace_ + sample) / 2;
    }
    const std::size_t now = next_batch_.load();
    // With a pace of 200 and a batch of 64, want is 400, but a whole session allows only 128 and a
    // failed one 32. While no pace is known, a failure still halves the batch and a success leaves
    // it as it is.
    std::size_t want = pace_ > 0 ? static_cast<std::size_t>(pace_ * kSessionSeconds) : now;
    // Grows at most twice a session; halves after a session that failed.
    want = whole ? std::min(want, 2 * now) : std::min(want, now / 2);
    next_batch_ = std::clamp<std::size_t>(want, kLeastBatch, kRelpBatchLines);
}

// The engine is made once and kept for all sessions; the client is new for each. On false after a
// failed connect, the client is already gone again.
bool RelpSink::open_session(std::string &error) {
    if (engine_ == nullptr) {
        if (relp_->engineConstruct(&engine_) != RELP_RET_OK) {
            error = "cannot start librelp";
            return false;
        }
        relp_->setDbgprint(engine_, no_debug);
        // Required makes the connect fail if the receiver does not offer the syslog command, so
        // the failure comes before any frame is sent.
        relp_->setEnableCmd(engine_,
                            reinterpret_cast<unsigned char *>(const_cast<char *>("syslog")),
                            eRelpCmdState_Required);
        relp_->setOnErr(engine_, on_error);
    }
    // Cleared before the client exists, so that an error of the last session does not count
    // against this one, while one reported during connect does.
    broken_ = false;
    error_.clear();
    if (relp_->cltConstruct(engine_, &client_) != RELP_RET_OK) {
        error = "cannot make a RELP client";
        return false;
    }
    // Must come before connect: without it on_error() gets no sink and drops the error.
    relp_->setUsrPtr(client_, this);
    relp_->setTimeout(client_, static_cast<unsigned>(deadline(next_batch_.load())));
    relp_->setConnTimeout(client_, 10);
    relp_->setWindowSize(client_, kWindow);
    if (tls_.on) {
        relp_->enableTLS(client_);
        relp_->setCACert(client_, tls_.ca.data());
        // The client's own certificate is optional. relp_tls_from() has already made sure that ca
        // and peer are set and that cert and key come together.
        if (!tls_.cert.empty()) relp_->setOwnCert(client_, tls_.cert.data());
        if (!tls_.key.empty()) relp_->setPrivKey(client_, tls_.key.data());
        relp_->setAuthMode(client_, const_cast<char *>("name"));
        relp_->addPermittedPeer(client_, tls_.peer.data());
    }
    const relpRetVal r =
        relp_->connect(client_, AF_UNSPEC, reinterpret_cast<unsigned char *>(port_.data()),
                       reinterpret_cast<unsigned char *>(host_.data()));
    if (r != RELP_RET_OK || broken_) {
        // on_error()'s message is preferred, as it says more than the bare return code.
        error =
            error_.empty() ? "cannot connect (librelp error " + std::to_string(r) + ")" : error_;
        close_session();
        return false;
    }
    return true;
}

// Destroying the client sends the close and waits for its answer. A missing answer shows only
// through on_error(), hence the result is broken_ and not a return code. A session that had
// already failed gives false too, as does having no session.
bool RelpSink::close_session() {
    if (client_ == nullptr) return false;
    relp_->cltDestruct(engine_, &client_);
    client_ = nullptr;
    return !broken_;
}

// The session opened here is used by the next deliver(), which closes it. Later batches open their
// own, so connect() is not needed between them.
bool RelpSink::connect(std::string &error) {
    if (client_ != nullptr) return true;
    return open_session(error);
}

// Each record a frame: a syslog header with the host, then the record as
// one JSON object, as `log -o json` writes it, with its id.
void RelpSink::prepare(Batch &batch, const std::string &host, const std::string &log) const {
    batch.frames.clear();
    batch.frames.reserve(batch.records.size());
    const std::string header_host = relp_header_host(host);
    // A gap the source noticed goes as a record of its own, in its place
    // among the lines: {"gap": true, ...}, without an id.
    std::size_t gap = 0;
    // gap moves forward only and is shared by all the calls, so each gap is written once; this
    // relies on batch.gaps being in order of before. With two records and gaps before 0, 2 and 2,
    // the first goes ahead of record 0 and the other two come from the last call, after the loop.
    const auto gaps_before = [&](std::size_t index) {
        for (; gap < batch.gaps.size() && batch.gaps[gap].before <= index; ++gap) {
            const ShipGap &g = batch.gaps[gap];
            Json j = {{"gap", true},
                      {"host", host},
                      {"log", log},
                      {"file_id", g.file_id},
                      {"offset", g.offset},
                      {"reason", g.reason},
                      {"noticed_at", rfc3339(g.noticed_at)}};
            // Null when the loss is of unknown size, so the key is there either way and differs
            // from a loss of 0.
            j["bytes_lost"] = g.bytes_lost ? Json(*g.bytes_lost) : Json();
            batch.frames.push_back("<132>1 " + rfc3339(g.noticed_at) + " " + header_host +
                                   " tavikctl - - - " +
                                   j.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    };
    for (const ShipRecord &r : batch.records) {
        // The record's index, from its address. This holds because r is a reference into the
        // vector, not a copy.
        gaps_before(static_cast<std::size_t>(&r - batch.records.data()));
        Json j = {{"id", r.id},
                  {"host", host},
                  {"log", log},
                  {"offset", r.offset},
                  {"message", r.message}};
        j["thread"] = r.thread.empty() ? Json() : Json(r.thread);
        if (r.piece > 0) {
            // Which piece of which line: the line is named by the id its
            // first piece has.
            j["piece"] = r.piece;
            // Keeps the id up to its last '-' and puts the line's offset after it: a piece with id
            // "x-900" of a line that begins at 500 gets "x-500".
            j["piece_of"] = r.id.substr(0, r.id.rfind('-') + 1) + std::to_string(r.line_offset);
            j["last_piece"] = r.last_piece;
        }
        // As `log -o json` has them: the prefix's "MM-DD hh:mm:ss" in time,
        // the same instant in RFC 3339 with the host's offset in timestamp.
        j["time"] = Json();
        // Both keys stay null for a record without a time.
        j["timestamp"] = Json();
        if (r.logged_at) {
            // Adding the offset and then splitting as UTC gives the wall clock of the host at that
            // moment, whatever zone this process runs in: 23:30 UTC with an offset of 3600 becomes
            // 00:30 of the next day.
            const std::time_t local = *r.logged_at + r.zone_offset;
            std::tm fields{};
            char text[32];
            if (gmtime_r(&local, &fields) != nullptr &&
                std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &fields) > 0)
                j["time"] = text;
            j["timestamp"] = rfc3339(*r.logged_at);
        }
        // The original bytes go as base64, because a JSON string cannot hold arbitrary bytes.
        if (r.raw) {
            static constexpr char kDigits[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string b64;
            const std::string &s = *r.raw;
            for (std::size_t i = 0; i < s.size(); i += 3) {
                const std::size_t n = std::min<std::size_t>(3, s.size() - i);
                std::uint32_t v = 0;
                // Packs three bytes into 24 bits, with zeros for those past the end. "Hi" gives
                // 0x486900, hence "SGk=". The cast to unsigned char keeps bytes from 0x80 up from
                // being sign-extended over the others.
                for (std::size_t k = 0; k < 3; ++k)
                    v = (v << 8) | (k < n ? static_cast<unsigned char>(s[i + k]) : 0u);
                b64 += kDigits[(v >> 18) & 63];
                b64 += kDigits[(v >> 12) & 63];
                b64 += n > 1 ? kDigits[(v >> 6) & 63] : '=';
                b64 += n > 2 ? kDigits[v & 63] : '=';
            }
            j["message_base64"] = b64;
        }
        std::string frame = "<134>1 ";
        frame += r.logged_at ? rfc3339(*r.logged_at) : "-";
        frame += " " + header_host + " tavikctl - - - ";
        // Bytes that are not valid UTF-8 are replaced; the default handler would throw, and one
        // bad host or log name would stop the batch.
        frame += j.dump(-1, ' ', false, Json::error_handler_t::replace);
        batch.frames.push_back(std::move(frame));
    }
    // Writes the gaps after the last record, or all of them when the batch has no records. This
    // and the line count must come before the records are cleared.
    gaps_before(batch.records.size());
    batch.lines = batch.records.size();
    batch.records.clear();
    // Gives the memory back, so a batch waiting for delivery holds its frames but not its records
    // as well.
    batch.records.shrink_to_fit();
}

// Returns only kStored or kAway. Every failure is kAway, even when the receiver may have some of
// the frames, and the whole batch must then be sent again.
Delivered RelpSink::deliver(Batch &batch, const std::string &, const std::string &,
                            std::string &error) {
    if (client_ == nullptr && !open_session(error)) return Delivered::kAway;
    using Clock = std::chrono::steady_clock;
    // Started after the session is open, so the time to connect does not lower the pace. It runs
    // until the close is answered, and so covers the answers to all the frames.
    const Clock::time_point began = Clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(Clock::now() - began).count();
    };
    std::size_t sent = 0;
    for (std::string &frame : batch.frames) {
        // Success means the frame was sent, not that it was answered; that is known only from the
        // close.
        const relpRetVal r = relp_->sendSyslog(
            client_, reinterpret_cast<unsigned char *>(frame.data()), frame.size());
        if (r != RELP_RET_OK || broken_) {
            error =
                error_.empty() ? "send failed (librelp error " + std::to_string(r) + ")" : error_;
            close_session();
            // A send waits for room in the window: all but a window's frames
            // before it had been answered.
            learn(sent > kWindow ? sent - kWindow : 0, seconds(), false);
            return Delivered::kAway;
        }
        ++sent;
    }
    if (!close_session()) {
        error = error_.empty() ? "the close of the session was not answered" : error_;
        // The same lower bound as for a failed send: after 200 frames at least 72 were answered.
        // After 100 none is certain, so no pace is learned and the batch is only halved.
        learn(sent > kWindow ? sent - kWindow : 0, seconds(), false);
        return Delivered::kAway;
    }
    learn(sent, seconds(), true);
    return Delivered::kStored;
}

}  // namespace

// The error is set first so that every early return carries it, and is cleared on success. host
// and port may have been changed even when the result is false.
bool parse_relp_url(const std::string &url, std::string &host, std::string &port,
                    std::string &error) {
    const std::string scheme = "relp://";
    error = "not a relp://HOST:PORT URL";
    if (url.rfind(scheme, 0) != 0) return false;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::size_t colon;
    // The brackets are needed to tell the address's colons from the port's and are not part of the
    // host: "[::1]:2514" gives "::1" and "2514".
    if (!rest.empty() && rest[0] == '[') {  // [IPv6]:PORT
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        host = rest.substr(0, colon);
    }
    port = rest.substr(colon + 1);
    // The length and digit tests come before std::stoi, which would throw on other text or on a
    // number too large; here it sees at most 99999.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) == 0 ||
        std::stoi(port) > 65535)
        return false;
    error.clear();
    return true;
}

// '%' is itself escaped, as %25, so an escape cannot be confused with the same characters in a
// name. "a/b" becomes "a%2fb" and ".x" becomes "%2ex".
std::string relp_header_host(const std::string &host) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (const char c : host) {
        // std::isalnum is undefined for negative values, which a plain char can have.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || (c == '.' && !name.empty())) {
            name += c;
        } else {
            name += '%';
            name += kHex[u >> 4];
            name += kHex[u & 15];
        }
    }
    // An empty name would leave the header a field short, and a lone "-" is syslog's sign for no
    // value.
    if (name.empty() || name == "-") name = name.empty() ? "%00" : "%2d";
    if (name.size() <= kRelpHeaderHostMost) return name;
    // FNV-1a of the whole name: a cut name keeps its own file.
    std::uint64_t hash = 14695981039346656037ULL;
    // Over the host as given, not the escaped and cut name, so names that differ only past the cut
    // get different endings.
    for (const char c : host) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    // 17 is the '~' and 16 digits, so the result is at most 200 long. The cut may fall inside an
    // escape; the loop then drops the rest of it, one character for "%" and two for "%2".
    name.resize(kRelpHeaderHostMost - 17);
    while (name.back() == '%' || name[name.size() - 2] == '%') name.pop_back();  // whole escapes
    // A '~' in the host itself is escaped as %7e, so a name that was not cut never contains one.
    name += '~';
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 15];
    return name;
}

// Unset and empty count the same. With no setting at all, the result is true and tls.on is false.
bool relp_tls_from(const char *(*get)(const char *), RelpTls &tls, std::string &error) {
    struct Setting {
        const char *name;
        std::string *into;
    };
    const Setting settings[] = {{"TAVIK_RELP_CA", &tls.ca},
                                {"TAVIK_RELP_CERT", &tls.cert},
                                {"TAVIK_RELP_KEY", &tls.key},
                                {"TAVIK_RELP_PEER", &tls.peer}};
    std::string given;
    for (const Setting &s : settings) {
        const char *v = get(s.name);
        *s.into = v != nullptr ? v : "";
        // Lists the names of the settings, not their values, for the message below.
        if (!s.into->empty()) given += std::string(given.empty() ? "" : ", ") + s.name;
    }
    // Any one setting turns TLS on, so a half-made configuration ends in an error and not in a
    // plain connection.
    tls.on = !given.empty();
    if (!tls.on) return true;
    // Everything lacking is gathered into one message. With only TAVIK_RELP_KEY set it names the
    // CA, the peer and the certificate.
    std::string missing;
    if (tls.ca.empty()) missing += "TAVIK_RELP_CA (the CA that signed the receiver)";
    if (tls.peer.empty())
        missing += std::string(missing.empty() ? "" : " and ") +
                   "TAVIK_RELP_PEER (the receiver's certificate name)";
    if (tls.cert.empty() != tls.key.empty())
        missing += std::string(missing.empty() ? "" : " and ") +
                   (tls.cert.empty() ? "TAVIK_RELP_CERT (with TAVIK_RELP_KEY)"
                                     : "TAVIK_RELP_KEY (with TAVIK_RELP_CERT)");
    if (!missing.empty()) {
        error = "TLS over RELP is on (" + given + " set) but needs " + missing;
        return false;
    }
    for (const Setting &s : settings) {
        // The peer is a name and not a file, so it is not looked up on disk.
        if (s.into == &tls.peer || s.into->empty()) continue;
        // Checked here so that an unreadable file is reported at the start, with the name of its
        // setting.
        if (access(s.into->c_str(), R_OK) != 0) {
            error = std::string(s.name) + ": cannot read " + *s.into + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// nullptr with error on a bad URL, bad TLS settings or a library that does not load. SIGPIPE is
// ignored for the whole process, and only once all of these have passed.
std::unique_ptr<Sink> make_relp_sink(const std::string &url, std::string &error) {
    std::string host, port;
    if (!parse_relp_url(url, host, port, error)) return nullptr;
    RelpTls tls;
    if (!relp_tls_from([](const char *name) -> const char * { return std::getenv(name); }, tls,
                       error))
        return nullptr;
    auto relp = std::make_unique<Relp>();
    if (!relp->load(error)) return nullptr;
    // librelp writes to its socket without MSG_NOSIGNAL: a receiver gone in
    // the middle of a write must be a broken session, not the shipper's end.
    signal(SIGPIPE, SIG_IGN);
    return std::make_unique<RelpSink>(host, port, std::move(tls), std::move(relp));
}

}  // namespace tavikctl::ship
