#include "core/identity.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavikctl {
namespace {

struct Hash {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    void add(const void *bytes, std::size_t n) {
        const auto *p = static_cast<const unsigned char *>(bytes);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ULL;
        }
    }
    void add(std::uint64_t n) { add(&n, sizeof n); }
};

std::string read_machine_id() {
    const int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    std::string id;
    for (ssize_t i = 0; i < n; ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            id += c;
        else if (c != '\n')
            return {};
    }
    return id.size() == 32 ? id : std::string();
}

}  // namespace

const std::string &host_name() {
    static const std::string name = [] {
        char text[HOST_NAME_MAX + 1] = {};
        if (gethostname(text, sizeof text - 1) != 0) return std::string();
        return std::string(text);
    }();
    return name;
}

const std::string &machine_id() {
    static const std::string id = read_machine_id();
    return id;
}

FileIdentity file_identity(int fd, const struct stat &st) {
    Hash hash;
    // The machine ID outlives a change of host name; the host name stands in
    // for it where there is none.
    const std::string &machine = machine_id().empty() ? host_name() : machine_id();
    hash.add(machine.data(), machine.size());
    hash.add(static_cast<std::uint64_t>(st.st_ino));
    struct statx born;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME)) {
        hash.add(static_cast<std::uint64_t>(born.stx_btime.tv_sec));
        hash.add(static_cast<std::uint64_t>(born.stx_btime.tv_nsec));
    }
    char head[kIdentityHeadBytes];
    ssize_t n;
    do n = pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    FileIdentity identity;
    if (const void *feed = std::memchr(head, '\n', length)) {
        length = static_cast<std::size_t>(static_cast<const char *>(feed) - head) + 1;
        identity.settled = true;
    } else {
        identity.settled = length == sizeof head;
    }
    hash.add(head, length);
    static constexpr char kDigits[] = "0123456789abcdef";
    identity.text.resize(16);
    for (int i = 0; i < 16; ++i) identity.text[i] = kDigits[(hash.h >> (60 - 4 * i)) & 15];
    return identity;
}

}  // namespace tavikctl
