#include "state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tavikctl::ship {

using Json = nlohmann::json;

StateLoad load_state(const std::string &path, ShipState &s, std::string &error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return StateLoad::kAbsent;
        error = std::strerror(errno);
        return StateLoad::kBad;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "not a regular file";
        return StateLoad::kBad;
    }
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0 && text.size() < (1 << 20);)
        text.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) {
        error = "not a state file of tavikctl ship";
        return StateLoad::kBad;
    }
    try {
        s.position = j.at("position").get<std::string>();
        s.log = j.at("log").get<std::string>();
        s.host = j.value("host", "");
        s.sink = j.value("sink", "");
        s.acked_at = j.at("acked_at").get<std::int64_t>();
        s.lines = j.at("lines").get<std::uint64_t>();
    } catch (const Json::exception &) {
        error = "not a state file of tavikctl ship";
        return StateLoad::kBad;
    }
    return StateLoad::kLoaded;
}

bool save_state(const std::string &path, const ShipState &s, bool durable, std::string &error) {
    const Json j = {{"position", s.position}, {"log", s.log},           {"host", s.host},
                    {"sink", s.sink},         {"acked_at", s.acked_at}, {"lines", s.lines}};
    const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot write in its folder: ") + std::strerror(errno);
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (ok && durable) ok = fsync(fd) == 0;
    const int cause = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    error = std::strerror(ok ? errno : cause);
    unlink(temporary.c_str());
    return false;
}

StateLock::~StateLock() {
    if (fd_ >= 0) close(fd_);
}

bool StateLock::take(const std::string &path, std::string &error) {
    const std::string name = path + ".lock";
    fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd_ < 0) {
        error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    error = errno == EWOULDBLOCK ? "another shipper runs on " + path
                                 : "cannot lock " + name + ": " + std::strerror(errno);
    return false;
}

}  // namespace tavikctl::ship
