// The benchmark suite: every figure and its floor or peer in one run, then
// one line per comparison with its ratio and goal.
//
//   tavik_bench [--tavik_brief] [--tavik_data=FILE] [--tavik_dir=DIR] [--benchmark_...]
//
// --tavik_brief runs each benchmark once, very briefly (to keep them working,
// not to measure); --tavik_data writes the figures for the chart; --tavik_dir
// is the folder on disk for the log files (default: a new one under $TMPDIR).
#include <benchmark/benchmark.h>
#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kro_sm_tavik.h"
#include "results.h"

namespace bench {
namespace {
Options g_options;
}
const Options &options() {
    return g_options;
}
}  // namespace bench

namespace {

bool take_flag(const char *arg, const char *name, std::string *value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    if (value == nullptr) return arg[n] == '\0';
    if (arg[n] != '=') return false;
    *value = arg + n + 1;
    return true;
}

std::string make_scratch() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tavik-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return "";
    return buf.data();
}

// The machine the figures come from, as the system describes it.
std::string machine_description() {
    std::string cpu = "unknown processor";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) cpu = line.substr(line.find_first_not_of(" \t", colon + 1));
        break;
    }
    struct utsname names;
    const std::string kernel =
        uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : "unknown kernel";
    return cpu + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores online, " + kernel +
           ", glibc " + gnu_get_libc_version();
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options &opt = const_cast<bench::Options &>(bench::options());
    bool ownScratch = true;
    std::vector<char *> passOn{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string dir;
        if (take_flag(argv[i], "--tavik_brief", nullptr)) {
            opt.brief = true;
        } else if (take_flag(argv[i], "--tavik_data", &opt.dataFile)) {
        } else if (take_flag(argv[i], "--tavik_dir", &dir)) {
            opt.scratch = dir;
            ownScratch = false;
        } else {
            passOn.push_back(argv[i]);
        }
    }
    if (opt.scratch.empty()) opt.scratch = make_scratch();
    if (opt.scratch.empty()) {
        std::fprintf(stderr, "tavik_bench: cannot make a temporary folder\n");
        return 1;
    }

    // Defaults first, so that the caller's own --benchmark_ flags win.
    std::vector<std::string> defaults;
    if (opt.brief) {
        defaults = {"--benchmark_min_time=0.002", "--benchmark_repetitions=1"};
    } else {
        // Rounds of every benchmark shuffled among each other, so that a slow
        // moment of the machine does not fall on one side of a ratio; each
        // figure is the median of its rounds.
        defaults = {"--benchmark_min_time=0.1", "--benchmark_repetitions=11",
                    "--benchmark_enable_random_interleaving=true"};
    }
    std::vector<char *> args{passOn[0]};
    for (std::string &d : defaults) args.push_back(d.data());
    args.insert(args.end(), passOn.begin() + 1, passOn.end());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    const std::string logDir = opt.scratch + "/log";
    std::filesystem::create_directories(logDir);
    TavikDebugInit(logDir.c_str());

    bench::register_query_benchmarks();
    bench::register_log_benchmarks();
    bench::register_memory_benchmarks();

    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    TavikDebugExit();

    bench::Summary summary(results);
    bench::summarize_query(summary);
    bench::summarize_log(summary);
    bench::summarize_memory(summary);
    std::printf("\n%s build on %s\n%s\n", sizeof(void *) == 4 ? "32-bit" : "64-bit",
                machine_description().c_str(),
                opt.brief ? "brief run: the figures are not measurements"
                          : "each figure the median of 11 interleaved rounds");
    summary.print(stdout);
    std::printf("\n");
    if (!opt.dataFile.empty() && !summary.write_data(opt.dataFile)) {
        std::fprintf(stderr, "tavik_bench: cannot write %s\n", opt.dataFile.c_str());
        return 1;
    }
    benchmark::Shutdown();
    if (ownScratch) std::filesystem::remove_all(opt.scratch);
    return 0;
}
