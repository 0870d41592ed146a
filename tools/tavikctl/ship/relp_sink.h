// RELP into rsyslog's imrelp. librelp's client calls do not say which frame
// the server answered; what they do say is whether a session closed in
// order. The server answers "close" only after every frame sent before it
// (RELP answers in order), and librelp reports a close that got no answer
// through the engine's error callback. So a batch is one session: open, its
// frames (the window is larger than the batch, so no send waits on it),
// close; the batch counts as acknowledged only when the close was answered
// and no error was reported. A receiver lost mid-batch makes the whole batch
// go again: repeats are at most one batch, each record carrying its id.
#ifndef TAVIKCTL_SHIP_RELP_SINK_H
#define TAVIKCTL_SHIP_RELP_SINK_H

#include <memory>
#include <string>

#include "ship/ship.h"

namespace tavikctl::ship {

// relp://HOST:PORT; false with error for anything else.
bool parse_relp_url(const std::string &url, std::string &host, std::string &port,
                    std::string &error);

// TLS settings, from the environment (TAVIK_RELP_CA, TAVIK_RELP_CERT,
// TAVIK_RELP_KEY, TAVIK_RELP_PEER); none: plain TCP.
std::unique_ptr<Sink> make_relp_sink(const std::string &url, std::string &error);

// The most records in one batch (one session).
constexpr std::size_t kRelpBatchLines = 1000;

}  // namespace tavikctl::ship

#endif
