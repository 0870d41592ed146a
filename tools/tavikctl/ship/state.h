// The shipper's state file (`ship --cursor FILE`): the position acknowledged
// last, when, and by which sink. For a sink that keeps no positions of its
// own (RELP) it is the truth; for PostgreSQL a copy for `ship --status`.
#ifndef TAVIKCTL_SHIP_STATE_H
#define TAVIKCTL_SHIP_STATE_H

#include <cstdint>
#include <ctime>
#include <string>

namespace tavikctl::ship {

struct ShipState {
    std::string position;  // the source's text; "" before the first acknowledgement
    std::string log;       // the log's file
    std::string host;
    std::string sink;           // described, without secrets
    std::int64_t acked_at = 0;  // epoch seconds of the last acknowledgement
    std::uint64_t lines = 0;    // acknowledged through this file, in all runs
};

enum class StateLoad { kAbsent, kLoaded, kBad };

StateLoad load_state(const std::string &path, ShipState &state, std::string &error);

// Atomically (a temporary file renamed over it), synced when durable.
bool save_state(const std::string &path, const ShipState &state, bool durable, std::string &error);

}  // namespace tavikctl::ship

#endif
