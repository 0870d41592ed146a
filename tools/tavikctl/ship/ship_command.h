// `tavikctl ship`: its options, the shipper's run and --status.
//   ship --to URL [--cursor FILE] [--host NAME] [OPTIONS] DIR
//   ship --status --cursor FILE [-o json] [DIR]
//   ship --schema
#ifndef TAVIKCTL_SHIP_SHIP_COMMAND_H
#define TAVIKCTL_SHIP_SHIP_COMMAND_H

#include <optional>
#include <span>
#include <string>

#include "core/options.h"

namespace tavikctl::ship {

struct ShipRequest {
    std::optional<std::string> to;      // --to URL
    std::optional<std::string> cursor;  // --cursor FILE
    std::optional<std::string> host;    // --host NAME
    std::optional<std::string> folder;  // DIR
    int behind_seconds = 60;            // --behind SECONDS: when a lag is told
    int timeout_seconds = 60;           // --timeout: the deadline of a connection, an answer
    int stop_wait_seconds = 45;         // --stop-wait: a stop's wait for a sink away
    int interval_ms = 1000;             // --interval: caught up, deliveries this far apart
    int idle_close_seconds = 30;        // --idle-close: nothing to send, the connection closed
    bool status = false;
    bool json = false;
    bool help = false;
    bool schema = false;       // --schema: print the tables' SQL
    bool partitioned = false;  // --schema=partitioned: by day, with their retention
};

// ship's own options, for the command line's first reading.
std::span<const OptionRow> ship_options();

// argv: the tool's command line (argv[0] the tool, "ship" the first operand)
// or ship's alone (argv[0] "ship"). False with error for a wrong command line.
bool parse_ship_command(int argc, char **argv, ShipRequest &request, std::string &error);

std::string ship_usage();

// Returns the exit status.
int run_ship_command(int argc, char **argv);

}  // namespace tavikctl::ship

#endif
