/*
 * Ships batches of log lines to PostgreSQL through libpq, so that a batch's rows, its gaps and the
 * new position commit in one transaction. prepare() encodes the records as a binary COPY payload
 * without using the connection; deliver() then runs attempt(), which locks the position row,
 * numbers the rows, copies them and saves gaps and position. Statements go out through
 * non-blocking libpq calls, and their waits end at deadline_ or on a stop. The caller must have a
 * connection from connect(), except after rest(), and must read stored_position() so that known_
 * matches the table before it delivers.
 */
#include "ship/pg_sink.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "ship/dynlib.h"
#include "ship/shipper.h"

namespace tavikctl::ship {

namespace {

// The tables' SQL, in pieces that both forms share.
constexpr const char *kLinesColumns = R"(    line_id     text NOT NULL,
    host        text NOT NULL,
    log         text NOT NULL,
    thread      text,
    logged_at   timestamptz,
    message     text NOT NULL,
    raw         bytea,
    prefix      text,
    file_offset bigint,
    seq         bigint,
)";
// The primary key (host, log) is the conflict target of save_position(), and gives
// position_unmoved() a single row to lock for each log. The index on (host, log, seq) lets
// max(seq) be read from its end rather than from all of the log's lines.
constexpr const char *kOtherTables =
    R"(CREATE INDEX IF NOT EXISTS tavik_log_lines_host_time ON tavik_log_lines (host, logged_at);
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

// The ALTER matters for a table that exists already: CREATE TABLE IF NOT EXISTS leaves such a
// table as it is, so the added columns have to come separately. On a new table it changes nothing.
const std::string kPlainText = std::string(R"(
CREATE TABLE IF NOT EXISTS tavik_log_lines (
)") + kLinesColumns + R"(    CONSTRAINT tavik_log_lines_line_id UNIQUE (line_id));
ALTER TABLE tavik_log_lines ADD COLUMN IF NOT EXISTS file_offset bigint,
    ADD COLUMN IF NOT EXISTS seq bigint, ADD COLUMN IF NOT EXISTS prefix text;
)" + kOtherTables;

// PostgreSQL wants the partition key within a unique constraint, hence (line_id, logged_at) here.
// The default partition takes lines with no time and those of days that have no partition. The
// loop includes both ends: ahead_days 3 makes today and three days more. The drop test is strict:
// with keep_days 30, the partition dated exactly 30 days ago stays. The closing call, at 36500
// days, is there to make the first partitions.
const std::string kPartitionedText = std::string(R"(
CREATE TABLE IF NOT EXISTS tavik_log_lines (
)") + kLinesColumns + R"(    CONSTRAINT tavik_log_lines_line_id UNIQUE (line_id, logged_at))
    PARTITION BY RANGE (logged_at);
CREATE TABLE IF NOT EXISTS tavik_log_lines_undated PARTITION OF tavik_log_lines DEFAULT;
)" + kOtherTables + R"(-- A partition a day, made ahead_days ahead; those older than keep_days
-- dropped whole (no row deleted, no vacuum). Run it daily (cron, a timer).
CREATE OR REPLACE FUNCTION tavik_log_retention(keep_days integer, ahead_days integer DEFAULT 3)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    day date;
    part text;
BEGIN
    FOR i IN 0..ahead_days LOOP
        day := current_date + i;
        BEGIN
            EXECUTE format('CREATE TABLE IF NOT EXISTS %I PARTITION OF tavik_log_lines '
                           'FOR VALUES FROM (%L) TO (%L)',
                           'tavik_log_lines_' || to_char(day, 'YYYYMMDD'), day, day + 1);
        EXCEPTION WHEN check_violation THEN
            RAISE WARNING 'the undated partition holds lines of %: its day is not made', day;
        END;
    END LOOP;
    FOR part IN
        SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid
         WHERE i.inhparent = 'tavik_log_lines'::regclass AND c.relname ~ '^tavik_log_lines_\d{8}$'
           AND to_date(right(c.relname, 8), 'YYYYMMDD') < current_date - keep_days
    LOOP
        EXECUTE format('DROP TABLE %I', part);
    END LOOP;
END $$;
SELECT tavik_log_retention(36500);
)";

}  // namespace

// These point into the two strings above, which are built at program start, in the order written
// here. Another source file's static initialiser must not read them, as they may not be set yet.
const char *const kPostgresSchema = kPlainText.c_str();
const char *const kPostgresPartitionedSchema = kPartitionedText.c_str();

