// Collects every run of the suite and prints the comparisons at the end:
// each figure beside its floor or peer, with the ratio and the goal.
#ifndef TAVIK_BENCH_RESULTS_H
#define TAVIK_BENCH_RESULTS_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Options {
    bool brief = false;
    std::string scratch;   // a temporary folder on disk for the log files
    std::string dataFile;  // where to write the figures for the chart ("" none)
};
const Options &options();

// The median of the interleaved rounds of one benchmark (name as registered,
// plus "/threads:N" for N > 1).
struct Figure {
    double nsPerOp = 0;          // wall time per operation, all threads together
    double perThreadPerSec = 0;  // operations per second of one thread
    std::map<std::string, double> counters;
};

class Results : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context &context) override;
    void ReportRuns(const std::vector<Run> &runs) override;

    bool has(const std::string &name) const { return figures_.count(name) != 0; }
    Figure get(const std::string &name) const;

  private:
    struct Samples {
        std::vector<double> nsPerOp, perThreadPerSec;
        std::map<std::string, std::vector<double>> counters;
    };
    std::map<std::string, Samples> figures_;
};

// One printed comparison, also kept for the chart's data file.
struct Line {
    std::string topic;    // "query", "log", ...
    std::string subject;  // "16 B", "8 threads", ...
    std::string measured, against;
    double value = 0, reference = 0;
    std::string unit;      // "ns", "lines/s", ...
    std::string relation;  // "ratio", "difference", "share"
    double figure = 0;
    std::string goal;  // e.g. "<= 1.10"
    bool met = false;
    std::string note;
};

class Summary {
  public:
    explicit Summary(const Results &results) : results_(results) {}
    const Results &results() const { return results_; }

    // Comparisons and rows of benchmarks that did not run are left out.
    void add(const Line &line);
    // One row of a block of the chart's data file; blocks are written in the
    // order of their first row, each headed by "# name: columns".
    void add_data(const std::string &block, const std::string &columns, const std::string &row);
    void print(std::FILE *out) const;
    bool write_data(const std::string &path) const;

  private:
    struct Block {
        std::string name, columns;
        std::vector<std::string> rows;
    };
    const Results &results_;
    std::vector<Line> lines_;
    std::vector<Block> blocks_;
};

// Each benchmark file registers its benchmarks and adds its comparisons.
void register_query_benchmarks();
void register_log_benchmarks();
void register_memory_benchmarks();
void summarize_query(Summary &summary);
void summarize_log(Summary &summary);
void summarize_memory(Summary &summary);

}  // namespace bench

#endif
