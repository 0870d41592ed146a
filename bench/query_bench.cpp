// Query cost: GetObjectList and freeMem against the least any envelope costs
// (the block's malloc, one strlen, one memcpy of the answer, its free), by
// answer size and by number of threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kro_sm_tavik.h"
#include "results.h"
#include "support/bench_platform.h"

namespace bench {
namespace {

// The floors copy into a block of TAVIK_ENVELOPE_BYTES without a check, so any size added here
// must leave room for itself and the 14 bytes the envelope floor puts around it.
constexpr long kSizes[] = {16, 4096, 256 * 1024, 1'048'000};
constexpr long kScalingSize = 4096;
constexpr int kThreads[] = {1, 2, 4, 8};

std::string g_answer;
// Read through a volatile pointer so that the floor cannot know the answer.
const char *volatile g_answerText = nullptr;

// Runs before the threads start, outside the measured time, so the loops only read these globals.
// The order matters: assign may move the string's buffer, so both pointers are taken after it.
void prepare_answer(const benchmark::State &state) {
    g_answer.assign(static_cast<std::size_t>(state.range(0)), 'x');
    g_answerText = g_answer.c_str();
    bench_set_answer(g_answer.c_str());
}

void query_library(benchmark::State &state) {
    int32_t status = 0;
    for (auto _ : state) {
        char *pRespList = GetObjectList(&status, "vdisk");
        benchmark::DoNotOptimize(pRespList);
        freeMem(pRespList);
    }
    // A status other than 0 after the last query marks the run as failed, and Results::ReportRuns
    // then keeps no figure from it.
    if (status != 0) state.SkipWithError("the query got no answer");
}

void query_floor(benchmark::State &state) {
    for (auto _ : state) {
        auto *block = static_cast<char *>(std::malloc(TAVIK_ENVELOPE_BYTES));
        // Lets the block escape; with ClobberMemory after the copy this keeps the compiler from
        // dropping a malloc, copy and free whose result nobody reads.
        benchmark::DoNotOptimize(block);
        const char *answer = g_answerText;
        const std::size_t length = std::strlen(answer);
        std::memcpy(block, answer, length);
        benchmark::ClobberMemory();
        std::free(block);
    }
}

// The floor with the bytes every envelope holds besides the answer: what the
// library cannot write less of.
void query_envelope_floor(benchmark::State &state) {
    for (auto _ : state) {
        auto *block = static_cast<char *>(std::malloc(TAVIK_ENVELOPE_BYTES));
        benchmark::DoNotOptimize(block);
        const char *answer = g_answerText;
        const std::size_t length = std::strlen(answer);
        std::memcpy(block, "<ROOT>", 6);
        std::memcpy(block + 6, answer, length);
        // Eight bytes are the seven of the closing tag and the terminating zero: a 16-byte answer
        // makes 6 + 16 + 8 = 30 bytes written.
        std::memcpy(block + 6 + length, "</ROOT>", 8);
        benchmark::ClobberMemory();
        std::free(block);
    }
}

std::string size_name(long bytes) {
    return std::to_string(bytes);
}

struct Side {
    const char *name;
    void (*run)(benchmark::State &);
};
constexpr Side kSides[] = {{"library", query_library}, {"floor", query_floor}};
constexpr Side kSizeSides[] = {
    {"library", query_library}, {"floor", query_floor}, {"envelope", query_envelope_floor}};

}  // namespace

void register_query_benchmarks() {
    for (long size : kSizes) {
        for (const Side &side : kSizeSides) {
            // The size is part of the name itself because key_of keeps only the registered name,
            // not the argument; without it the four sizes would pool their samples under one key.
            const std::string name = std::string("query/") + side.name + "/" + size_name(size);
            benchmark::RegisterBenchmark(name.c_str(), side.run)
                ->Arg(size)
                ->Setup(prepare_answer)
                ->UseRealTime();
        }
    }
    for (int threads : kThreads) {
        for (const Side &side : kSides) {
            const std::string name = std::string("query_threads/") + side.name;
            // One name serves every thread count; key_of tells them apart by adding /threads:N
            // above one thread.
            benchmark::RegisterBenchmark(name.c_str(), side.run)
                ->Arg(kScalingSize)
                ->Setup(prepare_answer)
                ->Threads(threads)
                ->UseRealTime();
        }
    }
}

void summarize_query(Summary &summary) {
    const Results &r = summary.results();
    for (long size : kSizes) {
        const Figure lib = r.get("query/library/" + size_name(size));
        const Figure floor = r.get("query/floor/" + size_name(size));
        const Figure envelope = r.get("query/envelope/" + size_name(size));
        // A benchmark left out by a filter has NaN here, which passes through the division;
        // Summary then drops the line and the data row.
        const double ratio = lib.nsPerOp / floor.nsPerOp;
        char note[96];
        std::snprintf(note, sizeof note, "envelope floor %.4g ns: library x %.2f", envelope.nsPerOp,
                      lib.nsPerOp / envelope.nsPerOp);
        summary.add({"query", size_name(size) + " B", "library", "floor", lib.nsPerOp,
                     floor.nsPerOp, "ns", "ratio", ratio, "<= 1.10", ratio <= 1.10, note});
        summary.add_data("query cost", "answer_bytes library_ns floor_ns envelope_floor_ns",
                         size_name(size) + " " + std::to_string(lib.nsPerOp) + " " +
                             std::to_string(floor.nsPerOp) + " " +
                             std::to_string(envelope.nsPerOp));
    }

    // Must spell names as key_of does, or get finds nothing: 8 threads give
    // query_threads/library/threads:8, one thread plain query_threads/library.
    auto key = [](const char *side, int threads) {
        std::string k = std::string("query_threads/") + side;
        return threads > 1 ? k + "/threads:" + std::to_string(threads) : k;
    };
    const double lib1 = r.get(key("library", 1)).perThreadPerSec;
    const double floor1 = r.get(key("floor", 1)).perThreadPerSec;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (int threads : kThreads) {
        const double lib = r.get(key("library", threads)).perThreadPerSec;
        const double floor = r.get(key("floor", threads)).perThreadPerSec;
        summary.add_data(
            "query scaling", "threads library_per_thread_per_s floor_per_thread_per_s",
            std::to_string(threads) + " " + std::to_string(lib) + " " + std::to_string(floor));
        if (threads == 1) continue;
        // Rates are per thread, so perfect scaling gives a share of 1. With 100,000 queries a
        // second alone and 75,000 in each of eight threads the share is 0.75, which meets the 0.70
        // goal.
        const double share = lib / lib1;
        // Only the run with 8 threads has a goal; 2 and 4 are shown with a dash and count as met.
        const bool applies = threads == 8;
        std::string note = "floor " + std::to_string(static_cast<int>(floor / floor1 * 100 + 0.5)) +
                           " % of its 1 thread";
        if (applies && cores < 8) note += "; goal applies on >= 8 cores";
        summary.add({"scaling", std::to_string(threads) + " threads", "library/thread",
                     "library 1 thread", lib, lib1, "q/s", "share", share,
                     applies ? ">= 0.70" : "-", !applies || share >= 0.70, note});
    }
}

}  // namespace bench
