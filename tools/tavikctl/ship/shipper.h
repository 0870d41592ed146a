// The shipper: a reading thread pulls batches from the source and has the
// sink prepare them, at most one batch ahead (so memory stays bounded and the
// source is not read while the sink is away); the main thread delivers them
// and, once the sink has them, records the position.
#ifndef TAVIKCTL_SHIP_SHIPPER_H
#define TAVIKCTL_SHIP_SHIPPER_H

#include <cstddef>
#include <optional>
#include <string>

#include "ship/ship.h"

namespace tavikctl::ship {

struct ShipperSettings {
    std::optional<std::string> state_file;  // --cursor
    std::size_t batch_lines = 20000;
    std::size_t batch_bytes = 4 << 20;
    int lag_report_seconds = 60;
};

// Runs until SIGINT or SIGTERM (which must be blocked in every thread before
// the call): then it ships what the log holds, waiting for the sink if it is
// away, and returns 0. A second signal ends it after the batch in hand.
// Under systemd (NOTIFY_SOCKET) it says READY=1 once it has read the log to
// its end for the first time.
int run_shipper(Source &source, Sink &sink, const ShipperSettings &settings);

}  // namespace tavikctl::ship

#endif
