// The log file of the library's debug-log context, as the library names it.
#ifndef TAVIKCTL_HOST_CONTEXT_LOG_H
#define TAVIKCTL_HOST_CONTEXT_LOG_H

#include <string>

#include "host/exports.h"

namespace tavikctl {

enum class ContextLog { kNamed, kNoMemory, kRefused };

// Sets the context up for folder ("": the platform's logging directory) and
// names its log file in file. kRefused: the library left the directory empty
// (one too long for its path area). The context stays set up while BigBuf
// is not null; the caller tears it down.
ContextLog context_log_file(const Exports &api, const std::string &folder, std::string &file);

}  // namespace tavikctl

#endif
