// Lines lost to the reader: told on standard error and, in JSON, as a record
// of its own in the stream, so that a collector learns of it too.
#ifndef TAVIKCTL_LOG_GAP_H
#define TAVIKCTL_LOG_GAP_H

#include <cstdint>
#include <optional>
#include <string>

#include "log/reader.h"

namespace tavikctl {

struct Gap {
    std::string file;                         // the file or folder the lines were in
    std::string id;                           // the file's identity, where known
    std::optional<std::uint64_t> offset;      // where reading stood in it
    std::optional<std::uint64_t> lost_bytes;  // none: unknown
    std::string why;
};

// {"gap":true,"file":...,"id":...,"offset":...,"lost_bytes":...,"host":...,"reason":...}
void append_gap_json(std::string &out, const Gap &gap);

void tell_gap(Reader &reader, const Gap &gap);

}  // namespace tavikctl

#endif
