// Systematic fault injection: an operation runs again and again from the same
// starting state, with injection point n = 1, 2, ... failing in turn, until a
// run no longer reaches n. After every injected fault the case checks the
// result, that nothing was kept, and that the next call works.
#ifndef TAVIK_TESTS_FAULTS_SWEEP_H
#define TAVIK_TESTS_FAULTS_SWEEP_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "fixture.h"

namespace tavik_test {

// One kind of failure point: the nth call of something, counted from arm().
struct Injector {
    const char *kind;  // for the figures: "allocation", "open", "rename"
    std::function<void(int n)> arm;
    std::function<bool()> fired;  // asked after the run
    std::function<void()> disarm;
};

Injector platform_allocations();              // SMAllocMem calls
Injector heap_allocations(std::size_t size);  // malloc calls of exactly size bytes
Injector file_opens();                        // open calls, any path
Injector file_renames();                      // rename calls, any path

// The whole sweep: for n = 1, 2, ...: setup(), arm n, op(), disarm; when the
// fault fired, check(n) (which includes the next call). Stops at the first run
// that did not reach n, or at a fatal failure. Returns the faults injected.
int sweep(const Injector &injector, const std::function<void()> &setup,
          const std::function<void()> &op, const std::function<void(int n)> &check);

// Files of a folder, by name, with their contents; a line prefix the log
// writes is taken off each line, so the contents compare with plain texts.
using Files = std::map<std::string, std::string>;
Files folder_files(const std::string &folder);
void write_files(const std::string &folder, const Files &files);
void empty_folder(const std::string &folder);

// What TavikPushLog is stated to do with a folder's files: generations of
// base moved up, oldest first. A fault at the nth allocation, open or rename
// (0: none) acts as the library's would meet it.
struct PushOutcome {
    Files files;
    int32_t status = 0;
};
struct PushFaults {
    int allocation = 0;
    int open = 0;
    int rename = 0;
};
PushOutcome expected_push(Files files, const std::string &base, unsigned count,
                          const PushFaults &faults);

class SweepTest : public LibraryTest {
  protected:
    void SetUp() override;
    // No context, a clean platform, no faults and an empty scratch folder.
    void fresh();
};

}  // namespace tavik_test

#endif
