/*
 * Prints a failure as one line on standard error, after flushing both the tool's own output buffer
 * and stdio's. The message is formatted first and then escaped whole, so that a line feed inside
 * an argument cannot split the report.
 */
#include "core/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/output.h"

namespace tavikctl {

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole; as a signed char they
        // would compare below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

int report(int code, const char *format, ...) {
    // Whatever was printed comes before the failure.
    standard_output().flush();
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    char *message = nullptr;
    const bool formatted = vasprintf(&message, format, args) >= 0;
    va_end(args);
    std::fprintf(stderr, "tavikctl: %s\n", formatted ? escaped(message).c_str() : format);
    std::free(message);
    return code;
}

}  // namespace tavikctl
