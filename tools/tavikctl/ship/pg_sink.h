// PostgreSQL, exactly once: each batch is copied into tavik_log_lines in the
// same transaction that writes the batch's position into
// tavik_ship_positions, so the database holds a line if and only if it holds
// a position past it. The database's position is the truth: a shipper starts
// from it, and asks for it again after any failure whose outcome it cannot
// know (a connection lost during COMMIT).
#ifndef TAVIKCTL_SHIP_PG_SINK_H
#define TAVIKCTL_SHIP_PG_SINK_H

#include <memory>
#include <string>

#include "ship/ship.h"

namespace tavikctl::ship {

// Checks a postgresql:// URI; false with error when it is not one or holds
// a password (which belongs in ~/.pgpass or PGPASSFILE).
bool check_postgres_url(const std::string &url, std::string &error);

// nullptr with error when libpq cannot be loaded. timeout_seconds: the
// deadline of connecting and of each statement's answer.
std::unique_ptr<Sink> make_postgres_sink(const std::string &url, int timeout_seconds,
                                         std::string &error);

// The schema the sink creates, for the docs and the receivers.
extern const char *const kPostgresSchema;
// The same with the lines partitioned by day and their retention
// (`ship --schema=partitioned`), made by the database's owner.
extern const char *const kPostgresPartitionedSchema;

}  // namespace tavikctl::ship

#endif
