/*
 * Gives each library test its starting state and its end, and holds the probes that tests use on
 * the log stream, its mutex, descriptors and child processes. SetUp resets doubles and faults
 * before it makes the scratch folder; TearDown ends the log context while that folder still
 * exists, then removes it.
 */
#include "fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavik_test {

void LibraryTest::SetUp() {
    doubles::reset();
    faults::reset();
    scratch_ = std::make_unique<ScratchFolder>("tavik-test");
    ASSERT_FALSE(scratch_->path().empty());
}

void LibraryTest::TearDown() {
    TavikDebugExit();  // does nothing without a live context
    faults::reset();
    scratch_.reset();
}

// Repeats after 23 letters: place 23 is 'a' again, so a shift by a multiple of 23 does not show.
std::string patterned(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
}

int32_t restart_log() {
    TavikDebugToggle();
    TavikDebugToggle();
    return TavikGetDebugState();
}

void seek_log(off_t position) {
    ASSERT_NE(DebugFile, nullptr);
    ASSERT_EQ(fseeko(DebugFile, position, SEEK_SET), 0);
}

// With 0, 1 and 2 open, the listing shows four entries with its own, and the result is 3; -1 means
// it could not be read.
int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;  // the descriptor of the listing itself
}

bool lock_is_free() {
    auto *handle = static_cast<pthread_mutex_t *>(mutex);
    if (handle == nullptr || pthread_mutex_trylock(handle) != 0) return false;
    pthread_mutex_unlock(handle);
    return true;
}

// The size must be read right after fdopen, as the next malloc of any thread replaces it.
std::size_t stream_block_bytes() {
    FILE *probe = fdopen(faults::untouched_open("/dev/null", O_WRONLY | O_CLOEXEC), "w");
    const std::size_t bytes = faults::last_malloc_size();
    if (probe != nullptr) std::fclose(probe);
    return bytes;
}

// Only the low eight bits of body's result arrive, so -1 would come back as 255; -2 means that
// fork failed.
int run_in_child(const std::function<int()> &body, int seconds) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    // _exit skips the exit handlers and stream flushes that the child inherited from the test
    // process.
    if (child == 0) _exit(body());
    if (child < 0) return -2;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(child, SIGKILL);
            // Waits for the killed child, so that no zombie is left.
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

CapturedOutput::CapturedOutput(int descriptor, const std::string &folder)
    : descriptor_(descriptor), path_(folder + "/captured-XXXXXX") {
    // mkstemp opens inside the C library, past the interposed open.
    const int file = mkstemp(path_.data());
    if (file < 0) {
        ADD_FAILURE() << "no capture file in " << folder;
        return;
    }
    // Text buffered before the capture still belongs to the old target.
    std::fflush(stdout);
    std::fflush(stderr);
    saved_ = dup(descriptor_);
    if (saved_ < 0 || dup2(file, descriptor_) < 0) ADD_FAILURE() << "descriptor not captured";
    close(file);
}

void CapturedOutput::restore() {
    if (saved_ < 0) return;
    // Buffered text must reach the capture file before the descriptor is switched back.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_, descriptor_);
    close(saved_);
    saved_ = -1;
}

std::string CapturedOutput::text() {
    restore();
    return read_file(path_);
}

}  // namespace tavik_test
