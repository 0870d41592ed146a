#include "ship/pg_sink.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ship/dynlib.h"

namespace tavikctl::ship {

const char *const kPostgresSchema = R"(
CREATE TABLE IF NOT EXISTS tavik_log_lines (
    line_id     text NOT NULL,
    host        text NOT NULL,
    log         text NOT NULL,
    thread      text,
    logged_at   timestamptz,
    message     text NOT NULL,
    raw         bytea,
    prefix      text,
    file_offset bigint,
    seq         bigint,
    CONSTRAINT tavik_log_lines_line_id UNIQUE (line_id));
ALTER TABLE tavik_log_lines ADD COLUMN IF NOT EXISTS file_offset bigint,
    ADD COLUMN IF NOT EXISTS seq bigint, ADD COLUMN IF NOT EXISTS prefix text;
CREATE INDEX IF NOT EXISTS tavik_log_lines_host_time ON tavik_log_lines (host, logged_at);
CREATE INDEX IF NOT EXISTS tavik_log_lines_host_log_seq ON tavik_log_lines (host, log, seq);
CREATE TABLE IF NOT EXISTS tavik_log_gaps (
    host        text NOT NULL,
    log         text NOT NULL,
    file_id     text NOT NULL,
    file_offset bigint NOT NULL,
    bytes_lost  bigint,
    reason      text NOT NULL,
    noticed_at  timestamptz NOT NULL,
    seq         bigint NOT NULL);
CREATE INDEX IF NOT EXISTS tavik_log_gaps_host_log_seq ON tavik_log_gaps (host, log, seq);
CREATE TABLE IF NOT EXISTS tavik_ship_positions (
    host     text NOT NULL,
    log      text NOT NULL,
    position text NOT NULL,
    lines    bigint NOT NULL DEFAULT 0,
    acked_at timestamptz NOT NULL,
    PRIMARY KEY (host, log));
)";

namespace {

constexpr const char *kColumns =
    "(line_id, host, log, thread, logged_at, message, raw, prefix, file_offset, seq)";
constexpr std::uint16_t kFields = 10;               // in kColumns; seq is the last
constexpr std::int64_t kPostgresEpoch = 946684800;  // 2000-01-01 in Unix seconds
constexpr std::int64_t kSchemaLock = 0x7461766b;    // one creator of the tables at a time
// Whether the tables are there as this version writes them.
constexpr const char *kTablesThere =
    "SELECT to_regclass('tavik_ship_positions') IS NOT NULL AND "
    "to_regclass('tavik_log_gaps') IS NOT NULL AND "
    "to_regclass('tavik_log_lines_host_log_seq') IS NOT NULL AND "
    "(SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass('tavik_log_lines') AND "
    "attname IN ('file_offset', 'seq', 'prefix') AND NOT attisdropped) = 3";

// libpq, loaded at run time.
struct Pq {
    DynamicLibrary library;
    decltype(&PQconnectdbParams) connectdbParams;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) errorMessage;
    decltype(&PQfinish) finish;
    decltype(&PQexec) exec;
    decltype(&PQexecParams) execParams;
    decltype(&PQresultStatus) resultStatus;
    decltype(&PQresultErrorField) resultErrorField;
    decltype(&PQresultErrorMessage) resultErrorMessage;
    decltype(&PQclear) clear;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQgetisnull) getisnull;
    decltype(&PQntuples) ntuples;
    decltype(&PQputCopyData) putCopyData;
    decltype(&PQputCopyEnd) putCopyEnd;
    decltype(&PQgetResult) getResult;
    decltype(&PQconninfoParse) conninfoParse;
    decltype(&PQconninfoFree) conninfoFree;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&PQfreemem) freemem;
    decltype(&PQcmdTuples) cmdTuples;

    bool load(std::string &e) {
        return library.open("libpq.so.5", "libpq5", e) &&
               library.bind(connectdbParams, "PQconnectdbParams", e) &&
               library.bind(status, "PQstatus", e) &&
               library.bind(errorMessage, "PQerrorMessage", e) &&
               library.bind(finish, "PQfinish", e) && library.bind(exec, "PQexec", e) &&
               library.bind(execParams, "PQexecParams", e) &&
               library.bind(resultStatus, "PQresultStatus", e) &&
               library.bind(resultErrorField, "PQresultErrorField", e) &&
               library.bind(resultErrorMessage, "PQresultErrorMessage", e) &&
               library.bind(clear, "PQclear", e) && library.bind(getvalue, "PQgetvalue", e) &&
               library.bind(getisnull, "PQgetisnull", e) && library.bind(ntuples, "PQntuples", e) &&
               library.bind(putCopyData, "PQputCopyData", e) &&
               library.bind(putCopyEnd, "PQputCopyEnd", e) &&
               library.bind(getResult, "PQgetResult", e) &&
               library.bind(conninfoParse, "PQconninfoParse", e) &&
               library.bind(conninfoFree, "PQconninfoFree", e) &&
               library.bind(setNoticeProcessor, "PQsetNoticeProcessor", e) &&
               library.bind(freemem, "PQfreemem", e) && library.bind(cmdTuples, "PQcmdTuples", e);
    }
};

