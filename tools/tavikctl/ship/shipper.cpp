#include "shipper.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "report.h"
#include "state.h"

namespace tavikctl::ship {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleWait = std::chrono::milliseconds(200);
constexpr auto kStateEvery = std::chrono::seconds(1);

sigset_t endings() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits up to ms for SIGINT or SIGTERM; true when one came.
bool signalled_within(int ms) {
    const sigset_t set = endings();
    const timespec wait{ms / 1000, (ms % 1000) * 1'000'000L};
    return sigtimedwait(&set, nullptr, &wait) > 0;
}

// The reading thread and its one batch ahead.
class Reader {
  public:
    Reader(Source &source, const Sink &sink, const ShipperSettings &settings)
        : source_(source), sink_(sink), settings_(settings) {}
    ~Reader() { stop(); }

    void start() {
        stop_ = false;
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        ready_.reset();
        idle_ = false;
        error_.clear();
    }
    // The next batch (began: when its read began), waiting up to wait for
    // one. idle: a read begun at or after fresh_after found nothing more, and
    // no batch waits (an older read says nothing of lines written since).
    // error: the source failed.
    std::optional<Batch> take(std::chrono::milliseconds wait, Clock::time_point fresh_after,
                              bool &idle, Clock::time_point &began, std::string &error) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return ready_ || !error_.empty(); });
        idle = idle_ && !ready_ && idle_read_began_ >= fresh_after;
        error = error_;
        std::optional<Batch> batch = std::move(ready_);
        began = ready_began_;
        ready_.reset();
        lock.unlock();
        changed_.notify_all();
        return batch;
    }

  private:
    void loop() {
        for (;;) {
            Batch batch;
            std::string error;
            const Clock::time_point began = Clock::now();
            const bool ok = source_.next(batch, sink_.batch_lines(settings_.batch_lines),
                                         settings_.batch_bytes, error);
            const bool held = !batch.records.empty() || !batch.gaps.empty();
            if (ok && held) sink_.prepare(batch, source_.host(), source_.log_key());
            std::unique_lock<std::mutex> lock(mutex_);
            if (!ok) {
                error_ = error;
                changed_.notify_all();
                return;
            }
            if (!held && batch.lines == 0) {
                idle_ = batch.caught_up;
                idle_read_began_ = began;
                changed_.wait_for(lock, kIdleWait, [&] { return stop_; });
                if (stop_) return;
                continue;
            }
            changed_.wait(lock, [&] { return stop_ || !ready_; });
            if (stop_) return;
            idle_ = false;
            ready_ = std::move(batch);
            ready_began_ = began;
            changed_.notify_all();
        }
    }

    Source &source_;
    const Sink &sink_;
    const ShipperSettings &settings_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool idle_ = false;
    Clock::time_point idle_read_began_{};
    std::optional<Batch> ready_;
    Clock::time_point ready_began_{};
    std::string error_;
};

class Shipper {
  public:
    Shipper(Source &source, Sink &sink, const ShipperSettings &settings)
        : source_(source), sink_(sink), settings_(settings), reader_(source, sink, settings) {}
    int run();

  private:
    enum class Step { kAgain, kMoved, kDone, kFailed };
    // Connects (with backoff) and finds the position to start from.
    Step begin();
    // Delivers until the sink is away (kAgain) or the end.
    Step ship();
    void away(const std::string &why);
    void stored(const Batch &batch);
    void note_lag(bool caught_up);
    bool write_state(bool force);

    Source &source_;
    Sink &sink_;
    const ShipperSettings &settings_;
    Reader reader_;
    ShipState state_;
    bool state_moved_ = false;
    Clock::time_point state_saved_{};
    int stops_ = 0;                      // signals received
    Clock::time_point stop_asked_at_{};  // the end waits for a read begun after it
    bool away_said_ = false;
    int backoff_ms_ = 500;
    Clock::time_point caught_up_at_ = Clock::now();
    bool behind_said_ = false;
    bool ready_told_ = false;
    bool moved_said_ = false;
    bool holding_ = false;  // lines read (or to be read) and not yet acknowledged
    int code_ = kAnswered;
};

