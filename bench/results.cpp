/*
 * Gathers the runs the benchmark library reports, reduces each benchmark's rounds to medians, and
 * turns comparisons drawn from them into a printed table and a data file. ReportRuns files samples
 * under the key from key_of, and get works out the medians when asked, so it belongs after the
 * last run. A name without samples gives NaN, which add and add_data filter out, so a run of
 * selected benchmarks prints a shorter table.
 */
#include "results.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

// The median of the interleaved rounds: the best of them swings with the
// machine's other work from run to run, the median much less.
double median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    // v is a copy, so sorting leaves the caller's samples in order. Eleven rounds give v[5]; four
    // give the mean of v[1] and v[2].
    return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The registered name without its arguments, so benchmarks that differ only in an argument share a
// key.
std::string key_of(const benchmark::BenchmarkReporter::Run &run) {
    std::string key = run.run_name.function_name;
    if (run.threads > 1) key += "/threads:" + std::to_string(run.threads);
    return key;
}

}  // namespace

bool Results::ReportContext(const Context &context) {
    std::fprintf(stderr, "running on %d CPUs at %.0f MHz\n", context.cpu_info.num_cpus,
                 context.cpu_info.cycles_per_second / 1e6);
    return true;
}

void Results::ReportRuns(const std::vector<Run> &runs) {
    for (const Run &run : runs) {
        // With repetitions the library also reports aggregates such as its own mean and deviation;
        // kept as samples they would distort the median.
        if (run.run_type != Run::RT_Iteration) continue;
        if (run.error_occurred) {
            std::fprintf(stderr, "\n%s: %s\n", key_of(run).c_str(), run.error_message.c_str());
            continue;
        }
        // The wall time is the threads' average, the iterations their sum.
        const double seconds = run.real_accumulated_time;
        const auto ops = static_cast<double>(run.iterations);
        Samples &s = figures_[key_of(run)];
        // With 8 threads doing 8,000,000 iterations between them in 0.5 s this is 62.5 ns per
        // operation for the threads together, and the next line gives 2,000,000 operations a
        // second for each.
        s.nsPerOp.push_back(seconds * 1e9 / ops);
        s.perThreadPerSec.push_back(ops / static_cast<double>(run.threads) / seconds);
        for (const auto &[name, counter] : run.counters) s.counters[name].push_back(counter.value);
        std::fprintf(stderr, "%-36s %12.1f ns/op %14.0f op/s per thread\n", key_of(run).c_str(),
                     s.nsPerOp.back(), s.perThreadPerSec.back());
    }
}

Figure Results::get(const std::string &name) const {
    Figure f;
    auto it = figures_.find(name);
    if (it == figures_.end()) {
        f.nsPerOp = f.perThreadPerSec = std::nan("");
        return f;
    }
    f.nsPerOp = median(it->second.nsPerOp);
    f.perThreadPerSec = median(it->second.perThreadPerSec);
    // Each counter has its own median, so two counters of one figure may come from different
    // rounds.
    for (const auto &[counter, values] : it->second.counters) f.counters[counter] = median(values);
    return f;
}

void Summary::add(const Line &line) {
    if (std::isnan(line.value) || std::isnan(line.reference)) return;
    lines_.push_back(line);
}

void Summary::add_data(const std::string &block, const std::string &columns,
                       const std::string &row) {
    if (row.find("nan") != std::string::npos) return;
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [&](const Block &b) { return b.name == block; });
    if (it == blocks_.end()) {
        blocks_.push_back({block, columns, {}});
        // push_back may have moved the blocks and made the old iterator invalid.
        it = blocks_.end() - 1;
    }
    it->rows.push_back(row);
}

namespace {
// A brief run measures nothing: it only shows that every benchmark runs.
const char *verdict(const Line &l) {
    if (l.goal == "-" || options().brief) return "";
    return l.met ? "met" : "MISSED";
}
}  // namespace

void Summary::print(std::FILE *out) const {
    std::fprintf(out, "\n%-7s %-12s %-26s %-26s %-17s %-9s %s\n", "what", "case", "measured",
                 "against", "result", "goal", "");
    for (const Line &l : lines_) {
        char measured[64], against[64], result[64];
        std::snprintf(measured, sizeof measured, "%s %.4g %s", l.measured.c_str(), l.value,
                      l.unit.c_str());
        std::snprintf(against, sizeof against, "%s %.4g %s", l.against.c_str(), l.reference,
                      l.unit.c_str());
        std::snprintf(result, sizeof result, "%s %.3f", l.relation.c_str(), l.figure);
        std::fprintf(out, "%-7s %-12s %-26s %-26s %-17s %-9s %s%s%s\n", l.topic.c_str(),
                     l.subject.c_str(), measured, against, result, l.goal.c_str(), verdict(l),
                     l.note.empty() ? "" : "  ", l.note.c_str());
    }
}

bool Summary::write_data(const std::string &path) const {
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    bool first = true;
    for (const Block &b : blocks_) {
        // gnuplot takes two blank lines as the end of a data block (index).
        if (!first) std::fputs("\n\n", out);
        first = false;
        std::fprintf(out, "# %s: %s\n", b.name.c_str(), b.columns.c_str());
        for (const std::string &row : b.rows) std::fprintf(out, "%s\n", row.c_str());
    }
    // Buffered rows may reach the disk only now, so a full disk can first show as a failure of
    // fclose.
    return std::fclose(out) == 0;
}

}  // namespace bench