std::string first_line(const char *text) {
    std::string s = text != nullptr ? text : "";
    if (const std::size_t feed = s.find('\n'); feed != std::string::npos) s.resize(feed);
    return s.empty() ? "no reason given" : s;
}

void put16(std::string &out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}
void put32(std::string &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
void put64(std::string &out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
void put_field(std::string &out, std::string_view bytes) {
    put32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}
void put_null(std::string &out) {
    put32(out, 0xFFFFFFFFu);
}

// Numbers the rows of COPY data (prepare()'s) last_seq + 1, + 2, ...: the
// last field of each row.
void number_rows(std::string &copy, std::int64_t last_seq) {
    const auto get = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(copy[at + i]);
        return v;
    };
    std::size_t at = 19;  // signature, flags, header extension
    while (at + 2 <= copy.size()) {
        const std::uint32_t fields = get(at, 2);
        at += 2;
        if (fields == 0xFFFF) return;
        for (std::uint32_t f = 0; f < fields; ++f) {
            const std::uint32_t length = get(at, 4);
            at += 4;
            if (length == 0xFFFFFFFFu) continue;
            if (f + 1 == fields) {
                std::string seq;
                put64(seq, static_cast<std::uint64_t>(++last_seq));
                copy.replace(at, 8, seq);
            }
            at += length;
        }
    }
}

void quiet_notices(void *, const char *) {}

class PostgresSink final : public Sink {
  public:
    PostgresSink(std::string url, std::unique_ptr<Pq> pq)
        : url_(std::move(url)), pq_(std::move(pq)) {}
    ~PostgresSink() override { drop(); }

    bool connect(std::string &error) override;
    bool keeps_position() const override { return true; }
    bool stored_position(const std::string &host, const std::string &log,
                         std::optional<std::string> &position, std::string &error) override;
    void prepare(Batch &batch, const std::string &host, const std::string &log) const override;
    Delivered deliver(Batch &batch, const std::string &host, const std::string &log,
                      std::string &error) override;
    std::string describe() const override;

  private:
    void drop() {
        if (conn_ != nullptr) pq_->finish(conn_);
        conn_ = nullptr;
    }
    // Runs sql; false with error (and the connection dropped when it broke).
    bool run(const char *sql, std::string &error, std::string *sqlstate = nullptr,
             std::string *rows = nullptr);
    // Locks the position row; false when it cannot, or when another shipper
    // moved it. last_seq: the highest seq given to this log's lines so far.
    bool position_unmoved(const std::string &host, const std::string &log, std::int64_t &last_seq,
                          std::string &error);
    bool save_gaps(const Batch &batch, const std::string &host, const std::string &log,
                   std::int64_t last_seq, std::string &error);
    bool moved_ = false;  // the last check found the position moved by another shipper
    // COPY of the batch into table; sqlstate of a failure.
    bool copy(const char *table, const Batch &batch, std::string &error, std::string &sqlstate);
    bool save_position(const Batch &batch, std::uint64_t kept, const std::string &host,
                       const std::string &log, std::string &error);
    Delivered failed(std::string &error) {
        run("ROLLBACK", error);
        return moved_ ? Delivered::kMoved : Delivered::kAway;
    }

    std::string url_;
    std::unique_ptr<Pq> pq_;
    PGconn *conn_ = nullptr;
    std::optional<std::string> known_;  // the position in the table, as this shipper knows it
    std::pair<std::size_t, std::uint64_t> conflicts_{};  // lines of a staged batch, and kept
};

bool PostgresSink::run(const char *sql, std::string &error, std::string *sqlstate,
                       std::string *rows) {
    PGresult *r = pq_->exec(conn_, sql);
    const ExecStatusType s = r != nullptr ? pq_->resultStatus(r) : PGRES_FATAL_ERROR;
    const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    if (ok && rows != nullptr) *rows = pq_->cmdTuples(r);
    if (!ok) {
        std::string e = first_line(r != nullptr ? pq_->resultErrorMessage(r) : nullptr);
        if (e == "no reason given") e = first_line(pq_->errorMessage(conn_));
        if (error.empty()) error = e;
        if (sqlstate != nullptr) {
            const char *state = r != nullptr ? pq_->resultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
            *sqlstate = state != nullptr ? state : "";
        }
    }
    if (r != nullptr) pq_->clear(r);
    return ok;
}

bool PostgresSink::connect(std::string &error) {
    if (conn_ != nullptr && pq_->status(conn_) == CONNECTION_OK) return true;
    drop();
    const char *keys[] = {"dbname", "fallback_application_name", nullptr};
    const char *values[] = {url_.c_str(), "tavikctl-ship", nullptr};
    conn_ = pq_->connectdbParams(keys, values, 1);
    if (conn_ == nullptr || pq_->status(conn_) != CONNECTION_OK) {
        error = conn_ != nullptr ? first_line(pq_->errorMessage(conn_)) : "out of memory";
        drop();
        return false;
    }
    pq_->setNoticeProcessor(conn_, quiet_notices, nullptr);
    // Tables made already need no right to create any (a role of its own
    // for the shippers, or PostgreSQL 15's public schema).
    PGresult *r = pq_->exec(conn_, kTablesThere);
    const bool there = r != nullptr && pq_->resultStatus(r) == PGRES_TUPLES_OK &&
                       std::strcmp(pq_->getvalue(r, 0, 0), "t") == 0;
    if (r != nullptr) pq_->clear(r);
    if (there) return true;
    // Shippers that start together create the tables (or bring those of an
    // older version up to date: columns added, no row rewritten) once.
    const std::string create = std::string("BEGIN; SELECT pg_advisory_xact_lock(") +
                               std::to_string(kSchemaLock) + ");" + kPostgresSchema + "COMMIT";
    if (!run(create.c_str(), error)) {
        error = "cannot create the tables or bring them up to date: " + error;
        drop();
        return false;
    }
    return true;
}

// The position this shipper started from or stored last is still the one in
// the table (locked to the end of the transaction): else another shipper
// moved it, and this one must ask again. No session state is needed, so a
// pooler in transaction mode (PgBouncer) may stand between.
bool PostgresSink::position_unmoved(const std::string &host, const std::string &log,
                                    std::int64_t &last_seq, std::string &error) {
    const char *params[] = {host.c_str(), log.c_str()};
    // The positions' line count covers lines whose rows were removed since;
    // the highest seq stored covers positions removed (both only grow).
    PGresult *r = pq_->execParams(
        conn_,
        "SELECT position, greatest(lines, (SELECT coalesce(max(seq), 0) FROM tavik_log_lines "
        "WHERE host = $1 AND log = $2)) FROM tavik_ship_positions WHERE host = $1 AND log = $2 "
        "FOR UPDATE",
        2, nullptr, params, nullptr, nullptr, 0);
    bool asked = r != nullptr && pq_->resultStatus(r) == PGRES_TUPLES_OK;
    moved_ = false;
    std::optional<std::string> now;
    if (asked && pq_->ntuples(r) == 1) {
        now = pq_->getvalue(r, 0, 0);
        last_seq = std::strtoll(pq_->getvalue(r, 0, 1), nullptr, 10);
    }
    if (!asked)
        error = first_line(r != nullptr ? pq_->resultErrorMessage(r) : pq_->errorMessage(conn_));
    const bool first = asked && pq_->ntuples(r) == 0;
    if (r != nullptr) pq_->clear(r);
    if (first) {
        r = pq_->execParams(conn_,
                            "SELECT coalesce(max(seq), 0) FROM tavik_log_lines WHERE host = $1 "
                            "AND log = $2",
                            2, nullptr, params, nullptr, nullptr, 0);
        asked = r != nullptr && pq_->resultStatus(r) == PGRES_TUPLES_OK;
        if (asked)
            last_seq = std::strtoll(pq_->getvalue(r, 0, 0), nullptr, 10);
        else
            error =
                first_line(r != nullptr ? pq_->resultErrorMessage(r) : pq_->errorMessage(conn_));
        if (r != nullptr) pq_->clear(r);
    }
    if (!asked) return false;
    moved_ = now != known_;
    if (!moved_) return true;
    error = "another shipper moved the position of this log of " + host;
    return false;
}

bool PostgresSink::stored_position(const std::string &host, const std::string &log,
                                   std::optional<std::string> &position, std::string &error) {
    const char *params[] = {host.c_str(), log.c_str()};
    PGresult *r = pq_->execParams(
        conn_, "SELECT position FROM tavik_ship_positions WHERE host = $1 AND log = $2", 2, nullptr,
        params, nullptr, nullptr, 0);
    const bool ok = r != nullptr && pq_->resultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) error = first_line(pq_->errorMessage(conn_));
    position.reset();
    if (ok && pq_->ntuples(r) == 1 && !pq_->getisnull(r, 0, 0)) position = pq_->getvalue(r, 0, 0);
    if (r != nullptr) pq_->clear(r);
    if (ok) known_ = position;
    return ok;
}

