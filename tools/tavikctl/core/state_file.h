// Small files of state beside a log reader (a cursor, a shipper's state):
// read only from a regular file and without waiting, replaced atomically, and
// held by one reader at a time through a lock file beside them.
#ifndef TAVIKCTL_CORE_STATE_FILE_H
#define TAVIKCTL_CORE_STATE_FILE_H

#include <cstddef>
#include <string>

namespace tavikctl {

enum class StateRead { kAbsent, kRead, kBad };

// At most `most` bytes of path into text. kBad: error says why (a FIFO, a
// folder or a device is "not a regular file").
StateRead read_state_file(const std::string &path, std::size_t most, std::string &text,
                          std::string &error);

// Replaces path with text: a temporary file in the same folder, synced where
// durable, then renamed over it, so a crash leaves the old text or the new.
bool replace_state_file(const std::string &path, const std::string &text, bool durable,
                        std::string &error);

// A lock on path.lock, held while the object lives.
class StateLock {
  public:
    StateLock() = default;
    ~StateLock();
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;
    // False with error when it cannot be had; busy: another process holds it.
    bool take(const std::string &path, bool &busy, std::string &error);

  private:
    int fd_ = -1;
};

}  // namespace tavikctl

#endif