namespace {

// The order here is the order in which prepare() writes the fields. A column added or moved must
// change here, in kFields and in prepare() together, with seq kept last because number_rows()
// overwrites the last field.
constexpr const char *kColumns =
    "(line_id, host, log, thread, logged_at, message, raw, prefix, file_offset, seq)";
constexpr std::uint16_t kFields = 10;               // in kColumns; seq is the last
constexpr std::int64_t kPostgresEpoch = 946684800;  // 2000-01-01 in Unix seconds
// The key of an advisory lock: it excludes only sessions that ask for the same number, so shippers
// that may start together must agree on it.
constexpr std::int64_t kSchemaLock = 0x7461766b;    // one creator of the tables at a time
// Whether the tables are there as this version writes them.
constexpr const char *kTablesThere =
    "SELECT to_regclass('tavik_ship_positions') IS NOT NULL AND "
    "to_regclass('tavik_log_gaps') IS NOT NULL AND "
    "to_regclass('tavik_log_lines_host_log_seq') IS NOT NULL AND "
    "(SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass('tavik_log_lines') AND "
    "attname IN ('file_offset', 'seq', 'prefix') AND NOT attisdropped) = 3";

using Clock = std::chrono::steady_clock;

// libpq, loaded at run time.
struct Pq {
    DynamicLibrary library;
    // decltype takes each signature from libpq's header without calling the function, so the
    // program needs no link to the library. The pointers may be called only after load() returned
    // true.
    decltype(&PQconnectStartParams) connectStartParams;
    decltype(&PQconnectPoll) connectPoll;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) errorMessage;
    decltype(&PQfinish) finish;
    decltype(&PQsocket) socket;
    decltype(&PQsetnonblocking) setnonblocking;
    decltype(&PQsendQuery) sendQuery;
    decltype(&PQsendQueryParams) sendQueryParams;
    decltype(&PQflush) flush;
    decltype(&PQisBusy) isBusy;
    decltype(&PQconsumeInput) consumeInput;
    decltype(&PQresultStatus) resultStatus;
    decltype(&PQresultErrorField) resultErrorField;
    decltype(&PQresultErrorMessage) resultErrorMessage;
    decltype(&PQclear) clear;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQgetisnull) getisnull;
    decltype(&PQntuples) ntuples;
    decltype(&PQnfields) nfields;
    decltype(&PQputCopyData) putCopyData;
    decltype(&PQputCopyEnd) putCopyEnd;
    decltype(&PQgetResult) getResult;
    decltype(&PQgetCancel) getCancel;
    decltype(&PQcancel) cancel;
    decltype(&PQfreeCancel) freeCancel;
    decltype(&PQconninfoParse) conninfoParse;
    decltype(&PQconninfoFree) conninfoFree;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&PQfreemem) freemem;

    // Stops at the first step that fails, which leaves its reason in e. The functions not reached
    // by then stay unbound, so after false the whole struct is of no use.
    bool load(std::string &e) {
        return library.open("libpq.so.5", "libpq5", e) &&
               library.bind(connectStartParams, "PQconnectStartParams", e) &&
               library.bind(connectPoll, "PQconnectPoll", e) &&
               library.bind(status, "PQstatus", e) &&
               library.bind(errorMessage, "PQerrorMessage", e) &&
               library.bind(finish, "PQfinish", e) && library.bind(socket, "PQsocket", e) &&
               library.bind(setnonblocking, "PQsetnonblocking", e) &&
               library.bind(sendQuery, "PQsendQuery", e) &&
               library.bind(sendQueryParams, "PQsendQueryParams", e) &&
               library.bind(flush, "PQflush", e) && library.bind(isBusy, "PQisBusy", e) &&
               library.bind(consumeInput, "PQconsumeInput", e) &&
               library.bind(resultStatus, "PQresultStatus", e) &&
               library.bind(resultErrorField, "PQresultErrorField", e) &&
               library.bind(resultErrorMessage, "PQresultErrorMessage", e) &&
               library.bind(clear, "PQclear", e) && library.bind(getvalue, "PQgetvalue", e) &&
               library.bind(getisnull, "PQgetisnull", e) && library.bind(ntuples, "PQntuples", e) &&
               library.bind(nfields, "PQnfields", e) &&
               library.bind(putCopyData, "PQputCopyData", e) &&
               library.bind(putCopyEnd, "PQputCopyEnd", e) &&
               library.bind(getResult, "PQgetResult", e) &&
               library.bind(getCancel, "PQgetCancel", e) && library.bind(cancel, "PQcancel", e) &&
               library.bind(freeCancel, "PQfreeCancel", e) &&
               library.bind(conninfoParse, "PQconninfoParse", e) &&
               library.bind(conninfoFree, "PQconninfoFree", e) &&
               library.bind(setNoticeProcessor, "PQsetNoticeProcessor", e) &&
               library.bind(freemem, "PQfreemem", e);
    }
};

// Cuts libpq's messages, which often run over several lines, to one that fits a log: text up to
// the first line feed, without trailing spaces. Null, empty or blank text gives "no reason given",
// a wording that results() compares against, so the two must change together.
std::string first_line(const char *text) {
    std::string s = text != nullptr ? text : "";
    if (const std::size_t feed = s.find('\n'); feed != std::string::npos) s.resize(feed);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s.empty() ? "no reason given" : s;
}

// Plain substring search, in which case matters.
bool says(const std::string &text, std::initializer_list<const char *> any) {
    for (const char *words : any)
        if (text.find(words) != std::string::npos) return true;
    return false;
}

// What a refused connection means, from the server's (or the pooler's) words.
Failure connect_failure(const std::string &m) {
    // Crowding is looked for first, so a message that matches both lists counts as crowded.
    if (says(m, {"too many clients", "remaining connection slots", "too many connections",
                 "no more connections allowed"}))
        return Failure::kCrowded;
    if (says(m, {"password authentication failed", "no password supplied", "authentication failed",
                 "does not exist", "no pg_hba.conf entry", "not permitted to log in",
                 "permission denied for database", "no such database", "no such user"}))
        return Failure::kLasting;
    // Words that match neither list count as passing, so an unknown reason never becomes a lasting
    // failure.
    return Failure::kPassing;
}

// The put functions write the high byte first, the order COPY's binary form asks for whatever the
// machine's own order is: put16 of 10 appends the bytes 00 0A.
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
// A length in four bytes, then the bytes themselves. An empty string is length 0, which the server
// keeps apart from NULL.
void put_field(std::string &out, std::string_view bytes) {
    put32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}
// Length -1 with no bytes after it is how the binary form writes NULL.
void put_null(std::string &out) {
    put32(out, 0xFFFFFFFFu);
}

// 11 bytes of signature, 4 of flags and 4 of extension length make 19, just what prepare() writes
// before the first row. number_rows() starts there and copy_rows() sends that many bytes ahead of
// each piece.
constexpr std::size_t kCopyHeader = 19;  // signature, flags, header extension

// Numbers the rows of COPY data (prepare()'s) last_seq + 1, + 2, ... in
// their last field; rows: where each row begins, and where the trailer does.
void number_rows(std::string &copy, std::int64_t last_seq, std::vector<std::size_t> &rows) {
    // Reads a big-endian number of 2 or 4 bytes. The cast to unsigned char keeps a byte of 0x80 or
    // more from being sign-extended over the rest of v. Reads are not checked against the end, so
    // the data must be whole, as prepare() leaves it.
    const auto get = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(copy[at + i]);
        return v;
    };
    // Filled anew on each call. Two rows leave three entries: 19, the start of the second row, and
    // the start of the trailer. So rows[i] to rows[i + 1] is row i, the last one included.
    rows.clear();
    std::size_t at = kCopyHeader;
    while (at + 2 <= copy.size()) {
        rows.push_back(at);
        const std::uint32_t fields = get(at, 2);
        at += 2;
        // A field count of -1 is the trailer. Its offset was pushed already, which closes the last
        // row's range.
        if (fields == 0xFFFF) return;
        for (std::uint32_t f = 0; f < fields; ++f) {
            const std::uint32_t length = get(at, 4);
            at += 4;
            // A NULL has no bytes to step over; adding this length to the offset would lose the
            // place in the data.
            if (length == 0xFFFFFFFFu) continue;
            if (f + 1 == fields) {
                // Eight bytes replace eight, so no offset in rows moves and the same payload can
                // be numbered again after a rollback. With last_seq 41 the first two rows get 42
                // and 43.
                std::string seq;
                put64(seq, static_cast<std::uint64_t>(++last_seq));
                copy.replace(at, 8, seq);
            }
            at += length;
        }
    }
}

