#include "ship/relp_sink.h"

#include <librelp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/times.h"
#include "ship/dynlib.h"

namespace tavikctl::ship {
namespace {

using Json = nlohmann::json;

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

void no_debug(char *, ...) {}

std::string setting(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

class RelpSink final : public Sink {
  public:
    RelpSink(std::string host, std::string port, std::unique_ptr<Relp> relp)
        : host_(std::move(host)), port_(std::move(port)), relp_(std::move(relp)) {}
    ~RelpSink() override {
        close_session();
        if (engine_ != nullptr) relp_->engineDestruct(&engine_);
    }

    bool connect(std::string &error) override;
    bool keeps_position() const override { return false; }
    bool stored_position(const std::string &, const std::string &,
                         std::optional<std::string> &position, std::string &) override {
        position.reset();
        return true;
    }
    void prepare(Batch &batch, const std::string &host, const std::string &log) const override;
    Delivered deliver(Batch &batch, const std::string &host, const std::string &log,
                      std::string &error) override;
    std::string describe() const override { return "RELP receiver " + host_ + ":" + port_; }

    static void on_error(void *user, char *, char *message, relpRetVal) {
        auto *self = static_cast<RelpSink *>(user);
        if (self == nullptr) return;
        self->broken_ = true;
        if (self->error_.empty() && message != nullptr) self->error_ = message;
    }

  private:
    bool open_session(std::size_t frames, std::string &error);
    // An orderly close; true when the server answered it.
    bool close_session();

    std::string host_, port_;
    std::unique_ptr<Relp> relp_;
    relpEngine_t *engine_ = nullptr;
    relpClt_t *client_ = nullptr;
    bool broken_ = false;
    std::string error_;
};

bool RelpSink::open_session(std::size_t frames, std::string &error) {
    if (engine_ == nullptr) {
        if (relp_->engineConstruct(&engine_) != RELP_RET_OK) {
            error = "cannot start librelp";
            return false;
        }
        relp_->setDbgprint(engine_, no_debug);
        relp_->setEnableCmd(engine_,
                            reinterpret_cast<unsigned char *>(const_cast<char *>("syslog")),
                            eRelpCmdState_Required);
        relp_->setOnErr(engine_, on_error);
    }
    broken_ = false;
    error_.clear();
    if (relp_->cltConstruct(engine_, &client_) != RELP_RET_OK) {
        error = "cannot make a RELP client";
        return false;
    }
    relp_->setUsrPtr(client_, this);
    relp_->setTimeout(client_, 30);
    relp_->setConnTimeout(client_, 10);
    relp_->setWindowSize(client_, static_cast<int>(frames + 2));
    if (const std::string ca = setting("TAVIK_RELP_CA"); !ca.empty()) {
        relp_->enableTLS(client_);
        relp_->setCACert(client_, const_cast<char *>(ca.c_str()));
        if (const std::string cert = setting("TAVIK_RELP_CERT"); !cert.empty())
            relp_->setOwnCert(client_, const_cast<char *>(cert.c_str()));
        if (const std::string key = setting("TAVIK_RELP_KEY"); !key.empty())
            relp_->setPrivKey(client_, const_cast<char *>(key.c_str()));
        if (const std::string peer = setting("TAVIK_RELP_PEER"); !peer.empty()) {
            relp_->setAuthMode(client_, const_cast<char *>("name"));
            relp_->addPermittedPeer(client_, const_cast<char *>(peer.c_str()));
        }
    }
    const relpRetVal r =
        relp_->connect(client_, AF_UNSPEC, reinterpret_cast<unsigned char *>(port_.data()),
                       reinterpret_cast<unsigned char *>(host_.data()));
    if (r != RELP_RET_OK || broken_) {
        error =
            error_.empty() ? "cannot connect (librelp error " + std::to_string(r) + ")" : error_;
        close_session();
        return false;
    }
    return true;
}

bool RelpSink::close_session() {
    if (client_ == nullptr) return false;
    relp_->cltDestruct(engine_, &client_);
    client_ = nullptr;
    return !broken_;
}

bool RelpSink::connect(std::string &error) {
    if (client_ != nullptr) return true;
    return open_session(kRelpBatchLines, error);
}

// Each record a frame: a syslog header with the host, then the record as
// one JSON object, as `log -o json` writes it, with its id.
void RelpSink::prepare(Batch &batch, const std::string &host, const std::string &log) const {
    batch.frames.clear();
    batch.frames.reserve(batch.records.size());
    // The header's host name is printable ASCII without spaces (the record
    // has the name as it is).
    std::string header_host = host.empty() ? "-" : host.substr(0, 255);
    for (char &c : header_host)
        if (c <= ' ' || c > '~') c = '_';
    for (const ShipRecord &r : batch.records) {
        Json j = {{"id", r.id},
                  {"host", host},
                  {"log", log},
                  {"offset", r.offset},
                  {"message", r.message}};
        j["thread"] = r.thread.empty() ? Json() : Json(r.thread);
        j["time"] = r.logged_at ? Json(rfc3339(*r.logged_at)) : Json();
        if (r.raw) {
            static constexpr char kDigits[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string b64;
            const std::string &s = *r.raw;
            for (std::size_t i = 0; i < s.size(); i += 3) {
                const std::size_t n = std::min<std::size_t>(3, s.size() - i);
                std::uint32_t v = 0;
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
        frame += j.dump(-1, ' ', false, Json::error_handler_t::replace);
        batch.frames.push_back(std::move(frame));
    }
    batch.lines = batch.records.size();
    batch.records.clear();
    batch.records.shrink_to_fit();
}

Delivered RelpSink::deliver(Batch &batch, const std::string &, const std::string &,
                            std::string &error) {
    if (client_ == nullptr && !open_session(batch.frames.size(), error)) return Delivered::kAway;
    for (std::string &frame : batch.frames) {
        const relpRetVal r = relp_->sendSyslog(
            client_, reinterpret_cast<unsigned char *>(frame.data()), frame.size());
        if (r != RELP_RET_OK || broken_) {
            error =
                error_.empty() ? "send failed (librelp error " + std::to_string(r) + ")" : error_;
            close_session();
            return Delivered::kAway;
        }
    }
    if (!close_session()) {
        error = error_.empty() ? "the close of the session was not answered" : error_;
        return Delivered::kAway;
    }
    return Delivered::kStored;
}

}  // namespace

bool parse_relp_url(const std::string &url, std::string &host, std::string &port,
                    std::string &error) {
    const std::string scheme = "relp://";
    error = "not a relp://HOST:PORT URL";
    if (url.rfind(scheme, 0) != 0) return false;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::size_t colon;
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
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) == 0 ||
        std::stoi(port) > 65535)
        return false;
    error.clear();
    return true;
}

std::unique_ptr<Sink> make_relp_sink(const std::string &url, std::string &error) {
    std::string host, port;
    if (!parse_relp_url(url, host, port, error)) return nullptr;
    auto relp = std::make_unique<Relp>();
    if (!relp->load(error)) return nullptr;
    return std::make_unique<RelpSink>(host, port, std::move(relp));
}

}  // namespace tavikctl::ship
