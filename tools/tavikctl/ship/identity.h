// The host's name for the shipper, and the key of a file as it was begun,
// which tells a file emptied in place and begun again. A line's id is the
// reader's own (log/identity.h), the same that `log -o json` gives.
#ifndef TAVIKCTL_SHIP_IDENTITY_H
#define TAVIKCTL_SHIP_IDENTITY_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tavikctl::ship {

// The machine's host name (override: the name asked for), and a key of the
// machine for ids: its /etc/machine-id where there is one.
struct HostIdentity {
    std::string name;
    std::string key;  // 16 hex digits
};
HostIdentity this_host(const std::string &override_name);

// 64-bit FNV-1a.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 14695981039346656037ULL);

// The key of a file as it was begun: head is its first line (at most 1 KiB).
std::uint64_t file_key(std::uint64_t device, std::uint64_t inode, std::int64_t birth_ns,
                       std::string_view head);

}  // namespace tavikctl::ship

#endif
