#include "identity.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace tavikctl::ship {
namespace {

std::string hex16(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h) {
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

HostIdentity this_host(const std::string &override_name) {
    HostIdentity host;
    host.name = override_name;
    if (host.name.empty()) {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) == 0) host.name = name;
        if (host.name.empty()) host.name = "localhost";
    }
    std::string machine;
    std::ifstream in("/etc/machine-id");
    std::getline(in, machine);
    // The machine id alone where there is one, so that a new host name keeps
    // the ids; hosts simulated on one machine share it: the name asked for
    // tells them apart.
    host.key =
        hex16(machine.empty() || !override_name.empty() ? fnv1a(host.name, fnv1a(machine + "\n"))
                                                        : fnv1a(machine));
    return host;
}

std::uint64_t file_key(std::uint64_t device, std::uint64_t inode, std::int64_t birth_ns,
                       std::string_view head) {
    char numbers[64];
    const int n = std::snprintf(
        numbers, sizeof numbers, "%llu:%llu:%lld:", static_cast<unsigned long long>(device),
        static_cast<unsigned long long>(inode), static_cast<long long>(birth_ns));
    return fnv1a(head, fnv1a(std::string_view(numbers, static_cast<std::size_t>(n))));
}

}  // namespace tavikctl::ship
