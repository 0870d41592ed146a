/*
 * Makes a short text that identifies a file by its host, its inode, its birth time where known and
 * its first line, so that it survives renames and, once settled, appends. file_identity feeds
 * these to a 64-bit running hash. The machine's part comes from keyed_hash and is worked out once
 * per process. The host name sits in one shared slot that set_host_name can replace, which changes
 * the identities made afterwards, so it belongs before the first of them.
 */
#include "core/identity.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tavikctl {
namespace {

// The bytes are mixed in one after another, so the order of the add calls is part of the result.
// Reordering them or dropping one gives files new identities that no longer match those kept from
// before.
struct Hash {
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    void add(const void *bytes, std::size_t n) {
        const auto *p = static_cast<const unsigned char *>(bytes);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ULL;
        }
    }
    // Takes the number's bytes as they lie in memory, so the result depends on the machine's byte
    // order.
    void add(std::uint64_t n) { add(&n, sizeof n); }
};

// SHA-256 (FIPS 180-4), for the keyed hash of the machine ID.
class Sha256 {
  public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            // A full block is compressed at once, so fill_ is below 64 between calls; finish
            // relies on that room for its 0x80 byte.
            block_[fill_++] = static_cast<unsigned char>(c);
            if (fill_ == 64) compress();
        }
        length_ += bytes.size();
    }
    // Pads within the same block and state, so an object gives one digest and takes no more bytes
    // afterwards.
    std::array<unsigned char, 32> finish() {
        const std::uint64_t bits = length_ * 8;
        block_[fill_++] = 0x80;
        // The last eight bytes of a block are for the length. A message of 55 bytes plus 0x80
        // fills 56 and fits; one of 56 makes 57, so this block is filled with zeros and the length
        // goes into another.
        if (fill_ > 56) {
            while (fill_ < 64) block_[fill_++] = 0;
            compress();
        }
        while (fill_ < 56) block_[fill_++] = 0;
        for (int i = 7; i >= 0; --i) block_[fill_++] = static_cast<unsigned char>(bits >> (8 * i));
        compress();
        std::array<unsigned char, 32> out{};
        for (int i = 0; i < 32; ++i)
            out[i] = static_cast<unsigned char>(h_[i / 4] >> (24 - 8 * (i % 4)));
        return out;
    }

  private:
    // n must be from 1 to 31, since 0 would shift left by 32, which is undefined; the calls here
    // use 2 to 25.
    static std::uint32_t rotate(std::uint32_t v, int n) { return v >> n | v << (32 - n); }
    void compress() {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        // Words are read high byte first. The cast keeps a byte of 0x80 or more from being shifted
        // into the sign bit of an int.
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 | block_[4 * i + 1] << 16 |
                   block_[4 * i + 2] << 8 | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ w[i - 15] >> 3;
            const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ w[i - 2] >> 10;
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = h_[i];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
            const std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choose + k[i] + w[i];
            const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
            const std::uint32_t major = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // t1, s0 and major are taken from the old values, so they must be worked out before
            // this shift. After it v[4] holds the old v[3], to which t1 is added.
            for (int j = 7; j > 0; --j) v[j] = v[j - 1];
            v[4] += t1;
            v[0] = t1 + s0 + major;
        }
        for (int i = 0; i < 8; ++i) h_[i] += v[i];
        fill_ = 0;
    }

    std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block_[64] = {};
    std::size_t fill_ = 0;
    std::uint64_t length_ = 0;
};

// This tool's key for the machine ID: a constant of its own, so that its id
// of a machine matches no other program's.
constexpr std::string_view kMachineKey = "tavikctl:7c1e5a90d3b24f68a0e9c4d2b7f31a56";

// The system is asked once, at the first use, even when that use is set_host_name. A failed call
// leaves the name empty; the spare last byte keeps the text terminated.
std::string &host_name_slot() {
    static std::string name = [] {
        char text[HOST_NAME_MAX + 1] = {};
        if (gethostname(text, sizeof text - 1) != 0) return std::string();
        return std::string(text);
    }();
    return name;
}