void Shipper::away(const std::string &why) {
    if (!away_said_)
        std::fprintf(stderr, "tavikctl: ship: %s is away (%s): reading stops until it is back\n",
                     sink_.describe().c_str(), why.c_str());
    away_said_ = true;
}

bool Shipper::write_state(bool force) {
    if (!settings_.state_file || !state_moved_) return true;
    // A sink that keeps positions has the truth: its copy here is written at
    // most once a second, and not synced.
    const bool truth = !sink_.keeps_position();
    if (!truth && !force && Clock::now() - state_saved_ < kStateEvery) return true;
    std::string error;
    if (!save_state(*settings_.state_file, state_, truth, error)) {
        code_ = report(kEnvironment, "ship: cannot write %s: %s", settings_.state_file->c_str(),
                       error.c_str());
        return false;
    }
    state_moved_ = false;
    state_saved_ = Clock::now();
    return true;
}

// Tells systemd (Type=notify) that the shipper has read the log to its end
// once: the agent, ordered after it, may start and switch the log on.
void notify_ready() {
    const char *path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || (path[0] != '/' && path[0] != '@')) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') address.sun_path[0] = '\0';  // an abstract name
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    static constexpr char kReady[] = "READY=1";
    sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    close(fd);
}

void Shipper::note_lag(bool caught_up) {
    const auto now = Clock::now();
    if (caught_up && !ready_told_) {
        notify_ready();
        ready_told_ = true;
    }
    if (caught_up) {
        caught_up_at_ = now;
        if (behind_said_) std::fprintf(stderr, "tavikctl: ship: caught up\n");
        behind_said_ = false;
        return;
    }
    if (!behind_said_ && now - caught_up_at_ > std::chrono::seconds(settings_.lag_report_seconds)) {
        std::fprintf(stderr, "tavikctl: ship: more than %d seconds behind the log\n",
                     settings_.lag_report_seconds);
        behind_said_ = true;
    }
}

void Shipper::stored(const Batch &batch) {
    holding_ = false;
    state_.position = batch.position;
    state_.acked_at = static_cast<std::int64_t>(std::time(nullptr));
    state_.lines += batch.lines;
    state_moved_ = true;
    write_state(false);
    note_lag(batch.caught_up);
}

Shipper::Step Shipper::begin() {
    for (;;) {
        std::string error;
        std::optional<std::string> position;
        if (sink_.connect(error) &&
            (!sink_.keeps_position() ||
             sink_.stored_position(source_.host(), source_.log_key(), position, error))) {
            if (!sink_.keeps_position() && !state_.position.empty()) position = state_.position;
            if (away_said_)
                std::fprintf(stderr, "tavikctl: ship: %s is back\n", sink_.describe().c_str());
            away_said_ = false;
            backoff_ms_ = 500;
            holding_ = false;  // what the sink lacks is read again from its position
            if (!source_.open(position, error)) {
                code_ = report(kEnvironment, "ship: %s", error.c_str());
                return Step::kFailed;
            }
            return Step::kAgain;
        }
        away(error);
        // Stopping, the shipper still waits for the sink: the tail of the log
        // is what a switch-on would empty. A second signal ends the wait.
        if (signalled_within(backoff_ms_)) ++stops_;
        if (stops_ > 1) {
            holding_ = true;  // what the log holds is not known to be shipped
            return Step::kDone;
        }
        backoff_ms_ = std::min(backoff_ms_ * 2, 30000);
    }
}

