// `tavikctl log --from URL [--host NAME]...`: the fleet's lines from the
// shipper's PostgreSQL tables, with the local viewer's filters and output.
#ifndef TAVIKCTL_FLEET_FLEET_LOG_H
#define TAVIKCTL_FLEET_FLEET_LOG_H

#include "log/request.h"

namespace tavikctl::fleet {

// Prints the lines (or, with --stats, counts per host) of request.from,
// then follows them with -f. Returns the exit code.
int run_log_from(const LogRequest &request);

}  // namespace tavikctl::fleet

#endif