// Stands in for libpq's own processor, which prints to stderr: the IF NOT EXISTS statements would
// otherwise give a notice for each thing that is there already.
void quiet_notices(void *, const char *) {}

// A statement's result: the first row of the last that had rows.
struct Answer {
    // An empty optional is SQL NULL. The vector itself is empty when the result had no rows, so
    // tuples must be looked at before row[0], unless the query, such as a bare count, gives one
    // row for certain.
    std::vector<std::optional<std::string>> row;
    int tuples = 0;
    // Stays empty when the failure was not the server's, such as a lost connection or a passed
    // deadline. deliver() relies on that to tell a server's timeout from its own.
    std::string sqlstate;  // of a failure
};

// A staged batch into the lines: a line whose id is stored already with the
// same host, log and text is that line again, and is dropped; one whose id is
// stored with another host, log or text is another line that met the same id
// (hosts cloned with one host name, an id made by an older version): it is
// stored under its id made distinct by a hash of what differs. Answers the
// rows stored and, of them, the collisions. No conflict target: the unique
// key is (line_id) or, partitioned by day, (line_id, logged_at).
constexpr const char *kKeepNew =
    "WITH met AS (SELECT s.*, l.line_id IS NOT NULL AS taken, l.host IS NOT DISTINCT FROM s.host "
    "AND l.log IS NOT DISTINCT FROM s.log AND l.message IS NOT DISTINCT FROM s.message AS same "
    "FROM tavik_staging s LEFT JOIN tavik_log_lines l ON l.line_id = s.line_id), "
    "kept AS (INSERT INTO tavik_log_lines (line_id, host, log, thread, logged_at, message, raw, "
    "prefix, file_offset, seq) SELECT CASE WHEN taken THEN line_id || '~' || left(md5(host || "
    "chr(10) || "
    "log || chr(10) || message), 12) ELSE line_id END, host, log, thread, logged_at, message, "
    "raw, prefix, file_offset, seq FROM met WHERE NOT (taken AND same) ON CONFLICT DO NOTHING "
    "RETURNING line_id LIKE '%~%' AS collided) "
    "SELECT count(*), count(*) FILTER (WHERE collided) FROM kept";

constexpr const char *kTimedOut = "57014";  // query_canceled: a statement timeout, or a cancel
// unique_violation: the one error that sends attempt() through the staging table instead of giving
// up.
constexpr const char *kUnique = "23505";

// Owns at most one connection; conn_ is null whenever there is none. Most failures end in drop(),
// and the server then rolls back whatever transaction was open, so a half-written batch is not
// left behind. last_failure() describes the last try to connect, not the last statement.
class PostgresSink final : public Sink {
  public:
    // Does not connect. pq must be loaded already, as the destructor and describe() use it too.
    PostgresSink(std::string url, int timeout_seconds, std::unique_ptr<Pq> pq)
        : url_(std::move(url)),
          timeout_(std::chrono::seconds(timeout_seconds)),
          pq_(std::move(pq)) {}
    ~PostgresSink() override { drop(); }

    bool connect(std::string &error) override;
    bool keeps_position() const override { return true; }
    bool stored_position(const std::string &host, const std::string &log,
                         std::optional<std::string> &position, std::string &error) override;
    void prepare(Batch &batch, const std::string &host, const std::string &log) const override;
    Delivered deliver(Batch &batch, const std::string &host, const std::string &log,
                      std::string &error) override;
    std::string describe() const override;
    Failure last_failure() const override { return failure_; }
    // Closes an idle connection on purpose. resting_ is what lets deliver() connect by itself
    // later; a connection that is gone for another reason makes deliver() answer kAway, and the
    // caller has to call connect().
    void rest() override {
        drop();
        resting_ = true;
    }

  private:
    enum class Waited { kReady, kLate, kStopped };
    // May be called at any time, also twice. The text of errorMessage() belongs to the connection,
    // so callers copy it before they drop.
    void drop() {
        if (conn_ != nullptr) pq_->finish(conn_);
        conn_ = nullptr;
    }
    bool open(std::string &error);
    // Waits for the socket (events) within the deadline, or a second signal.
    Waited wait(short events);
    // The statement's deadline passed: the server is asked to cancel it (on
    // a thread of its own: a dead path would hold that too) and the
    // connection is dropped.
    bool late(std::string &error);
    bool flushed(std::string &error);
    bool put(const char *bytes, std::size_t n, std::string &error);
    // Sends sql (several statements where there are no params), waits for its
    // results; false with error and answer's sqlstate.
    bool ask(const char *sql, const std::vector<const char *> &params, std::string &error,
             Answer *answer = nullptr);
    bool results(std::string &error, Answer *answer, bool copy_in = false);
    // For statements whose rows and SQLSTATE nobody needs. A failed COMMIT therefore leaves no
    // timeout code behind, and deliver() does not repeat a transaction whose end is unknown.
    bool run(const char *sql, std::string &error) { return ask(sql, {}, error); }
    // Locks the position row; false when it cannot, or when another shipper
    // moved it. last_seq: the highest seq given to this log's lines so far.
    bool position_unmoved(const std::string &host, const std::string &log, std::int64_t &last_seq,
                          std::string &error);
    bool save_gaps(const Batch &batch, const std::string &host, const std::string &log,
                   std::int64_t last_seq, std::string &error);
    // COPY of the batch's rows into table, in statements of piece_ rows.
    bool copy(const char *table, const Batch &batch, std::string &error, std::string &sqlstate);
    bool copy_rows(const char *table, const Batch &batch, std::size_t first, std::size_t last,
                   std::string &error, std::string &sqlstate);
    bool save_position(const Batch &batch, std::uint64_t kept, const std::string &host,
                       const std::string &log, std::string &error);
    // One try of the batch's transaction.
    Delivered attempt(Batch &batch, const std::string &host, const std::string &log,
                      std::string &error, std::string &sqlstate);
    Delivered failed() {
        // A session that met an error is not used again: a new one sees the
        // server's settings as they are now (read-only lifted, a right granted).
        drop();
        return Delivered::kAway;
    }

