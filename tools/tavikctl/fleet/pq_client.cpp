#include "fleet/pq_client.h"

#include <cstdlib>

namespace tavikctl::fleet {
namespace {

std::string first_line(const char *text) {
    std::string s = text != nullptr ? text : "";
    if (const std::size_t feed = s.find('\n'); feed != std::string::npos) s.resize(feed);
    return s.empty() ? "no reason given" : s;
}

void quiet_notices(void *, const char *) {}

}  // namespace

bool PqFunctions::load(std::string &e) {
    return library.open("libpq.so.5", "libpq5", e) &&
           library.bind(connectdbParams, "PQconnectdbParams", e) &&
           library.bind(status, "PQstatus", e) && library.bind(errorMessage, "PQerrorMessage", e) &&
           library.bind(finish, "PQfinish", e) && library.bind(execParams, "PQexecParams", e) &&
           library.bind(resultStatus, "PQresultStatus", e) &&
           library.bind(resultErrorMessage, "PQresultErrorMessage", e) &&
           library.bind(clear, "PQclear", e) && library.bind(getvalue, "PQgetvalue", e) &&
           library.bind(getisnull, "PQgetisnull", e) && library.bind(getlength, "PQgetlength", e) &&
           library.bind(ntuples, "PQntuples", e) &&
           library.bind(setNoticeProcessor, "PQsetNoticeProcessor", e) &&
           library.bind(sendQueryParams, "PQsendQueryParams", e) &&
           library.bind(setSingleRowMode, "PQsetSingleRowMode", e) &&
           library.bind(getResult, "PQgetResult", e);
}

long long Rows::number(int row, int column) const {
    return null(row, column) ? 0 : std::strtoll(pq_->getvalue(result_, row, column), nullptr, 10);
}

std::unique_ptr<Connection> Connection::make(const std::string &url, std::string &error) {
    auto pq = std::make_unique<PqFunctions>();
    if (!pq->load(error)) return nullptr;
    return std::unique_ptr<Connection>(new Connection(url, std::move(pq)));
}

void Connection::drop() {
    if (conn_ != nullptr) pq_->finish(conn_);
    conn_ = nullptr;
}

bool Connection::connect(std::string &error) {
    if (conn_ != nullptr && pq_->status(conn_) == CONNECTION_OK) return true;
    drop();
    // Bounded waits for a server that does not answer or goes away without a
    // word, unless the URL sets others.
    const char *keys[] = {"connect_timeout",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "dbname",
                          "fallback_application_name",
                          nullptr};
    const char *values[] = {"10", "30", "10", "3", url_.c_str(), "tavikctl-log", nullptr};
    conn_ = pq_->connectdbParams(keys, values, 1);
    if (conn_ == nullptr || pq_->status(conn_) != CONNECTION_OK) {
        error = conn_ != nullptr ? first_line(pq_->errorMessage(conn_)) : "out of memory";
        drop();
        return false;
    }
    pq_->setNoticeProcessor(conn_, quiet_notices, nullptr);
    return true;
}

bool Connection::run(const std::string &sql, const std::vector<std::string> &params, Rows *rows,
                     std::string &error) {
    if (!connect(error)) return false;
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const std::string &p : params) values.push_back(p.c_str());
    PGresult *r = pq_->execParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
    const ExecStatusType s = r != nullptr ? pq_->resultStatus(r) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
        error = first_line(r != nullptr ? pq_->resultErrorMessage(r) : pq_->errorMessage(conn_));
        if (r != nullptr) pq_->clear(r);
        drop();
        return false;
    }
    if (rows != nullptr)
        *rows = Rows(pq_.get(), r);
    else
        pq_->clear(r);
    return true;
}

bool Connection::stream(const std::string &sql, const std::vector<std::string> &params,
                        const std::function<void(const Rows &)> &take, std::string &error) {
    if (!connect(error)) return false;
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const std::string &p : params) values.push_back(p.c_str());
    if (pq_->sendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0) != 1 ||
        pq_->setSingleRowMode(conn_) != 1) {
        error = first_line(pq_->errorMessage(conn_));
        drop();
        return false;
    }
    bool ok = true;
    while (PGresult *r = pq_->getResult(conn_)) {
        const ExecStatusType s = pq_->resultStatus(r);
        if (s == PGRES_SINGLE_TUPLE && ok) {
            take(Rows(pq_.get(), r));  // Rows clears it
            continue;
        }
        if (s != PGRES_TUPLES_OK && s != PGRES_SINGLE_TUPLE && ok) {
            error = first_line(pq_->resultErrorMessage(r));
            ok = false;
        }
        pq_->clear(r);
    }
    if (!ok) drop();
    return ok;
}

}  // namespace tavikctl::fleet
