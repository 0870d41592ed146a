// The host's name for the shipper: the machine's, or the one asked for (a
// host simulated on a shared machine). A line's id is the reader's own
// (core/identity.h), the same that `log -o json` gives.
#ifndef TAVIKCTL_SHIP_THIS_HOST_H
#define TAVIKCTL_SHIP_THIS_HOST_H

#include <string>

namespace tavikctl::ship {

struct HostIdentity {
    std::string name;
};
HostIdentity this_host(const std::string &override_name);

}  // namespace tavikctl::ship

#endif
