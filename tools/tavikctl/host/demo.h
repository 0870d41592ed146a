// `tavikctl demo`: every question once with the debug log on, then the log.
#ifndef TAVIKCTL_HOST_DEMO_H
#define TAVIKCTL_HOST_DEMO_H

#include <string>

#include "cli.h"
#include "host/exports.h"

namespace tavikctl {

// store describes the data store in use. Returns the exit code.
int run_demo(const Exports &api, const Invocation &call, const std::string &store);

}  // namespace tavikctl

#endif
