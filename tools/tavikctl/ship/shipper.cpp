#include "ship/shipper.h"

#include <signal.h>
#include <sys/signalfd.h>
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

#include "core/report.h"
#include "ship/state.h"

namespace tavikctl::ship {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleWait = std::chrono::milliseconds(200);
constexpr auto kStateEvery = std::chrono::seconds(1);
constexpr auto kRemindEvery = std::chrono::seconds(60);
constexpr int kLongestPauseMs = 30000;
constexpr int kCrowdedPauseMs = 2000;  // refused for slots: one may free any moment
// READY=1 at the latest this long after the start while the sink is away:
// the agent's start waits for it, and must not wait minutes for a log
// database.
constexpr auto kReadyAtLatest = std::chrono::seconds(15);

sigset_t endings() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

int signals_taken = 0;  // SIGINT and SIGTERM taken in this run

// Takes the pending signals; their count so far.
int take_signals() {
    const sigset_t set = endings();
    const timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) > 0) ++signals_taken;
    return signals_taken;
}

// Waits up to ms for SIGINT or SIGTERM; their count so far.
int signals_within(int ms) {
    const sigset_t set = endings();
    const timespec wait{ms / 1000, (ms % 1000) * 1'000'000L};
    if (sigtimedwait(&set, nullptr, &wait) > 0) ++signals_taken;
    return take_signals();
}

std::string lasted(Clock::duration d) {
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llds", s);
    return text;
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
            const bool caught_up = batch.caught_up;
            ready_ = std::move(batch);
            ready_began_ = began;
            changed_.notify_all();
            // Caught up, lines come a few at a time: gathered for a while,
            // they make one transaction where each would make its own.
            if (caught_up)
                changed_.wait_for(lock, std::chrono::milliseconds(settings_.interval_ms),
                                  [&] { return stop_; });
            if (stop_) return;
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
    // Takes pending signals; true when the run must end now.
    bool ending();
    // Waits a pause before the next try; true when the run must end now.
    bool pause();
    int final_status();

    Source &source_;
    Sink &sink_;
    const ShipperSettings &settings_;
    Reader reader_;
    ShipState state_;
    bool state_moved_ = false;
    Clock::time_point state_saved_{};
    Clock::time_point stop_asked_{};  // the first signal
    bool stop_said_ = false;
    // The sink away: since when, how often tried, what it said.
    bool away_said_ = false;
    Clock::time_point away_since_{}, reminded_at_{};
    int tries_ = 0;
    std::string first_reason_, last_reason_;
    int backoff_ms_ = 500;
    Clock::time_point caught_up_at_ = Clock::now();
    bool behind_said_ = false;
    bool ready_told_ = false;
    bool moved_said_ = false;
    bool started_ = false;    // the sink was reached once in this run
    bool caught_up_ = false;  // stopped with everything read stored
    Clock::time_point started_at_ = Clock::now();
    std::optional<std::string> from_;  // the stored position, where known
    int code_ = kAnswered;
};

bool Shipper::ending() {
    const int signals = take_signals();
    if (signals == 0) return false;
    if (!stop_said_) {
        stop_asked_ = Clock::now();
        stop_said_ = true;
        if (away_said_)
            std::fprintf(stderr,
                         "tavikctl: ship: shipping the rest; signal again to stop (waiting at "
                         "most %d s for %s)\n",
                         settings_.stop_wait_seconds, sink_.describe().c_str());
    }
    if (signals > 1) return true;
    return away_said_ &&
           Clock::now() - stop_asked_ >= std::chrono::seconds(settings_.stop_wait_seconds);
}

bool Shipper::pause() {
    int ms = backoff_ms_;
    if (sink_.last_failure() == Failure::kCrowded) ms = std::min(ms, kCrowdedPauseMs);
    // Spread: shippers refused together do not come back together.
    ms = ms / 2 + static_cast<int>(std::rand() % static_cast<unsigned>(ms / 2 + 1));
    backoff_ms_ = std::min(backoff_ms_ * 2, kLongestPauseMs);
    if (stop_said_) {
        const auto left =
            std::chrono::seconds(settings_.stop_wait_seconds) - (Clock::now() - stop_asked_);
        ms = static_cast<int>(std::max<long long>(
            0, std::min<long long>(
                   ms, std::chrono::duration_cast<std::chrono::milliseconds>(left).count())));
    }
    signals_within(ms);
    return ending();
}

