// RELP into rsyslog's imrelp. librelp's client calls do not say which frame
// the server answered; what they do say is whether a session closed in
// order. The server answers "close" only after every frame sent before it
// (RELP answers in order), and librelp reports a close that got no answer
// through the engine's error callback. So a batch is one session: open, its
// frames, close; the batch counts as acknowledged only when the close was
// answered and no error was reported. A receiver lost mid-batch makes the
// whole batch go again, each record carrying its id; the batch is sized to
// the receiver's measured pace, so that is a couple of seconds' worth.
#ifndef TAVIKCTL_SHIP_RELP_SINK_H
#define TAVIKCTL_SHIP_RELP_SINK_H

#include <memory>
#include <string>

#include "ship/ship.h"

namespace tavikctl::ship {

// relp://HOST:PORT; false with error for anything else.
bool parse_relp_url(const std::string &url, std::string &host, std::string &port,
                    std::string &error);

// TLS over RELP from the settings TAVIK_RELP_CA, TAVIK_RELP_CERT,
// TAVIK_RELP_KEY and TAVIK_RELP_PEER (get: std::getenv or a stand-in). On
// when any is set; then CA (to check the receiver) and PEER (the name its
// certificate must have) are needed, CERT and KEY go together, and each file
// must be readable. False with error (one line) otherwise.
struct RelpTls {
    bool on = false;
    std::string ca, cert, key, peer;
};
bool relp_tls_from(const char *(*get)(const char *), RelpTls &tls, std::string &error);

// TLS from the environment; none: plain TCP.
std::unique_ptr<Sink> make_relp_sink(const std::string &url, std::string &error);

// The host's name in a frame's syslog header, which the file receiver makes
// a file name of: letters, digits, '-', '_' and '.' (not first) as they are,
// every other byte as %xx (so distinct names stay distinct and none holds a
// '/'); past kRelpHeaderHostMost characters the name is cut and ends in '~'
// and the 16 hex digits of its FNV-1a hash. The record keeps the name as it is.
constexpr std::size_t kRelpHeaderHostMost = 200;
std::string relp_header_host(const std::string &host);

// The most records in one batch (one session).
constexpr std::size_t kRelpBatchLines = 1000;

}  // namespace tavikctl::ship

#endif
