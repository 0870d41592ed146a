// `log --from URL --stats`: per host, the lines that pass the filters, their
// bytes as written, first and last times, the gaps the shipper noticed and
// how long ago it last stored a batch.
#ifndef TAVIKCTL_FLEET_FLEET_STATS_H
#define TAVIKCTL_FLEET_FLEET_STATS_H

#include "fleet/pq_client.h"
#include "log/request.h"

namespace tavikctl::fleet {

// Prints the table (or one JSON object); returns the exit code.
int print_fleet_stats(Connection &db, const LogRequest &request);

}  // namespace tavikctl::fleet

#endif