// COPY's binary form: no escaping, the bytes as they are, times as integers.
void PostgresSink::prepare(Batch &batch, const std::string &host, const std::string &log) const {
    std::string &out = batch.payload;
    out.clear();
    std::size_t size = 32;
    for (const ShipRecord &r : batch.records)
        size += 104 + r.prefix.size() + r.id.size() + host.size() + log.size() + r.thread.size() +
                r.message.size() + (r.raw ? r.raw->size() : 0);
    out.reserve(size);
    out.append("PGCOPY\n\377\r\n\0", 11);
    put32(out, 0);  // flags
    put32(out, 0);  // header extension
    for (const ShipRecord &r : batch.records) {
        put16(out, kFields);
        put_field(out, r.id);
        put_field(out, host);
        put_field(out, log);
        if (r.thread.empty())
            put_null(out);
        else
            put_field(out, r.thread);
        if (r.logged_at) {
            put32(out, 8);
            put64(out, static_cast<std::uint64_t>(
                           (static_cast<std::int64_t>(*r.logged_at) - kPostgresEpoch) * 1'000'000));
        } else {
            put_null(out);
        }
        put_field(out, r.message);
        if (r.raw)
            put_field(out, *r.raw);
        else
            put_null(out);
        if (r.prefix.empty())
            put_null(out);
        else
            put_field(out, r.prefix);
        put32(out, 8);
        put64(out, r.offset);
        put32(out, 8);
        put64(out, 0);  // seq: given in deliver(), under the position's lock
    }
    put16(out, 0xFFFF);
    batch.lines = batch.records.size();
    batch.records.clear();
    batch.records.shrink_to_fit();
}

