/*
 * Takes the override if given, else host_name(), and "localhost" if that is empty.
 */
#include "ship/this_host.h"

#include "core/identity.h"

namespace tavikctl::ship {

HostIdentity this_host(const std::string &override_name) {
    HostIdentity host{override_name.empty() ? host_name() : override_name};
    if (host.name.empty()) host.name = "localhost";
    return host;
}

}  // namespace tavikctl::ship