Shipper::Step Shipper::ship() {
    reader_.start();
    const sigset_t set = endings();
    for (;;) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM)) {
            const timespec none{0, 0};
            while (sigtimedwait(&set, nullptr, &none) > 0) ++stops_;
            stop_asked_at_ = Clock::now();
            // The first asks for what the log holds to be shipped; a second
            // ends the run after the batch in hand.
            if (stops_ > 1) return Step::kDone;
        }
        bool idle = false;
        std::string error;
        Clock::time_point began;
        std::optional<Batch> batch = reader_.take(kIdleWait, stop_asked_at_, idle, began, error);
        if (!error.empty()) {
            code_ = report(kEnvironment, "ship: %s", error.c_str());
            return Step::kFailed;
        }
        if (!batch) {
            if (idle) note_lag(true);
            if (idle && !write_state(true)) return Step::kFailed;
            if (idle && stops_ > 0) return Step::kDone;
            continue;
        }
        note_lag(false);
        holding_ = true;
        switch (sink_.deliver(*batch, source_.host(), source_.log_key(), error)) {
            case Delivered::kStored:
                stored(*batch);
                if (!code_) break;
                return Step::kFailed;
            case Delivered::kAway:
                away(error);
                reader_.stop();
                return stops_ > 1 ? Step::kDone : Step::kAgain;
            case Delivered::kMoved:
                // Another shipper of this log: go on from where it stored.
                if (!moved_said_)
                    std::fprintf(stderr,
                                 "tavikctl: ship: %s; going on from the position stored (is "
                                 "another shipper running on this log?)\n",
                                 error.c_str());
                moved_said_ = true;
                reader_.stop();
                return Step::kMoved;
            case Delivered::kRefused:
                code_ = report(kEnvironment, "ship: %s refused a batch: %s",
                               sink_.describe().c_str(), error.c_str());
                return Step::kFailed;
        }
        // Stopping: the end once a read begun after the signal reached the
        // end of the log (what it held at the signal is shipped).
        if (stops_ > 0 && batch->caught_up && began >= stop_asked_at_) return Step::kDone;
    }
}

int Shipper::run() {
    if (settings_.state_file) {
        std::string error;
        const StateLoad load = load_state(*settings_.state_file, state_, error);
        if (load == StateLoad::kBad)
            return report(kEnvironment, "ship: %s: %s", settings_.state_file->c_str(),
                          error.c_str());
        if (load == StateLoad::kLoaded && state_.log != source_.log_key())
            return report(kEnvironment, "ship: %s is the state of %s, not of %s",
                          settings_.state_file->c_str(), state_.log.c_str(),
                          source_.log_key().c_str());
        // Its position says what that kind of sink has: another kind lacks
        // the lines before it.
        const auto kind = [](const std::string &sink) { return sink.substr(0, sink.find(' ')); };
        if (load == StateLoad::kLoaded && !state_.sink.empty() &&
            kind(state_.sink) != kind(sink_.describe()))
            return report(kEnvironment,
                          "ship: %s is the state of shipping into %s, not into %s: give this "
                          "sink a --cursor file of its own",
                          settings_.state_file->c_str(), state_.sink.c_str(),
                          sink_.describe().c_str());
    }
    state_.log = source_.log_key();
    state_.host = source_.host();
    state_.sink = sink_.describe();
    for (;;) {
        Step step = begin();
        if (step == Step::kAgain) step = ship();
        reader_.stop();
        if (step == Step::kFailed) return code_ != kAnswered ? code_ : kEnvironment;
        if (step == Step::kDone) break;
        if (step == Step::kMoved) continue;  // the sink is there: no pause
        // Away: connect again after a pause.
        if (signalled_within(backoff_ms_)) ++stops_;
        if (stops_ > 1) break;
    }
    write_state(true);
    if (holding_ && code_ == kAnswered)
        code_ = report(kEnvironment, "ship: stopped before %s acknowledged the lines of the log",
                       sink_.describe().c_str());
    return code_;
}

}  // namespace

int run_shipper(Source &source, Sink &sink, const ShipperSettings &settings) {
    Shipper shipper(source, sink, settings);
    return shipper.run();
}

}  // namespace tavikctl::ship