bool PostgresSink::copy(const char *table, const Batch &batch, std::string &error,
                        std::string &sqlstate) {
    const std::string sql =
        std::string("COPY ") + table + " " + kColumns + " FROM STDIN (FORMAT binary)";
    PGresult *r = pq_->exec(conn_, sql.c_str());
    const bool in = r != nullptr && pq_->resultStatus(r) == PGRES_COPY_IN;
    if (r != nullptr) pq_->clear(r);
    if (!in) {
        error = first_line(pq_->errorMessage(conn_));
        return false;
    }
    // In pieces of 1 MiB: libpq buffers what it is given.
    constexpr std::size_t kPiece = 1 << 20;
    bool sent = true;
    for (std::size_t at = 0; sent && at < batch.payload.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, batch.payload.size() - at);
        sent = pq_->putCopyData(conn_, batch.payload.data() + at, static_cast<int>(n)) == 1;
    }
    sent = pq_->putCopyEnd(conn_, sent ? nullptr : "send failed") == 1 && sent;
    bool ok = sent;
    while ((r = pq_->getResult(conn_)) != nullptr) {
        if (pq_->resultStatus(r) != PGRES_COMMAND_OK) {
            ok = false;
            if (error.empty()) error = first_line(pq_->resultErrorMessage(r));
            const char *state = pq_->resultErrorField(r, PG_DIAG_SQLSTATE);
            sqlstate = state != nullptr ? state : "";
        }
        pq_->clear(r);
    }
    if (!ok && error.empty()) error = first_line(pq_->errorMessage(conn_));
    return ok;
}

