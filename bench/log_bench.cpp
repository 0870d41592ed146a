// Log line cost with the log on, against one write(2) per line of the same
// bytes under a mutex and against a peer logger flushing every line; and the
// cost of a line with the log off, against a call to an empty function.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "kro_sm_tavik.h"
#include "platform_imports.h"
#include "results.h"
#include "support/bench_platform.h"

namespace bench {
namespace {

// 47 characters of text; with the 33-character prefix and the line feed a
// line is 81 bytes.
constexpr char kFormat[] = "vdisk %u: state %s, %u of %u members online";
constexpr char kPeerFormat[] = "vdisk {}: state {}, {} of {} members online";
constexpr char kPeerPattern[] = "(T:%8t)[%m-%d %H:%M:%S:000] %v";
constexpr int kThreads[] = {1, 2, 4, 8};
constexpr int kGoalThreads[] = {1, 8};

std::string floor_path() {
    return options().scratch + "/floor.log";
}
std::string contract_path() {
    return options().scratch + "/contract.log";
}
std::string peer_path() {
    return options().scratch + "/peer.log";
}

// The bytes of one library line of this thread and second, prefix and all.
std::string formatted_line() {
    const time_t now = std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char line[128];
    const int length = std::snprintf(line, sizeof line, "(T:%08X)[%02d-%02d %02d:%02d:%02d:000] ",
                                     static_cast<unsigned>(static_cast<uintptr_t>(pthread_self())),
                                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), kFormat, 11u,
                  "degraded", 2u, 3u);
    return std::string(line) + "\n";
}

void log_on(const benchmark::State &) {
    if (TavikGetDebugState() == 0) TavikDebugToggle();  // starts the file empty
}
void log_off(const benchmark::State &) {
    if (TavikGetDebugState() != 0) TavikDebugToggle();
}

void lines_library(benchmark::State &state) {
    if (TavikGetDebugState() == 0) state.SkipWithError("the log did not switch on");
    for (auto _ : state) TavikDebugPrint(kFormat, 11u, "degraded", 2u, 3u);
}

// The same line with its text given whole: what the line costs but for the
// expansion of the conversions.
void lines_plain(benchmark::State &state) {
    if (TavikGetDebugState() == 0) state.SkipWithError("the log did not switch on");
    for (auto _ : state) TavikDebugPrint("vdisk 11: state degraded, 2 of 3 members online");
}

// The floor: the whole line formatted beforehand, one write(2) per line.
int g_floorFd = -1;
pthread_mutex_t g_floorLock = PTHREAD_MUTEX_INITIALIZER;

void floor_open(const benchmark::State &) {
    g_floorFd = open(floor_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
void floor_close(const benchmark::State &) {
    if (g_floorFd >= 0) close(g_floorFd);
    g_floorFd = -1;
}

void lines_floor(benchmark::State &state) {
    if (g_floorFd < 0) state.SkipWithError("cannot open the floor's file");
    const std::string line = formatted_line();
    for (auto _ : state) {
        pthread_mutex_lock(&g_floorLock);
        benchmark::DoNotOptimize(write(g_floorFd, line.data(), line.size()));
        pthread_mutex_unlock(&g_floorLock);
    }
}

// What the line writer cannot leave out, with the text formatted beforehand:
// the platform mutex, the stream's lock and position, the time, and the line
// written through the stream, which is the host's to see and to move, with
// the test for what a stream the host made buffered still holds.
void *g_contractLock = nullptr;
FILE *g_contractStream = nullptr;

void contract_open(const benchmark::State &) {
    g_contractLock = SMMutexCreate(0);
    g_contractStream = std::fopen(contract_path().c_str(), "we");
    if (g_contractStream != nullptr) {
        setvbuf(g_contractStream, nullptr, _IONBF, 0);
        fseeko(g_contractStream, 0, SEEK_CUR);
    }
}
void contract_close(const benchmark::State &) {
    if (g_contractStream != nullptr) std::fclose(g_contractStream);
    g_contractStream = nullptr;
    SMMutexDestroy(g_contractLock);
    g_contractLock = nullptr;
}

void lines_contract(benchmark::State &state) {
    if (g_contractStream == nullptr || g_contractLock == nullptr)
        state.SkipWithError("cannot open the contract floor's file");
    const std::string line = formatted_line();
    for (auto _ : state) {
        if (SMMutexLock(g_contractLock, -1) != 0) continue;
        flockfile(g_contractStream);
        benchmark::DoNotOptimize(ftello(g_contractStream));
        benchmark::DoNotOptimize(std::time(nullptr));
        fwrite_unlocked(line.data(), 1, line.size(), g_contractStream);
        benchmark::DoNotOptimize(__fpending(g_contractStream));
        funlockfile(g_contractStream);
        SMMutexUnLock(g_contractLock);
    }
}

// The peer: a file sink with its own mutex, flushed after every line.
std::shared_ptr<spdlog::logger> g_peer;

void peer_open(const benchmark::State &) {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(peer_path(), true);
    g_peer = std::make_shared<spdlog::logger>("peer", sink);
    g_peer->set_pattern(kPeerPattern);
    g_peer->set_level(spdlog::level::info);
    g_peer->flush_on(spdlog::level::info);
}
void peer_close(const benchmark::State &) {
    g_peer.reset();
}

void lines_peer(benchmark::State &state) {
    spdlog::logger &peer = *g_peer;
    for (auto _ : state) peer.info(kPeerFormat, 11u, "degraded", 2u, 3u);
}

void off_library(benchmark::State &state) {
    if (TavikGetDebugState() != 0) state.SkipWithError("the log is on");
    for (auto _ : state) TavikDebugPrint(kFormat, 11u, "degraded", 2u, 3u);
}

void off_empty(benchmark::State &state) {
    for (auto _ : state) bench_empty_print(kFormat, 11u, "degraded", 2u, 3u);
}

std::string key(const char *side, int threads) {
    std::string k = std::string("lines/") + side;
    return threads > 1 ? k + "/threads:" + std::to_string(threads) : k;
}

}  // namespace

void register_log_benchmarks() {
    for (int threads : kThreads) {
        benchmark::RegisterBenchmark("lines/library", lines_library)
            ->Setup(log_on)
            ->Teardown(log_off)
            ->Threads(threads)
            ->UseRealTime();
        benchmark::RegisterBenchmark("lines/floor", lines_floor)
            ->Setup(floor_open)
            ->Teardown(floor_close)
            ->Threads(threads)
            ->UseRealTime();
        benchmark::RegisterBenchmark("lines/contract", lines_contract)
            ->Setup(contract_open)
            ->Teardown(contract_close)
            ->Threads(threads)
            ->UseRealTime();
        benchmark::RegisterBenchmark("lines/peer", lines_peer)
            ->Setup(peer_open)
            ->Teardown(peer_close)
            ->Threads(threads)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("lines/plain", lines_plain)
        ->Setup(log_on)
        ->Teardown(log_off)
        ->UseRealTime();
    benchmark::RegisterBenchmark("log_off/library", off_library)->Setup(log_off);
    benchmark::RegisterBenchmark("log_off/empty", off_empty);
}

void summarize_log(Summary &summary) {
    const Results &r = summary.results();
    for (int threads : kThreads) {
        const double lib = r.get(key("library", threads)).nsPerOp;
        const double floor = r.get(key("floor", threads)).nsPerOp;
        const double peer = r.get(key("peer", threads)).nsPerOp;
        const double contract = r.get(key("contract", threads)).nsPerOp;
        summary.add_data("log lines",
                         "threads library_lines_per_s floor_lines_per_s peer_lines_per_s "
                         "contract_lines_per_s",
                         std::to_string(threads) + " " + std::to_string(1e9 / lib) + " " +
                             std::to_string(1e9 / floor) + " " + std::to_string(1e9 / peer) + " " +
                             std::to_string(1e9 / contract));
    }
    for (int threads : kGoalThreads) {
        const std::string subject =
            std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        const double lib = r.get(key("library", threads)).nsPerOp;
        const double floor = r.get(key("floor", threads)).nsPerOp;
        const double peer = r.get(key("peer", threads)).nsPerOp;
        const double contract = r.get(key("contract", threads)).nsPerOp;
        char note[160];
        int n = std::snprintf(note, sizeof note,
                              "least a line must do %.4g ns: floor x %.2f, library x %.2f",
                              contract, contract / floor, lib / contract);
        if (threads == 1 && r.has("lines/plain")) {
            const double plain = r.get("lines/plain").nsPerOp;
            std::snprintf(note + n, sizeof note - static_cast<std::size_t>(n),
                          "; whole text %.4g ns: floor x %.2f", plain, plain / floor);
        }
        const double goal = threads == 1 ? 1.25 : 1.10;
        summary.add({"line", subject, "library", "floor", lib, floor, "ns", "ratio", lib / floor,
                     threads == 1 ? "<= 1.25" : "<= 1.10", lib / floor <= goal, note});
        summary.add({"line", subject, "library", "peer", lib, peer, "ns", "ratio", lib / peer,
                     "< 1.00", lib < peer, ""});
    }
    const double off = r.get("log_off/library").nsPerOp;
    const double empty = r.get("log_off/empty").nsPerOp;
    summary.add({"log off", "1 thread", "library", "least call", off, empty, "ns", "difference",
                 off - empty, "<= 1 ns", off - empty <= 1.0, ""});
}

}  // namespace bench