    std::string url_;
    Clock::duration timeout_;
    std::unique_ptr<Pq> pq_;
    PGconn *conn_ = nullptr;
    // Set once for each statement, and by open() for the whole of connecting; the waits in between
    // share it. A COPY must send all of its data within one timeout, which is why piece_ exists.
    Clock::time_point deadline_{};
    // Set back to kPassing by open(), then changed by a refused connection or by a missing right
    // to create the tables.
    Failure failure_ = Failure::kPassing;
    bool resting_ = false;
    bool moved_ = false;  // the last check found the position moved by another shipper
    // Empty means no row is expected, which is also right for a log that was never shipped.
    std::optional<std::string> known_;  // the position in the table, as this shipper knows it
    std::pair<std::size_t, std::uint64_t> conflicts_{};  // lines of a staged batch, and kept
    std::uint64_t collided_ = 0;  // of those kept, lines that met another line's id
    bool collision_said_ = false;
    std::vector<std::size_t> rows_;  // of the batch in hand
    // Rows a COPY statement: halved when one meets a statement timeout or the
    // deadline, doubled again after kGrowAfter batches stored.
    std::size_t piece_ = SIZE_MAX;
    // Starts from zero at each halving and each doubling, so a new size has to hold for kGrowAfter
    // batches before a larger one is tried.
    int stored_since_split_ = 0;
};

constexpr int kGrowAfter = 4;

// The time left is worked out anew on each pass, so an interrupted poll() or a signal that does
// not stop the wait cannot stretch the deadline.
PostgresSink::Waited PostgresSink::wait(short events) {
    for (;;) {
        const auto left = deadline_ - Clock::now();
        if (left <= Clock::duration::zero()) return Waited::kLate;
        // The socket is asked for each time because libpq may change it while it connects, for
        // instance when it goes on to another address.
        pollfd fds[2] = {{pq_->socket(conn_), events, 0}, {stop_signal_fd(), POLLIN, 0}};
        // Rounded up by one: with 0.4 ms left the cast gives 0, and poll() would return at once
        // again and again until the deadline.
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1);
        // Without a stop descriptor only the connection is polled.
        const int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, ms);
        if (n < 0 && errno != EINTR) return Waited::kReady;  // libpq's next call tells
        // A readable descriptor is not enough to stop: stop_now() decides, and when it says no the
        // socket's own events still count.
        if (n > 0 && fds[1].fd >= 0 && (fds[1].revents & POLLIN) && stop_now())
            return Waited::kStopped;
        // Any event will do, an error or a hang-up too: the next libpq call then fails and gives
        // the reason.
        if (n > 0 && fds[0].revents != 0) return Waited::kReady;
    }
}

// Returns false in each case, so that a caller can write return late(error).
bool PostgresSink::late(std::string &error) {
    // The cancel object carries its own copy of what it needs, so the connection can be closed
    // below while the thread still uses it. Without one the server is not asked, but the
    // connection is dropped all the same.
    if (PGcancel *cancel = pq_->getCancel(conn_)) {
        // Copied so that the detached thread holds no pointer to this sink, which may be gone
        // before the thread ends.
        auto *cancel_fn = pq_->cancel;
        auto *free_fn = pq_->freeCancel;
        std::thread([cancel, cancel_fn, free_fn] {
            char why[256];
            cancel_fn(cancel, why, sizeof why);
            free_fn(cancel);
        }).detach();
    }
    drop();
    // deliver() knows a passed deadline by the opening words "no answer within"; a change to them
    // must be made there as well.
    error = "no answer within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()) +
            " s (cancelled; connecting again)";
    return false;
}

// Sends what libpq has buffered: flush() gives 0 when all is sent, 1 when some is left and -1 on
// failure. False means that the connection has been dropped and error is set.
bool PostgresSink::flushed(std::string &error) {
    for (;;) {
        const int f = pq_->flush(conn_);
        if (f == 0) return true;
        if (f < 0) break;
        // Reading is waited for as well as writing. A server that is itself blocked on sending
        // stops taking data, and unless its output is consumed both sides would wait for each
        // other until the deadline.
        const Waited w = wait(POLLIN | POLLOUT);
        if (w == Waited::kLate) return late(error);
        if (w == Waited::kStopped) {
            error = "stopped";
            drop();
            return false;
        }
        if (pq_->consumeInput(conn_) == 0) break;
    }
    error = first_line(pq_->errorMessage(conn_));
    drop();
    return false;
}

// Queues one piece of COPY data; n must fit an int, which the 1 MiB pieces do. A 0 from
// putCopyData() means that nothing was queued, so the same bytes are offered again.
bool PostgresSink::put(const char *bytes, std::size_t n, std::string &error) {
    for (;;) {
        const int r = pq_->putCopyData(conn_, bytes, static_cast<int>(n));
        if (r == 1) return true;
        if (r < 0) break;
        // Its buffer full: the socket must take some first.
        if (!flushed(error)) return false;
        const Waited w = wait(POLLOUT);
        if (w == Waited::kLate) return late(error);
        if (w == Waited::kStopped) {
            error = "stopped";
            drop();
            return false;
        }
    }
    error = first_line(pq_->errorMessage(conn_));
    drop();
    return false;
}