std::string read_machine_id() {
    const int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    char text[64];
    // The buffer has room for more than 32 digits and a line feed, so a longer text shows by its
    // length. A failed read gives -1: the loop is passed over and the size check returns an empty
    // string.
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

// HMAC with SHA-256, returned as 64 lower-case hex digits. The key is first brought to one 64-byte
// block: a longer one is replaced by its 32-byte digest, and either way the rest stays zero.
std::string keyed_hash(std::string_view key, std::string_view message) {
    unsigned char block[64] = {};
    if (key.size() > sizeof block) {
        Sha256 long_key;
        long_key.add(key);
        const auto digest = long_key.finish();
        std::memcpy(block, digest.data(), digest.size());
    } else {
        std::memcpy(block, key.data(), key.size());
    }
    std::string inner_pad(64, '\0'), outer_pad(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner_pad[i] = static_cast<char>(block[i] ^ 0x36);
        outer_pad[i] = static_cast<char>(block[i] ^ 0x5c);
    }
    Sha256 inner;
    inner.add(inner_pad);
    inner.add(message);
    const auto inner_digest = inner.finish();
    Sha256 outer;
    outer.add(outer_pad);
    outer.add(std::string_view(reinterpret_cast<const char *>(inner_digest.data()), 32));
    const auto digest = outer.finish();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

const std::string &host_name() {
    return host_name_slot();
}

void set_host_name(std::string name) {
    host_name_slot() = std::move(name);
}

const std::string &machine_id() {
    static const std::string id = [] {
        const std::string machine = read_machine_id();
        // The machine ID is the key and the constant is the message; half of the 64 digits are
        // kept. If the ID cannot be read, the result stays empty for the life of the process, and
        // identities rest on the host name and the file alone.
        return machine.empty() ? machine : keyed_hash(machine, kMachineKey).substr(0, 32);
    }();
    return id;
}

FileIdentity file_identity(int fd, const struct stat &st) {
    Hash hash;
    // Both: the machine ID outlives a change of host name, and the host name
    // tells apart hosts cloned from one image (one machine ID).
    hash.add(machine_id().data(), machine_id().size());
    // Marks where the machine ID ends: without it "ab" followed by "c" would hash the same as "a"
    // followed by "bc".
    hash.add("\0", 1);
    hash.add(host_name().data(), host_name().size());
    hash.add(static_cast<std::uint64_t>(st.st_ino));
    struct statx born;
    // The birth time tells a new file from an older one whose inode number it reuses. Where the
    // file system does not report it, the mask lacks the bit and the hash goes without.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME)) {
        hash.add(static_cast<std::uint64_t>(born.stx_btime.tv_sec));
        hash.add(static_cast<std::uint64_t>(born.stx_btime.tv_nsec));
    }
    char head[kIdentityHeadBytes];
    ssize_t n;
    // pread leaves the descriptor's own position alone. A failure counts as an empty head, which
    // still gives a text, but an unsettled one.
    do n = pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    FileIdentity identity;
    // A file holding "abc" hashes three bytes and is unsettled, as its line may still grow. Once
    // it holds "abc" and a line feed, four bytes count and later lines change nothing. A first
    // line longer than the buffer settles when the buffer is full.
    if (const void *feed = std::memchr(head, '\n', length)) {
        length = static_cast<std::size_t>(static_cast<const char *>(feed) - head) + 1;
        identity.settled = true;
    } else {
        identity.settled = length == sizeof head;
    }
    hash.add(head, length);
    static constexpr char kDigits[] = "0123456789abcdef";
    identity.text.resize(16);
    // Highest four bits first: i = 0 shifts by 60 and i = 15 by 0, so leading zeros are kept and
    // the text has a fixed length.
    for (int i = 0; i < 16; ++i) identity.text[i] = kDigits[(hash.h >> (60 - 4 * i)) & 15];
    return identity;
}

}  // namespace tavikctl
