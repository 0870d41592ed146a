// Records leave the process whole: standard output's buffer takes a record
// only where all of it fits, so each write(2) the C library makes holds
// whole records, and a kill never leaves half of one in a pipe or a spool.
#include "log/record_print.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "log/escape.h"
#include "log/json.h"

namespace tavikctl {
namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;

// A record larger than the buffer goes out alone, in as few writes as the
// reader takes.
void write_alone(std::string_view bytes) {
    std::fflush(stdout);
    while (!bytes.empty()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The C library fails the same way and keeps the error for the caller.
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void prepare_output() {
    static char buffer[kOutputBuffer];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void put_record(std::string_view bytes) {
    const std::size_t size = __fbufsize(stdout);
    if (bytes.size() > size) return write_alone(bytes);
    if (__fpending(stdout) + bytes.size() > size) std::fflush(stdout);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void print_record(const LineRecord &record, const LogRequest &request) {
    static std::string out;  // the tool prints on one thread
    out.clear();
    if (request.json) {
        append_json(out, record, request.utc);
    } else {
        if (!request.raw)  // a terminal: set for a pipe or a file (raw_unless_terminal)
            append_escaped(out, record.text);
        else
            out.append(record.text);
        out += '\n';
    }
    put_record(out);
}

void raw_unless_terminal(LogRequest &request) {
    if (isatty(STDOUT_FILENO) != 1) request.raw = true;
}

bool prints_full_times(const LogRequest &request) {
    return request.json;
}

}  // namespace tavikctl
