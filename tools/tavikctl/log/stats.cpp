#include "log/stats.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

namespace tavikctl {

FileStats &Stats::begin_file(std::string name) {
    files_.push_back({std::move(name), 0, 0, {}, {}});
    return files_.back();
}

void Stats::count(const LineRecord &record, FileStats &f) {
    ++f.lines;
    f.bytes += record.text.size() + (record.fed ? 1 : 0);
    if (!record.prefixed) {
        ++unprefixed_;
        return;
    }
    if (f.first.empty()) f.first = record.time_text;
    f.last = record.time_text;
    ++threads_[std::string(record.thread)];
}

FileStats Stats::totals() const {
    FileStats all{"all", 0, 0, {}, {}};
    for (const FileStats &f : files_) {
        all.lines += f.lines;
        all.bytes += f.bytes;
        if (all.first.empty()) all.first = f.first;
        if (!f.last.empty()) all.last = f.last;
    }
    return all;
}

// {"files": [...], "all": {...}, "threads": [...]} on one line; times as the
// prefix writes them, null where a file had none.
void Stats::print_json() const {
    using Json = nlohmann::json;
    const auto row = [](const FileStats &f) {
        const auto time = [](const std::string &t) { return t.empty() ? Json() : Json(t); };
        return Json{{"file", f.name},
                    {"lines", f.lines},
                    {"bytes", f.bytes},
                    {"first", time(f.first)},
                    {"last", time(f.last)}};
    };
    Json files = Json::array();
    for (const FileStats &f : files_) files.push_back(row(f));
    Json threads = Json::array();
    for (const auto &[thread, lines] : threads_)
        threads.push_back({{"thread", thread}, {"lines", lines}});
    const Json stats = {{"files", files},
                        {"all", row(totals())},
                        {"threads", threads},
                        {"unprefixed_lines", unprefixed_}};
    std::puts(stats.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}

void Stats::print(bool json) const {
    if (json) return print_json();
    const auto row = [](const FileStats &f) {
        std::printf("%-16s %10llu %12llu  %-14s  %s\n", f.name.c_str(),
                    static_cast<unsigned long long>(f.lines),
                    static_cast<unsigned long long>(f.bytes),
                    f.first.empty() ? "-" : f.first.c_str(), f.last.empty() ? "-" : f.last.c_str());
    };
    std::printf("%-16s %10s %12s  %-14s  %s\n", "file", "lines", "bytes", "first", "last");
    for (const FileStats &f : files_) row(f);
    row(totals());
    std::vector<std::pair<std::string, std::uint64_t>> threads(threads_.begin(), threads_.end());
    std::stable_sort(threads.begin(), threads.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    if (unprefixed_ > 0) threads.emplace_back("(no prefix)", unprefixed_);
    std::printf("\n%-16s %10s\n", "thread", "lines");
    for (const auto &[thread, lines] : threads)
        std::printf("%-16s %10llu\n", thread.c_str(), static_cast<unsigned long long>(lines));
}

}  // namespace tavikctl
