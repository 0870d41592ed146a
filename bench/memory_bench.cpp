// Flat memory: the resident size after many queries and log lines, against
// its level after the first thousand of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kro_sm_tavik.h"
#include "results.h"
#include "support/bench_platform.h"

namespace bench {
namespace {

constexpr long kWarmUp = 1'000;
constexpr long kFull = 1'000'000;
constexpr long kBrief = 10'000;
// The bound covers the whole run: 1024 KiB spread over the 999,000 operations between the two
// readings of a full run is just over one byte each, so a leak of two bytes an operation would
// already miss it.
constexpr double kGoalKiB = 1024;

// statm counts in pages and its second field is the resident set, hence the page size: 2,560 pages
// of 4,096 bytes make 10,240 KiB. A file that cannot be opened or parsed gives a negative result.
double resident_kib() {
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long size = 0, resident = -1;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(statm);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
}

struct Answers {
    std::string small = std::string(4096, 'x');
    std::string large = std::string(1'048'000, 'x');
    std::string oversize = std::string(1'048'574, 'x');  // the empty envelope and a log line

    // Of 1024 queries in a row one gets the large answer, one the oversize and 1022 the small. The
    // warm-up reaches both i = 0 and i = 512, so neither big answer is met for the first time
    // after the base reading.
    const char *for_query(long i) const {
        if (i % 1024 == 0) return large.c_str();
        if (i % 1024 == 512) return oversize.c_str();
        return small.c_str();
    }
};

void run(const Answers &answers, long from, long to) {
    int32_t status = 0;
    for (long i = from; i < to; ++i) {
        bench_set_answer(answers.for_query(i));
        freeMem(GetObjectList(&status, "vdisk"));
        TavikDebugPrint("vdisk %u: state %s, %u of %u members online", 11u, "degraded", 2u, 3u);
    }
}

void memory_growth(benchmark::State &state) {
    const long total = options().brief ? kBrief : kFull;
    const Answers answers;
    if (TavikGetDebugState() == 0) TavikDebugToggle();
    if (TavikGetDebugState() == 0) state.SkipWithError("the log did not switch on");
    double base = 0, after = 0;
    for (auto _ : state) {
        run(answers, 0, kWarmUp);
        base = resident_kib();
        run(answers, kWarmUp, total);
        after = resident_kib();
    }
    if (TavikGetDebugState() != 0) TavikDebugToggle();
    state.counters["rss_base_KiB"] = base;
    state.counters["rss_after_KiB"] = after;
    state.counters["operations"] = static_cast<double>(total);
}

}  // namespace

void register_memory_benchmarks() {
    // Once only, and the repetition count fixed here outweighs the one on the command line: a
    // second pass would take its base from a process that had already run the full load.
    benchmark::RegisterBenchmark("memory", memory_growth)->Iterations(1)->Repetitions(1);
}

void summarize_memory(Summary &summary) {
    Figure f = summary.results().get("memory");
    const double base = f.counters["rss_base_KiB"], after = f.counters["rss_after_KiB"];
    const double total = f.counters["operations"];
    char subject[32];
    std::snprintf(subject, sizeof subject, "%.0fk q+lines", total / 1000);
    summary.add({"memory", subject, "RSS after", "RSS after 1k", after, base, "KiB", "growth",
                 after - base, "<= 1024", after - base <= kGoalKiB, "growth in KiB"});
}

}  // namespace bench