// Reads results until libpq gives null, which it requires before the next command can be sent.
// With copy_in it returns true as soon as the server is ready for COPY data, with the command
// still open; copy_rows() calls it again after the data for the outcome.
bool PostgresSink::results(std::string &error, Answer *answer, bool copy_in) {
    bool ok = true;
    for (;;) {
        // getResult() would block while libpq is busy, past any deadline, so input is consumed
        // here until a result is complete.
        while (pq_->isBusy(conn_) != 0) {
            const Waited w = wait(POLLIN);
            if (w == Waited::kLate) return late(error);
            if (w == Waited::kStopped) {
                error = "stopped";
                drop();
                return false;
            }
            if (pq_->consumeInput(conn_) == 0) {
                error = first_line(pq_->errorMessage(conn_));
                drop();
                return false;
            }
        }
        PGresult *r = pq_->getResult(conn_);
        if (r == nullptr) break;
        const ExecStatusType s = pq_->resultStatus(r);
        if (s == PGRES_COPY_IN && copy_in) {
            pq_->clear(r);
            return true;
        }
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            // Only the first failure is kept; a later one would hide the cause.
            if (ok) {
                error = first_line(pq_->resultErrorMessage(r));
                if (error == "no reason given") error = first_line(pq_->errorMessage(conn_));
                const char *state = pq_->resultErrorField(r, PG_DIAG_SQLSTATE);
                if (answer != nullptr) answer->sqlstate = state != nullptr ? state : "";
            }
            ok = false;
        } else if (answer != nullptr && s == PGRES_TUPLES_OK) {
            // Where the SQL held several statements, each result with rows replaces the one
            // before, so the last one is what the caller sees.
            answer->tuples = pq_->ntuples(r);
            answer->row.clear();
            for (int f = 0; answer->tuples > 0 && f < pq_->nfields(r); ++f)
                answer->row.push_back(pq_->getisnull(r, 0, f)
                                          ? std::nullopt
                                          : std::optional<std::string>(pq_->getvalue(r, 0, f)));
        }
        pq_->clear(r);
    }
    // The command ended without the server ever asking for data; sending rows now would fail.
    if (copy_in && ok) {
        error = "the server did not take COPY data";
        ok = false;
    }
    // An SQL error alone leaves the session open, in a failed transaction. attempt() needs that to
    // roll back and go through the staging table.
    if (!ok && pq_->status(conn_) != CONNECTION_OK) drop();
    return ok;
}

bool PostgresSink::ask(const char *sql, const std::vector<const char *> &params, std::string &error,
                       Answer *answer) {
    if (conn_ == nullptr) {
        error = "the connection was lost";
        return false;
    }
    // A fresh deadline for each statement, not for the whole transaction.
    deadline_ = Clock::now() + timeout_;
    // Without parameters the simple protocol is used, which allows several statements in one
    // string, as creating the tables needs; with parameters the server takes only one. A null
    // pointer among the parameters is sent as NULL.
    const int sent = params.empty()
                         ? pq_->sendQuery(conn_, sql)
                         : pq_->sendQueryParams(conn_, sql, static_cast<int>(params.size()),
                                                nullptr, params.data(), nullptr, nullptr, 0);
    if (sent == 0) {
        error = first_line(pq_->errorMessage(conn_));
        drop();
        return false;
    }
    return flushed(error) && results(error, answer);
}

// Replaces any connection by a new one. On false there is no connection, and failure_ says whether
// it is worth trying again soon.
bool PostgresSink::open(std::string &error) {
    drop();
    failure_ = Failure::kPassing;
    // Keepalives and a user timeout (TCP only): a path that stops answering
    // is given up within about the deadline; the URL's own settings win,
    // coming after these.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
    // With a timeout of 60 s: probes begin after 15 s idle, come 5 s apart, and three lost ones
    // end the connection, about 30 s in all. The lower limit of 1 matters for short timeouts, 10 /
    // 12 being 0, which libpq takes as the system's default.
    const std::string idle = std::to_string(std::max<long long>(1, seconds / 4));
    const std::string interval = std::to_string(std::max<long long>(1, seconds / 12));
    const std::string user_timeout = std::to_string(seconds * 1000);
    const char *keys[] = {
        "keepalives",       "keepalives_idle", "keepalives_interval",       "keepalives_count",
        "tcp_user_timeout", "dbname",          "fallback_application_name", nullptr};
    const char *values[] = {
        "1",          idle.c_str(),    interval.c_str(), "3", user_timeout.c_str(),
        url_.c_str(), "tavikctl-ship", nullptr};
    // The last argument makes libpq read dbname as a whole connection string, which is how the URL
    // gets in.
    conn_ = pq_->connectStartParams(keys, values, 1);
    if (conn_ == nullptr) {
        error = "out of memory";
        return false;
    }
    deadline_ = Clock::now() + timeout_;
    // libpq asks to be treated at the start as if it had just said WRITING, so the first wait is
    // for a writable socket.
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    while (pq_->status(conn_) != CONNECTION_BAD && polled != PGRES_POLLING_OK &&
           polled != PGRES_POLLING_FAILED) {
        const Waited w = wait(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT);
        if (w == Waited::kLate) {
            error = "no answer within " + std::to_string(seconds) + " s while connecting";
            drop();
            return false;
        }
        if (w == Waited::kStopped) {
            error = "stopped";
            drop();
            return false;
        }
        polled = pq_->connectPoll(conn_);
    }
    if (pq_->status(conn_) != CONNECTION_OK) {
        // The message is copied and judged before drop() frees the connection that holds it.
        error = first_line(pq_->errorMessage(conn_));
        failure_ = connect_failure(error);
        drop();
        return false;
    }
    // Without this, flush() and putCopyData() would block in libpq and neither the deadline nor a
    // stop would be noticed.
    pq_->setnonblocking(conn_, 1);
    pq_->setNoticeProcessor(conn_, quiet_notices, nullptr);
    return true;
}