bool PostgresSink::save_gaps(const Batch &batch, const std::string &host, const std::string &log,
                             std::int64_t last_seq, std::string &error) {
    for (const ShipGap &gap : batch.gaps) {
        const std::string offset = std::to_string(gap.offset);
        const std::string lost = gap.bytes_lost ? std::to_string(*gap.bytes_lost) : "";
        const std::string noticed = std::to_string(static_cast<long long>(gap.noticed_at));
        const std::string seq =
            std::to_string(last_seq + static_cast<std::int64_t>(std::min(gap.before, batch.lines)));
        const char *params[] = {host.c_str(),
                                log.c_str(),
                                gap.file_id.c_str(),
                                offset.c_str(),
                                gap.bytes_lost ? lost.c_str() : nullptr,
                                gap.reason.c_str(),
                                noticed.c_str(),
                                seq.c_str()};
        PGresult *r = pq_->execParams(
            conn_,
            "INSERT INTO tavik_log_gaps (host, log, file_id, file_offset, bytes_lost, reason, "
            "noticed_at, seq) VALUES ($1, $2, $3, $4, $5, $6, to_timestamp($7), $8)",
            8, nullptr, params, nullptr, nullptr, 0);
        const bool ok = r != nullptr && pq_->resultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            error =
                first_line(r != nullptr ? pq_->resultErrorMessage(r) : pq_->errorMessage(conn_));
        if (r != nullptr) pq_->clear(r);
        if (!ok) return false;
    }
    return true;
}

bool PostgresSink::save_position(const Batch &batch, std::uint64_t kept, const std::string &host,
                                 const std::string &log, std::string &error) {
    const std::string lines = std::to_string(kept);
    const char *params[] = {host.c_str(), log.c_str(), batch.position.c_str(), lines.c_str()};
    PGresult *r = pq_->execParams(
        conn_,
        "INSERT INTO tavik_ship_positions (host, log, position, lines, acked_at) "
        "VALUES ($1, $2, $3, $4, now()) ON CONFLICT (host, log) DO UPDATE SET "
        "position = EXCLUDED.position, lines = tavik_ship_positions.lines + EXCLUDED.lines, "
        "acked_at = EXCLUDED.acked_at",
        4, nullptr, params, nullptr, nullptr, 0);
    const bool ok = r != nullptr && pq_->resultStatus(r) == PGRES_COMMAND_OK;
    if (!ok)
        error = first_line(r != nullptr ? pq_->resultErrorMessage(r) : pq_->errorMessage(conn_));
    if (r != nullptr) pq_->clear(r);
    return ok;
}

