// Lasting names: of this machine, of a log file as it was begun, and so of
// each of its lines. A line's id is its file's identity and its offset; the
// file's identity is made of what a file keeps for its life and a new file at
// the same place does not share: the machine (its id for this tool and the
// host's name, so that hosts cloned from one image differ), the inode, the
// birth time where the file system keeps one, and the file's first line (its
// prefix holds the thread and the second it was written). Emptied in place
// and begun again, a file gets a new first line and so a new identity.
#ifndef TAVIKCTL_CORE_IDENTITY_H
#define TAVIKCTL_CORE_IDENTITY_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavikctl {

// The first bytes of a file its identity covers: up to its first line feed,
// at most this many.
constexpr std::size_t kIdentityHeadBytes = 64;

// The host's name: the machine's (gethostname, read once), or the one set.
const std::string &host_name();
// The name the host is shipped as (ship --host), before any identity is made.
void set_host_name(std::string name);
// This tool's id of the machine: 32 hexadecimal digits derived from the
// machine ID (/etc/machine-id) by a keyed hash, so that the ID itself is
// never shown or stored; empty where there is none.
const std::string &machine_id();
// HMAC-SHA-256 of message under key, in hexadecimal (for machine_id).
std::string keyed_hash(std::string_view key, std::string_view message);

struct FileIdentity {
    std::string text;      // 16 hexadecimal digits
    bool settled = false;  // the head is whole: the first line ended, or the head is full
};

// The identity of the open file fd, whose status is st.
FileIdentity file_identity(int fd, const struct stat &st);

}  // namespace tavikctl

#endif
