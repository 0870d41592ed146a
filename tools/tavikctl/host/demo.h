// `tavikctl demo`: every question once with the debug log on, then the log.
#ifndef TAVIKCTL_HOST_DEMO_H
#define TAVIKCTL_HOST_DEMO_H

#include <optional>
#include <string>

#include "host/exports.h"

namespace tavikctl {

struct DemoRequest {
    std::optional<std::string> log;  // --log DIR: the log there, kept; else a folder removed after
    bool force = false;              // --force: a log file there that is not empty is emptied
};

// store describes the data store in use. Returns the exit code.
int run_demo(const Exports &api, const DemoRequest &call, const std::string &store);

}  // namespace tavikctl

#endif