Delivered PostgresSink::deliver(Batch &batch, const std::string &host, const std::string &log,
                                std::string &error) {
    if (conn_ == nullptr || pq_->status(conn_) != CONNECTION_OK) {
        error = "the connection was lost";
        return Delivered::kAway;
    }
    std::string sqlstate;
    conflicts_ = {};
    moved_ = false;
    std::int64_t last_seq = 0;
    if (!run("BEGIN", error)) return Delivered::kAway;
    if (!position_unmoved(host, log, last_seq, error)) return failed(error);
    std::uint64_t kept = batch.lines;
    if (batch.lines > 0) number_rows(batch.payload, last_seq);
    if (batch.lines > 0 && !copy("tavik_log_lines", batch, error, sqlstate)) {
        if (sqlstate != "23505") return failed(error);
        // Some of these lines are there already (another reader carried them,
        // or the positions were reset): this batch goes through a staging
        // table and keeps only the new ones.
        error.clear();
        std::string rows;
        if (!run("ROLLBACK", error) || !run("BEGIN", error) ||
            !position_unmoved(host, log, last_seq, error))
            return failed(error);
        number_rows(batch.payload, last_seq);
        if (!run("CREATE TEMPORARY TABLE tavik_staging "
                 "(LIKE tavik_log_lines INCLUDING DEFAULTS) ON COMMIT DROP",
                 error) ||
            !copy("tavik_staging", batch, error, sqlstate) ||
            !run("INSERT INTO tavik_log_lines (line_id, host, log, thread, logged_at, message, "
                 "raw, prefix, file_offset, seq) SELECT line_id, host, log, thread, logged_at, "
                 "message, raw, prefix, file_offset, seq FROM tavik_staging ON CONFLICT (line_id) "
                 "DO NOTHING",
                 error, nullptr, &rows))
            return failed(error);
        kept = std::strtoull(rows.c_str(), nullptr, 10);
        conflicts_ = {batch.lines, kept};
    }
    if (!save_gaps(batch, host, log, last_seq, error)) return failed(error);
    if (!save_position(batch, kept, host, log, error)) return failed(error);
    // A connection lost here leaves the outcome unknown: the shipper asks for
    // the position again before it goes on.
    if (!run("COMMIT", error)) return Delivered::kAway;
    known_ = batch.position;
    if (conflicts_.first > 0)
        std::fprintf(stderr,
                     "tavikctl: ship: %llu of a batch's %llu lines were stored already (another "
                     "reader, or positions reset); the other %llu are stored now\n",
                     static_cast<unsigned long long>(conflicts_.first - conflicts_.second),
                     static_cast<unsigned long long>(conflicts_.first),
                     static_cast<unsigned long long>(conflicts_.second));
    conflicts_ = {};
    return Delivered::kStored;
}

std::string PostgresSink::describe() const {
    std::string where = "PostgreSQL";
    char *message = nullptr;
    PQconninfoOption *options = pq_->conninfoParse(url_.c_str(), &message);
    if (message != nullptr) pq_->freemem(message);
    if (options == nullptr) return where;
    std::string host, port, db;
    for (PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        if (std::strcmp(o->keyword, "host") == 0) host = o->val;
        if (std::strcmp(o->keyword, "port") == 0) port = o->val;
        if (std::strcmp(o->keyword, "dbname") == 0) db = o->val;
    }
    pq_->conninfoFree(options);
    if (!db.empty()) where += " database " + db;
    if (!host.empty()) where += " on " + host + (port.empty() ? "" : ":" + port);
    return where;
}

}  // namespace

bool check_postgres_url(const std::string &url, std::string &error) {
    if (url.rfind("postgresql://", 0) != 0 && url.rfind("postgres://", 0) != 0) {
        error = "not a postgresql:// URL";
        return false;
    }
    // user:password@ before the host part.
    const std::size_t start = url.find("://") + 3;
    const std::size_t at = url.find('@', start);
    const std::size_t slash = url.find('/', start);
    const std::string authority = url.substr(start, std::min(at, slash) - start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash) &&
        authority.find(':') != std::string::npos) {
        error = "the URL holds a password: put it in ~/.pgpass (or PGPASSFILE) instead";
        return false;
    }
    if (url.find("password=") != std::string::npos) {
        error = "the URL holds a password: put it in ~/.pgpass (or PGPASSFILE) instead";
        return false;
    }
    return true;
}

std::unique_ptr<Sink> make_postgres_sink(const std::string &url, std::string &error) {
    auto pq = std::make_unique<Pq>();
    if (!pq->load(error)) return nullptr;
    return std::make_unique<PostgresSink>(url, std::move(pq));
}

}  // namespace tavikctl::ship
