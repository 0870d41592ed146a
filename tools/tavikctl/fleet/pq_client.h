// A reader's connection to the shipper's tables: libpq loaded at run time
// (the tool runs, and its other commands work, where libpq is missing), and
// statements sent with their values apart from the text (PQexecParams), so
// that nothing a user types ever becomes SQL.
#ifndef TAVIKCTL_FLEET_PQ_CLIENT_H
#define TAVIKCTL_FLEET_PQ_CLIENT_H

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ship/dynlib.h"

namespace tavikctl::fleet {

// The libpq functions a reader calls.
struct PqFunctions {
    ship::DynamicLibrary library;
    decltype(&PQconnectdbParams) connectdbParams;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) errorMessage;
    decltype(&PQfinish) finish;
    decltype(&PQexecParams) execParams;
    decltype(&PQresultStatus) resultStatus;
    decltype(&PQresultErrorMessage) resultErrorMessage;
    decltype(&PQclear) clear;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQgetisnull) getisnull;
    decltype(&PQgetlength) getlength;
    decltype(&PQntuples) ntuples;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&PQsendQueryParams) sendQueryParams;
    decltype(&PQsetSingleRowMode) setSingleRowMode;
    decltype(&PQgetResult) getResult;

    bool load(std::string &error);
};

// One result: rows of text values.
class Rows {
  public:
    Rows() = default;
    Rows(const PqFunctions *pq, PGresult *result) : pq_(pq), result_(result) {}
    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;
    Rows &operator=(Rows &&other) noexcept {
        std::swap(pq_, other.pq_);
        std::swap(result_, other.result_);
        return *this;
    }
    ~Rows() {
        if (result_ != nullptr) pq_->clear(result_);
    }
    int size() const { return result_ != nullptr ? pq_->ntuples(result_) : 0; }
    bool null(int row, int column) const { return pq_->getisnull(result_, row, column) != 0; }
    std::string_view text(int row, int column) const {
        return {pq_->getvalue(result_, row, column),
                static_cast<std::size_t>(pq_->getlength(result_, row, column))};
    }
    long long number(int row, int column) const;

  private:
    const PqFunctions *pq_ = nullptr;
    PGresult *result_ = nullptr;
};

class Connection {
  public:
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { drop(); }

    // nullptr with error when libpq cannot be loaded.
    static std::unique_ptr<Connection> make(const std::string &url, std::string &error);

    // Connects unless connected; false with error's one line.
    bool connect(std::string &error);
    void drop();
    // Runs sql with params as $1...; false with error (the connection is
    // dropped: a new one is the certain way back after a failure).
    bool run(const std::string &sql, const std::vector<std::string> &params, Rows *rows,
             std::string &error);
    bool run(const std::string &sql, std::string &error) { return run(sql, {}, nullptr, error); }
    // Runs sql and hands each row to take as it arrives (libpq's single-row
    // mode): memory stays that of one row however many the answer holds, and
    // the server plans it as the plain statement (a cursor would forbid a
    // parallel scan). False with error, as run.
    bool stream(const std::string &sql, const std::vector<std::string> &params,
                const std::function<void(const Rows &)> &take, std::string &error);

  private:
    Connection(std::string url, std::unique_ptr<PqFunctions> pq)
        : url_(std::move(url)), pq_(std::move(pq)) {}
    std::string url_;
    std::unique_ptr<PqFunctions> pq_;
    PGconn *conn_ = nullptr;
};

}  // namespace tavikctl::fleet

#endif
