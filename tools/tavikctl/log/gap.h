// Lines lost to the reader: told on standard error and, in JSON, as a record
// of its own in the stream, so that a collector learns of it too.
#ifndef TAVIKCTL_LOG_GAP_H
#define TAVIKCTL_LOG_GAP_H

#include <cstdint>
#include <optional>
#include <string>

#include "core/follow.h"
#include "log/reader.h"

namespace tavikctl {

// The file or folder the lines were in, the file's identity where known,
// where reading stood in it, the bytes lost (none: unknown) and why.
using Gap = FollowGap;

// {"gap":true,"file":...,"id":...,"offset":...,"lost_bytes":...,"host":...,"reason":...}
void append_gap_json(std::string &out, const Gap &gap);

void tell_gap(Reader &reader, const Gap &gap);

}  // namespace tavikctl

#endif
