// The shipper: a reading thread pulls batches from the source and has the
// sink prepare them, at most one batch ahead (so memory stays bounded and the
// source is not read while the sink is away); the main thread delivers them
// and, once the sink has them, records the position.
#ifndef TAVIKCTL_SHIP_SHIPPER_H
#define TAVIKCTL_SHIP_SHIPPER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ship/ship.h"

namespace tavikctl::ship {

struct ShipperSettings {
    std::optional<std::string> state_file;  // --cursor
    std::size_t batch_lines = 20000;
    std::size_t batch_bytes = 4 << 20;
    int lag_report_seconds = 60;
    int stop_wait_seconds = 45;   // --stop-wait: how long a stop waits for a sink that is away
    int interval_ms = 1000;       // --interval: caught up, one delivery at most this often
    int idle_close_seconds = 30;  // --idle-close: nothing to send this long, the sink rests
    // The log's bytes past a position ("": all of them), for the final word
    // of a run that ends with lines not stored.
    std::uint64_t (*bytes_past)(const std::string &log_key, const std::string &position) = nullptr;
};

// Runs until SIGINT or SIGTERM (which must be blocked in every thread before
// the call): then it ships what the log holds while the sink takes it, and
// returns 0 once everything read is stored. With the sink away it waits up
// to stop_wait_seconds; that passed, or at a second signal, it ends at once
// with kLinesRemain and the bytes not stored on standard error (they stay
// on disk; the stored position has not moved past them). Under systemd
// (NOTIFY_SOCKET) it says READY=1 once it has read the log to its end for
// the first time. Errors that waiting cannot heal end it at start with
// kEnvironment.
int run_shipper(Source &source, Sink &sink, const ShipperSettings &settings);

// For a sink's waits: a descriptor that turns readable when SIGINT or
// SIGTERM is pending, and whether the run must end at once (a second
// signal); stop_now() takes the pending signals.
int stop_signal_fd();
bool stop_now();

}  // namespace tavikctl::ship

#endif