bool PostgresSink::connect(std::string &error) {
    // The status is what libpq knows locally, with no round trip; a connection that died unnoticed
    // shows at the next statement.
    if (conn_ != nullptr && pq_->status(conn_) == CONNECTION_OK) return true;
    // Cleared before the attempt: if it fails, deliver() does not connect by itself any more, and
    // the caller's own calls of connect() set the pace.
    resting_ = false;
    if (!open(error)) return false;
    // Tables made already need no right to create any (a role of its own
    // for the shippers, or PostgreSQL 15's public schema).
    Answer there;
    if (!ask(kTablesThere, {}, error, &there)) {
        drop();
        return false;
    }
    // "t" is a true boolean in text form. A partitioned table passes the same check, so one made
    // beforehand is left alone; what is created below is the plain form.
    if (there.tuples == 1 && there.row[0] == "t") return true;
    // Shippers that start together create the tables (or bring those of an
    // older version up to date: columns added, no row rewritten) once.
    const std::string create = std::string("BEGIN; SELECT pg_advisory_xact_lock(") +
                               std::to_string(kSchemaLock) + ");" + kPostgresSchema + "COMMIT";
    Answer made;
    // The advisory lock ends with the transaction. A shipper that waited for it finds the tables
    // made, and its IF NOT EXISTS statements pass over them. A failure leaves the session inside a
    // failed transaction, so it is dropped.
    if (!ask(create.c_str(), {}, error, &made)) {
        error = "cannot create the tables or bring them up to date: " + error;
        if (made.sqlstate == "42501") failure_ = Failure::kLasting;  // no right to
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
    // The positions' line count covers lines whose rows were removed since;
    // the highest seq stored covers positions removed (both only grow).
    Answer a;
    if (!ask("SELECT position, greatest(lines, (SELECT coalesce(max(seq), 0) FROM "
             "tavik_log_lines WHERE host = $1 AND log = $2)) FROM tavik_ship_positions WHERE "
             "host = $1 AND log = $2 FOR UPDATE",
             {host.c_str(), log.c_str()}, error, &a))
        return false;
    moved_ = false;
    std::optional<std::string> now;
    if (a.tuples == 1) {
        now = a.row[0];
        last_seq = std::strtoll(a.row[1]->c_str(), nullptr, 10);
    } else {
        // No row: a first shipment, or the positions were removed. Numbering goes on from the
        // highest seq still stored, or from 0.
        Answer m;
        if (!ask("SELECT coalesce(max(seq), 0) FROM tavik_log_lines WHERE host = $1 AND log = $2",
                 {host.c_str(), log.c_str()}, error, &m))
            return false;
        last_seq = std::strtoll(m.row[0]->c_str(), nullptr, 10);
    }
    // Two empty optionals are equal, so a first shipment passes. A row that vanished or appeared
    // counts as moved, just as a changed one does.
    moved_ = now != known_;
    if (!moved_) return true;
    error = "another shipper moved the position of this log of " + host;
    return false;
}

bool PostgresSink::stored_position(const std::string &host, const std::string &log,
                                   std::optional<std::string> &position, std::string &error) {
    // Takes no lock: the answer only tells the shipper where to go on, and position_unmoved()
    // checks it again under the lock.
    Answer a;
    if (!ask("SELECT position FROM tavik_ship_positions WHERE host = $1 AND log = $2",
             {host.c_str(), log.c_str()}, error, &a)) {
        drop();
        return false;
    }
    position.reset();
    if (a.tuples == 1) position = a.row[0];
    // What later transactions are compared with. After kMoved this call is what brings the sink
    // back in step with the table.
    known_ = position;
    return true;
}

// COPY's binary form: no escaping, the bytes as they are, times as integers.
void PostgresSink::prepare(Batch &batch, const std::string &host, const std::string &log) const {
    std::string &out = batch.payload;
    out.clear();
    // An upper bound, so that the payload is not reallocated while it grows: 32 covers the 19
    // bytes of header and 2 of trailer, and 104 covers a row's fixed part, 2 for the count, 40 for
    // ten lengths and 24 for three 8-byte numbers, 66 in all.
    std::size_t size = 32;
    for (const ShipRecord &r : batch.records)
        size += 104 + r.prefix.size() + r.id.size() + host.size() + log.size() + r.thread.size() +
                r.message.size() + (r.raw ? r.raw->size() : 0);
    out.reserve(size);
    // The length is given because the signature ends in a zero byte, which a C string would lose.
    out.append("PGCOPY\n\377\r\n\0", 11);
    put32(out, 0);  // flags
    put32(out, 0);  // header extension
    for (const ShipRecord &r : batch.records) {
        // The fields from here on must follow kColumns exactly: the binary form has no names, so
        // two swapped text fields would be stored in each other's column.
        put16(out, kFields);
        put_field(out, r.id);
        put_field(out, host);
        put_field(out, log);
        // An empty thread is stored as NULL, and so is an empty prefix below.
        if (r.thread.empty())
            put_null(out);
        else
            put_field(out, r.thread);
        if (r.logged_at) {
            // The binary timestamptz is a count of microseconds from 2000-01-01. A line logged at
            // 946684801 Unix seconds becomes 1,000,000; earlier times are negative and keep their
            // bits through the unsigned cast.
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
        // seq needs its eight bytes already now: number_rows() overwrites them in place and could
        // not add them.
        put32(out, 8);
        put64(out, r.offset);
        put32(out, 8);
        put64(out, 0);  // seq: given in deliver(), under the position's lock
    }
    put16(out, 0xFFFF);
    // Must be taken before the records are cleared; from here on only lines and payload describe
    // the rows, and preparing the batch a second time would leave it empty.
    batch.lines = batch.records.size();
    batch.records.clear();
    batch.records.shrink_to_fit();
}

// Sends rows first up to but not including last as a COPY of its own: the header, their slice of
// the payload, and the trailer. Needs first < last, and rows_ as number_rows() filled it for this
// very payload.
bool PostgresSink::copy_rows(const char *table, const Batch &batch, std::size_t first,
                             std::size_t last, std::string &error, std::string &sqlstate) {
    const std::string sql =
        std::string("COPY ") + table + " " + kColumns + " FROM STDIN (FORMAT binary)";
    deadline_ = Clock::now() + timeout_;
    if (pq_->sendQuery(conn_, sql.c_str()) == 0) {
        error = first_line(pq_->errorMessage(conn_));
        drop();
        return false;
    }
    Answer a;
    // The server must answer that it is ready before any data is queued. An error such as a
    // missing table shows here, with its SQLSTATE.
    if (!flushed(error) || !results(error, &a, true)) {
        sqlstate = a.sqlstate;
        return false;
    }
    // In pieces of 1 MiB: libpq buffers what it is given.
    constexpr std::size_t kPiece = 1 << 20;
    const std::string_view data(batch.payload);
    // For the last piece, last equals the batch's line count and rows_[last] is the trailer's
    // offset, so the slice ends right after the last row.
    const std::size_t begin = rows_[first], end = rows_[last];
    bool sent = put(data.data(), kCopyHeader, error);
    for (std::size_t at = begin; sent && at < end; at += kPiece)
        sent = put(data.data() + at, std::min(kPiece, end - at), error);
    sent = sent && put(data.data() + rows_.back(), 2, error);
    if (!sent) return false;
    int ended;
    // 0 means that the end mark could not be queued yet, so the buffer is sent and it is tried
    // again. The null says that the data ended well; a message there would make the server fail
    // the COPY.
    while ((ended = pq_->putCopyEnd(conn_, nullptr)) == 0)
        if (!flushed(error)) return false;
    if (ended < 0) {
        error = first_line(pq_->errorMessage(conn_));
        drop();
        return false;
    }
    // Errors about the rows themselves, such as a duplicate key, arrive here, as the server's
    // final word on the COPY.
    if (!flushed(error) || !results(error, &a)) {
        sqlstate = a.sqlstate;
        return false;
    }
    return true;
}

bool PostgresSink::copy(const char *table, const Batch &batch, std::string &error,
                        std::string &sqlstate) {
    // With piece_ 400, 1000 lines go as 0 to 400, 400 to 800 and 800 to 1000. The min() keeps
    // first + piece_ from overflowing while piece_ is SIZE_MAX. All pieces belong to the caller's
    // transaction, so a failed one undoes those before it.
    for (std::size_t first = 0; first < batch.lines; first += std::min(piece_, batch.lines - first))
        if (!copy_rows(table, batch, first, first + std::min(piece_, batch.lines - first), error,
                       sqlstate))
            return false;
    return true;
}

bool PostgresSink::save_gaps(const Batch &batch, const std::string &host, const std::string &log,
                             std::int64_t last_seq, std::string &error) {
    for (const ShipGap &gap : batch.gaps) {
        // The numbers live in named strings because ask() is given bare pointers, which must stay
        // valid until it returns.
        const std::string offset = std::to_string(gap.offset);
        const std::string lost = gap.bytes_lost ? std::to_string(*gap.bytes_lost) : "";
        const std::string noticed = std::to_string(static_cast<long long>(gap.noticed_at));
        // A gap gets the seq of the line just before it: with last_seq 100 and 3 lines of the
        // batch ahead of it, 103. With none ahead it shares last_seq. The min() keeps it within
        // the numbers given to this batch.
        const std::string seq =
            std::to_string(last_seq + static_cast<std::int64_t>(std::min(gap.before, batch.lines)));
        if (!ask("INSERT INTO tavik_log_gaps (host, log, file_id, file_offset, bytes_lost, reason, "
                 "noticed_at, seq) VALUES ($1, $2, $3, $4, $5, $6, to_timestamp($7), $8)",
                 {host.c_str(), log.c_str(), gap.file_id.c_str(), offset.c_str(),
                  gap.bytes_lost ? lost.c_str() : nullptr, gap.reason.c_str(), noticed.c_str(),
                  seq.c_str()},
                 error))
            return false;
    }
    return true;
}

bool PostgresSink::save_position(const Batch &batch, std::uint64_t kept, const std::string &host,
                                 const std::string &log, std::string &error) {
    // Adds to the stored count instead of replacing it: 500 lines and 20 kept make 520. Only lines
    // really stored are counted, so a batch sent again does not inflate it.
    const std::string lines = std::to_string(kept);
    return ask(
        "INSERT INTO tavik_ship_positions (host, log, position, lines, acked_at) "
        "VALUES ($1, $2, $3, $4, now()) ON CONFLICT (host, log) DO UPDATE SET "
        "position = EXCLUDED.position, lines = tavik_ship_positions.lines + "
        "EXCLUDED.lines, acked_at = EXCLUDED.acked_at",
        {host.c_str(), log.c_str(), batch.position.c_str(), lines.c_str()}, error);
}

Delivered PostgresSink::attempt(Batch &batch, const std::string &host, const std::string &log,
                                std::string &error, std::string &sqlstate) {
    // Left over from an earlier try, these would be reported by deliver() for the wrong batch.
    conflicts_ = {};
    collided_ = 0;
    moved_ = false;
    std::int64_t last_seq = 0;
    if (!run("BEGIN", error)) return failed();
    if (!position_unmoved(host, log, last_seq, error)) {
        // moved_ tells the two kinds of false apart: a query that failed, or a position that
        // differs.
        if (!moved_) return failed();
        std::string ignored;
        // The session is sound, so it is kept if the rollback works. The rollback's own error goes
        // to ignored, so the caller still reads that the position moved.
        if (!run("ROLLBACK", ignored)) drop();
        return Delivered::kMoved;
    }
    std::uint64_t kept = batch.lines;
    // A batch may hold no lines, only gaps or a new position; it then goes straight on to saving
    // those.
    if (batch.lines > 0) number_rows(batch.payload, last_seq, rows_);
    if (batch.lines > 0 && !copy("tavik_log_lines", batch, error, sqlstate)) {
        // Only a duplicate key on a live connection is worth the slower way; anything else ends
        // the try.
        if (sqlstate != kUnique || conn_ == nullptr) return failed();
        // Some of these lines are there already (another reader carried them,
        // or the positions were reset): this batch goes through a staging
        // table and keeps only the new ones.
        error.clear();
        Answer a;
        // A failed transaction accepts nothing but its end, and rolling back also lets go of the
        // position's lock. Another shipper may have come in between, so the position is checked
        // and last_seq read again.
        if (!run("ROLLBACK", error) || !run("BEGIN", error)) return failed();
        if (!position_unmoved(host, log, last_seq, error)) {
            if (!moved_) return failed();
            drop();
            return Delivered::kMoved;
        }
        // Numbered again from the last_seq just read. Lines dropped as stored already take their
        // numbers with them, so seq may have holes.
        number_rows(batch.payload, last_seq, rows_);
        // LIKE copies the columns but, without INCLUDING INDEXES, not the unique key, so the
        // duplicates can be loaded. ON COMMIT DROP removes the table with the transaction, so a
        // session shared through a pooler is left without it.
        if (!run("CREATE TEMPORARY TABLE tavik_staging "
                 "(LIKE tavik_log_lines INCLUDING DEFAULTS) ON COMMIT DROP",
                 error) ||
            !copy("tavik_staging", batch, error, sqlstate) || !ask(kKeepNew, {}, error, &a)) {
            sqlstate = a.sqlstate;
            return failed();
        }
        // If 70 of 100 lines were there already, kept is 30 and conflicts_ becomes {100, 30}.
        kept = std::strtoull(a.row[0]->c_str(), nullptr, 10);
        conflicts_ = {batch.lines, kept};
        collided_ = std::strtoull(a.row[1]->c_str(), nullptr, 10);
    }
    // Gaps and position share the rows' transaction: were the position committed apart, a crash in
    // between would lose lines or send them twice.
    if (!save_gaps(batch, host, log, last_seq, error)) return failed();
    if (!save_position(batch, kept, host, log, error)) return failed();
    // A connection lost here leaves the outcome unknown: the shipper asks for
    // the position again before it goes on.
    if (!run("COMMIT", error)) return failed();
    // Only after COMMIT was answered. If the answer was lost, known_ keeps the old value, and a
    // commit that did take effect then shows as a moved position instead of being stored again.
    known_ = batch.position;
    return Delivered::kStored;
}

Delivered PostgresSink::deliver(Batch &batch, const std::string &host, const std::string &log,
                                std::string &error) {
    // Rested: the connection closed while there was nothing to send.
    if (conn_ == nullptr && resting_ && !connect(error)) return Delivered::kAway;
    for (;;) {
        // New for each try, so an earlier timeout cannot be taken for this one's.
        std::string sqlstate;
        const Delivered d = attempt(batch, host, log, error, sqlstate);
        if (d == Delivered::kStored) break;
        // A statement timeout: smaller statements, at once, on a new session.
        // Tried again at once only while the pieces still get smaller.
        const bool too_big = sqlstate == kTimedOut || error.rfind("no answer within", 0) == 0;
        // The statement size really in use, as piece_ may be larger than the batch. 1000 lines
        // with piece_ at SIZE_MAX gives was 1000 and then piece_ 500; the next halving gives 250.
        const std::size_t was = std::min(piece_, batch.lines);
        if (too_big && batch.lines > 1) {
            piece_ = std::max<std::size_t>(1, was / 2);
            stored_since_split_ = 0;
        }
        // Another round needs all of these: no answer about a moved position, a timeout reported
        // by the server, a smaller piece than before and a new connection. A deadline passed on
        // this side also halves piece_ but returns, so the smaller size serves the caller's next
        // try. The halving ends at 1, so the loop does too.
        if (d != Delivered::kAway || sqlstate != kTimedOut || piece_ >= was || !connect(error))
            return d;
        error.clear();
    }
    // SIZE_MAX means not split. After four batches stored a piece of 250 becomes 500, and so on;
    // the test against SIZE_MAX / 4 keeps the doubling from overflowing and returns to unsplit.
    if (piece_ != SIZE_MAX && ++stored_since_split_ >= kGrowAfter) {
        piece_ = piece_ > SIZE_MAX / 4 ? SIZE_MAX : piece_ * 2;
        stored_since_split_ = 0;
    }
    if (collided_ > 0 && !collision_said_)
        std::fprintf(stderr,
                     "tavikctl: ship: %llu lines met ids stored for other lines (another host "
                     "with this host's name and machine ID?): stored under ids made distinct "
                     "(told once)\n",
                     static_cast<unsigned long long>(collided_));
    // Remembered for the life of the sink, so a cloned host does not fill stderr with one message
    // a batch.
    collision_said_ = collision_said_ || collided_ > 0;
    // Lines that met another line's id are new lines and are taken out of both counts, so the next
    // message speaks only of true repeats: {100, 30} with 5 collided becomes {95, 25}, that is 70
    // stored already and 25 stored now. The min() keeps the unsigned counts from wrapping below
    // zero.
    conflicts_.second -= std::min<std::uint64_t>(conflicts_.second, collided_);
    conflicts_.first -= std::min<std::uint64_t>(conflicts_.first, collided_);
    collided_ = 0;
    if (conflicts_.first > conflicts_.second)
        std::fprintf(stderr,
                     "tavikctl: ship: %llu of a batch's %llu lines were stored already (another "
                     "reader, or positions reset); the other %llu are stored now\n",
                     static_cast<unsigned long long>(conflicts_.first - conflicts_.second),
                     static_cast<unsigned long long>(conflicts_.first),
                     static_cast<unsigned long long>(conflicts_.second));
    conflicts_ = {};
    return Delivered::kStored;
}

// Needs no connection: the URL is only parsed. Just database, host and port are taken from it, so
// the user name does not get into messages. Example: PostgreSQL database logs on db1:5432.
std::string PostgresSink::describe() const {
    std::string where = "PostgreSQL";
    char *message = nullptr;
    PQconninfoOption *options = pq_->conninfoParse(url_.c_str(), &message);
    // libpq allocated the message, so libpq must free it. It is not shown; a URL that cannot be
    // parsed gives the bare name.
    if (message != nullptr) pq_->freemem(message);
    if (options == nullptr) return where;
    std::string host, port, db;
    for (PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
        // Settings that the URL does not give have a null value, which must not be assigned to a
        // string.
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

// Looks only at the scheme and for a password; whether the rest is well formed is left to libpq.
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
    // The form with a parameter, as in ?password=word. The search covers the whole URL, so a
    // longer name that ends the same way, such as sslpassword=, is refused too.
    if (url.find("password=") != std::string::npos) {
        error = "the URL holds a password: put it in ~/.pgpass (or PGPASSFILE) instead";
        return false;
    }
    return true;
}

// Null, with error set, when libpq or one of its functions cannot be loaded. The URL is neither
// checked nor connected to here: check_postgres_url() and connect() are the caller's to call.
std::unique_ptr<Sink> make_postgres_sink(const std::string &url, int timeout_seconds,
                                         std::string &error) {
    auto pq = std::make_unique<Pq>();
    if (!pq->load(error)) return nullptr;
    return std::make_unique<PostgresSink>(url, timeout_seconds, std::move(pq));
}

}  // namespace tavikctl::ship
