// The host's name and a line's id, as the shipper gives them until the
// follower gives its own. A line is named by its host, the identity of its
// file as the file was begun (device, inode, birth time where the file system
// keeps one, and the file's first line) and its offset in that file: a file
// emptied in place and begun again, or an inode used again, begins with
// another first line (its time), so its lines get other ids.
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

// "<host key>-<file key>-<offset>", all hexadecimal.
std::string line_id(const HostIdentity &host, std::uint64_t file, std::uint64_t offset);

}  // namespace tavikctl::ship

#endif