void Shipper::away(const std::string &why) {
    ++tries_;
    const auto now = Clock::now();
    if (!away_said_) {
        std::fprintf(stderr, "tavikctl: ship: %s is away (%s): reading stops until it is back\n",
                     sink_.describe().c_str(), why.c_str());
        away_said_ = true;
        away_since_ = reminded_at_ = now;
        first_reason_ = last_reason_ = why;
        tries_ = 1;
        if (stop_said_)
            std::fprintf(stderr,
                         "tavikctl: ship: shipping the rest; signal again to stop (waiting at "
                         "most %d s more)\n",
                         settings_.stop_wait_seconds);
        return;
    }
    last_reason_ = why;
    if (now - reminded_at_ < kRemindEvery) return;
    reminded_at_ = now;
    std::fprintf(stderr, "tavikctl: ship: %s still away after %s, %d tries%s%s%s\n",
                 sink_.describe().c_str(), lasted(now - away_since_).c_str(), tries_,
                 last_reason_ != first_reason_ ? " (now: " : "",
                 last_reason_ != first_reason_ ? last_reason_.c_str() : "",
                 last_reason_ != first_reason_ ? ")" : "");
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
    // Back only once it stores again: a connection that takes nothing is
    // not a sink that is back.
    if (away_said_)
        std::fprintf(stderr, "tavikctl: ship: %s is back after %s: storing again\n",
                     sink_.describe().c_str(), lasted(Clock::now() - away_since_).c_str());
    away_said_ = false;
    backoff_ms_ = 500;
    from_ = batch.position;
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
            started_ = true;
            from_ = position.value_or("");
            if (!source_.open(position, error)) {
                code_ = report(kEnvironment, "ship: %s", error.c_str());
                return Step::kFailed;
            }
            return Step::kAgain;
        }
        if (!started_ && sink_.last_failure() == Failure::kLasting) {
            code_ = report(kEnvironment, "ship: %s: %s", sink_.describe().c_str(), error.c_str());
            return Step::kFailed;
        }
        away(error);
        if (!ready_told_ && Clock::now() - started_at_ >= kReadyAtLatest) {
            std::fprintf(stderr,
                         "tavikctl: ship: ready without the sink: lines still unread when the "
                         "agent switches its log on are lost\n");
            notify_ready();
            ready_told_ = true;
        }
        // Stopping, the shipper still waits a while for the sink: the tail of
        // the log is what a switch-on would empty.
        if (pause()) return Step::kDone;
    }
}

Shipper::Step Shipper::ship() {
    reader_.start();
    auto active = Clock::now();
    bool resting = false;
    for (;;) {
        // The first signal asks for what the log holds to be shipped; a
        // second ends the run after the batch in hand.
        if (ending()) return Step::kDone;
        bool idle = false;
        std::string error;
        Clock::time_point began;
        std::optional<Batch> batch = reader_.take(kIdleWait, stop_asked_, idle, began, error);
        if (!error.empty()) {
            code_ = report(kEnvironment, "ship: %s", error.c_str());
            return Step::kFailed;
        }
        if (!batch) {
            if (idle) note_lag(true);
            if (idle && !write_state(true)) return Step::kFailed;
            if (idle && stop_said_) {
                caught_up_ = true;
                return Step::kDone;
            }
            if (idle && !resting &&
                Clock::now() - active >= std::chrono::seconds(settings_.idle_close_seconds)) {
                sink_.rest();
                resting = true;
            }
            continue;
        }
        active = Clock::now();
        resting = false;
        note_lag(false);
        switch (sink_.deliver(*batch, source_.host(), source_.log_key(), error)) {
            case Delivered::kStored:
                stored(*batch);
                if (!code_) break;
                return Step::kFailed;
            case Delivered::kAway:
                away(error);
                reader_.stop();
                return Step::kAgain;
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
        if (stop_said_ && batch->caught_up && began >= stop_asked_) {
            caught_up_ = true;
            return Step::kDone;
        }
    }
}

// 0 when everything read is stored (lines written since were not read);
// else the bytes the log holds past the stored position.
int Shipper::final_status() {
    if (code_ != kAnswered || caught_up_ || settings_.bytes_past == nullptr) return code_;
    const std::string position = from_.value_or(state_.position);
    const std::uint64_t bytes = settings_.bytes_past(source_.log_key(), position);
    if (bytes == 0) return code_;
    return report(kLinesRemain,
                  "ship: stopped with %llu bytes of the log not stored in %s (they stay on disk "
                  "and are shipped by the next run)",
                  static_cast<unsigned long long>(bytes), sink_.describe().c_str());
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
    std::srand(static_cast<unsigned>(getpid()));
    for (;;) {
        Step step = begin();
        if (step == Step::kAgain) step = ship();
        reader_.stop();
        if (step == Step::kFailed) return code_ != kAnswered ? code_ : kEnvironment;
        if (step == Step::kDone) break;
        if (step == Step::kMoved) continue;  // the sink is there: no pause
        // Away: connect again after a pause.
        if (pause()) break;
    }
    write_state(true);
    return final_status();
}

}  // namespace

int stop_signal_fd() {
    static const int fd = [] {
        const sigset_t set = endings();
        return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }();
    return fd;
}

bool stop_now() {
    return take_signals() > 1;
}

int run_shipper(Source &source, Sink &sink, const ShipperSettings &settings) {
    Shipper shipper(source, sink, settings);
    return shipper.run();
}

}  // namespace tavikctl::ship
