#include "sweep.h"

#include <dirent.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tavik_test {
namespace {

std::map<std::string, int> g_injected;  // by kind, for the figures

// Prints the faults injected by this process, and appends them to the file
// that TAVIK_FIGURES names, one "fault-sweep KIND COUNT" line each.
class Figures : public ::testing::Environment {
  public:
    void TearDown() override {
        const char *path = std::getenv("TAVIK_FIGURES");
        FILE *out = path != nullptr && path[0] != '\0' ? std::fopen(path, "a") : nullptr;
        for (const auto &[kind, count] : g_injected) {
            std::printf("fault-sweep %s %d\n", kind.c_str(), count);
            if (out != nullptr) std::fprintf(out, "fault-sweep %s %d\n", kind.c_str(), count);
        }
        if (out != nullptr) std::fclose(out);
    }
};
[[maybe_unused]] ::testing::Environment *const g_figures =
    ::testing::AddGlobalTestEnvironment(new Figures);

constexpr int kMostPoints = 10'000;  // a sweep that never ends is a fault too

std::string without_prefixes(const std::string &text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (starts_with_prefix(std::string_view(text).substr(at))) at += kPrefixLength;
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        out.append(text, at, end - at);
        at = end;
    }
    return out;
}

}  // namespace

Injector platform_allocations() {
    auto baseline = std::make_shared<std::size_t>(0);
    auto armed = std::make_shared<int>(0);
    return {"allocation",
            [=](int n) {
                *baseline = doubles::alloc_sizes().size();
                *armed = n;
                doubles::fail_alloc_call(n);
            },
            [=] { return doubles::alloc_sizes().size() - *baseline >= std::size_t(*armed); },
            [] { doubles::fail_alloc_call(0); }};
}

Injector heap_allocations(std::size_t size) {
    return {"allocation", [size](int n) { faults::fail_malloc(size, n); },
            [] { return !faults::malloc_fault_pending(); }, [] { faults::fail_malloc(0, 0); }};
}

Injector file_opens() {
    return {"open", [](int n) { faults::fail_nth_open(n); },
            [] { return !faults::open_fault_pending(); }, [] { faults::fail_nth_open(0); }};
}

Injector file_renames() {
    return {"rename", [](int n) { faults::fail_nth_rename(n); },
            [] { return !faults::rename_fault_pending(); }, [] { faults::fail_nth_rename(0); }};
}

int sweep(const Injector &injector, const std::function<void()> &setup,
          const std::function<void()> &op, const std::function<void(int n)> &check) {
    int injected = 0;
    for (int n = 1; n <= kMostPoints; ++n) {
        setup();
        if (::testing::Test::HasFatalFailure()) return injected;
        injector.arm(n);
        op();
        const bool fired = injector.fired();
        injector.disarm();
        if (!fired) return injected;
        ++injected;
        ++g_injected[injector.kind];
        SCOPED_TRACE(std::string(injector.kind) + " fault at point " + std::to_string(n));
        check(n);
        if (::testing::Test::HasFatalFailure()) return injected;
    }
    ADD_FAILURE() << "more than " << kMostPoints << " injection points";
    return injected;
}

Files folder_files(const std::string &folder) {
    Files files;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        files[name] = without_prefixes(read_file(entry.path().string()));
    }
    return files;
}

void write_files(const std::string &folder, const Files &files) {
    for (const auto &[name, content] : files) write_file(folder + "/" + name, content);
}

void empty_folder(const std::string &folder) {
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(entry.path());
}

PushOutcome expected_push(Files files, const std::string &base, unsigned count,
                          const PushFaults &faults) {
    // The table and the names are all taken before any file is looked at.
    if (faults.allocation >= 1 && faults.allocation <= int(count) + 1) return {files, 272};
    auto name = [&](unsigned i) { return i == 0 ? base : base + "." + std::to_string(i); };
    int opens = 0, renames = 0;
    int32_t status = 0;
    for (unsigned k = count; k-- > 0;) {
        if (++opens == faults.open || files.count(name(k)) == 0) continue;
        files.erase(name(k + 1));
        if (++renames == faults.rename) {
            status = -1;
            continue;
        }
        files[name(k + 1)] = files[name(k)];
        files.erase(name(k));
    }
    return {files, status};
}

void SweepTest::SetUp() {
    LibraryTest::SetUp();
    fresh();
}

void SweepTest::fresh() {
    TavikDebugExit();
    doubles::reset();
    faults::reset();
    empty_folder(scratch());
}

}  // namespace tavik_test
