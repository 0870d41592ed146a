/*
 * Stands in for the platform's command, memory, mutex, logging-path and XML functions in tests.
 * Setters store what the next calls should return, the C entry points at the end act on that and
 * append what they were given, and getters hand the records to the test. All of it lives in one
 * state object behind one lock, so calls may come from several threads. A test normally resets
 * first, then sets its results and faults, runs the code under test and reads the records last.
 */
#include "platform_doubles.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform_imports.h"

namespace doubles {
namespace {

// The member initialisers are the clean platform: reset simply assigns a fresh State, so a new
// setting needs its default here.
struct State {
    std::optional<std::string> answer = std::string();
    std::vector<SentCommand> sent;
    std::vector<const void *> given, freed;

    int32_t xmlResult = 0;
    std::string xmlText;
    std::vector<XmlCall> xmlCalls;

    int allocCalls = 0;
    // An absolute call number, compared with allocCalls after that has been incremented; 0
    // therefore never matches and means no fault.
    int failAllocAt = 0;
    std::vector<uint32_t> allocSizes;
    std::map<void *, uint32_t> live;
    std::size_t freedBlocks = 0;
    std::size_t strayFrees = 0;

    bool refuseMutex = false;
    int failLocks = 0;
    std::vector<std::string> mutexOps;

    std::optional<std::string> loggingPath = std::string("/var/log");
    bool terminateLoggingPath = true;
    std::vector<int32_t> capacities;
};

// Not recursive: code holding it must not call another function here that takes it.
std::mutex g_lock;
State g_state;

// A fork while another thread records a call would leave the child's lock
// held for good: the platform's own functions are made safe to call in a
// forked child, as the library's fork handlers do.
[[maybe_unused]] const int g_forkSafe =
    pthread_atfork([] { g_lock.lock(); }, [] { g_lock.unlock(); }, [] { g_lock.unlock(); });

}  // namespace

// Blocks still live are freed before the map goes. A block from before the reset that comes back
// later counts as a stray free, and an answer from before it unbalances the answer records.
void reset() {
    std::lock_guard guard(g_lock);
    for (auto &[block, size] : g_state.live) std::free(block);
    g_state = State();
}

void set_answer(std::optional<std::string> text) {
    std::lock_guard guard(g_lock);
    g_state.answer = std::move(text);
}
// Returns a copy made under the lock, as the other record getters do, so the test can walk it
// while other threads still add calls.
std::vector<SentCommand> sent() {
    std::lock_guard guard(g_lock);
    return g_state.sent;
}
std::vector<const void *> answers_given() {
    std::lock_guard guard(g_lock);
    return g_state.given;
}
std::vector<const void *> answers_freed() {
    std::lock_guard guard(g_lock);
    return g_state.freed;
}
// Sorts copies, so the order of freeing does not matter but the number does: malloc may reuse an
// address, and p given twice must also be freed twice.
bool answers_balanced() {
    std::lock_guard guard(g_lock);
    auto given = g_state.given, freed = g_state.freed;
    std::sort(given.begin(), given.end());
    std::sort(freed.begin(), freed.end());
    return given == freed;
}

void set_xml_result(int32_t result, std::string text) {
    std::lock_guard guard(g_lock);
    g_state.xmlResult = result;
    g_state.xmlText = std::move(text);
}
std::vector<XmlCall> xml_calls() {
    std::lock_guard guard(g_lock);
    return g_state.xmlCalls;
}

// After 3 calls, n = 1 stores 4, so the next allocation fails and the fifth succeeds again. A new
// request replaces a pending one, and n = 0 cancels it.
void fail_alloc_call(int n) {
    std::lock_guard guard(g_lock);
    g_state.failAllocAt = g_state.allocCalls + n;
}
std::vector<uint32_t> alloc_sizes() {
    std::lock_guard guard(g_lock);
    return g_state.allocSizes;
}
std::size_t blocks_outstanding() {
    std::lock_guard guard(g_lock);
    return g_state.live.size();
}
std::size_t blocks_freed() {
    std::lock_guard guard(g_lock);
    return g_state.freedBlocks;
}
std::size_t stray_frees() {
    std::lock_guard guard(g_lock);
    return g_state.strayFrees;
}
void refuse_mutex(bool refuse) {
    std::lock_guard guard(g_lock);
    g_state.refuseMutex = refuse;
}
void fail_locks(int n) {
    std::lock_guard guard(g_lock);
    g_state.failLocks = n;
}
std::vector<std::string> mutex_ops() {
    std::lock_guard guard(g_lock);
    return g_state.mutexOps;
}
void set_logging_path(std::optional<std::string> bytes, bool terminate) {
    std::lock_guard guard(g_lock);
    g_state.loggingPath = std::move(bytes);
    g_state.terminateLoggingPath = terminate;
}
std::vector<int32_t> logging_path_capacities() {
    std::lock_guard guard(g_lock);
    return g_state.capacities;
}

// allocCalls stays, because a pending failAllocAt is counted against it. Call this with no answer
// outstanding: one given before and freed after would leave answers_balanced false.
void forget_calls() {
    std::lock_guard guard(g_lock);
    g_state.sent.clear();
    g_state.given.clear();
    g_state.freed.clear();
    g_state.xmlCalls.clear();
    g_state.allocSizes.clear();
    g_state.mutexOps.clear();
    g_state.capacities.clear();
}

namespace detail {

int32_t xml_support(int32_t arg1, const char *pTagName, int32_t arg3, int32_t arg4, int32_t arg5,
                    int32_t *pSize, char *block, int32_t arg8, int32_t arg9, const char *pXmlText,
                    int32_t xmlLength) {
    std::lock_guard guard(g_lock);
    XmlCall call{{arg1, 0, arg3, arg4, arg5, 0, 0, arg8, arg9, 0, xmlLength},
                 pTagName ? pTagName : "",
                 pTagName,
                 pSize ? *pSize : -1,
                 pSize,
                 block,
                 pXmlText ? std::string(pXmlText, static_cast<std::size_t>(xmlLength)) : "",
                 pXmlText};
    g_state.xmlCalls.push_back(call);
    // The block must have room for the text and its NUL: "abc" writes 4 bytes. With a nonzero
    // result the block is left untouched.
    if (g_state.xmlResult == 0 && block != nullptr)
        std::memcpy(block, g_state.xmlText.c_str(), g_state.xmlText.size() + 1);
    if (pSize != nullptr) *pSize = 0;  // the library must not rely on it
    return g_state.xmlResult;
}

}  // namespace detail
}  // namespace doubles

using doubles::g_lock;
using doubles::g_state;

extern "C" {

// The words are copied, so the record outlives the caller's array; each of the count entries must
// be a non-null string.
char *zalif_sendCmd(int32_t count, const char *const *words) {
    std::lock_guard guard(g_lock);
    doubles::SentCommand command{count, {}};
    for (int32_t i = 0; i < count; ++i) command.words.emplace_back(words[i]);
    g_state.sent.push_back(std::move(command));
    char *answer = nullptr;
    if (g_state.answer) {
        answer = static_cast<char *>(std::malloc(g_state.answer->size() + 1));
        std::memcpy(answer, g_state.answer->c_str(), g_state.answer->size() + 1);
    }
    // A null answer is recorded too, so a caller balances only if it also passes the null to
    // zalif_freeData.
    g_state.given.push_back(answer);
    return answer;
}

void zalif_freeData(char *answer) {
    {
        std::lock_guard guard(g_lock);
        g_state.freed.push_back(answer);
    }
    std::free(answer);
}

void *SMAllocMem(uint32_t size) {
    std::lock_guard guard(g_lock);
    g_state.allocSizes.push_back(size);
    if (++g_state.allocCalls == g_state.failAllocAt) return nullptr;
    // Filled with a pattern: the library must not rely on the content.
    void *block = std::malloc(size != 0 ? size : 1);
    std::memset(block, 0xA5, size);
    // The size is kept for the scribble in SMFreeMem. A request for 0 bytes still gets a block of
    // its own, stored with size 0.
    g_state.live[block] = size;
    return block;
}

void SMFreeMem(void *block) {
    std::lock_guard guard(g_lock);
    ++g_state.freedBlocks;
    auto it = g_state.live.find(block);
    // A stray block, null included, is counted but never passed to free, so a double free shows up
    // in the count instead of corrupting the heap.
    if (it == g_state.live.end()) {
        ++g_state.strayFrees;
        return;
    }
    // Scribble over it so that a use after the hand-back shows.
    std::memset(block, 0xDD, it->second);
    std::free(block);
    g_state.live.erase(it);
}

void *SMMutexCreate(int32_t arg) {
    std::lock_guard guard(g_lock);
    g_state.mutexOps.push_back("create(" + std::to_string(arg) + ")");
    if (g_state.refuseMutex) return nullptr;
    auto *m = new pthread_mutex_t;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With error checking, a relock by the owner or an unlock by another thread returns an error,
    // which SMMutexUnLock relies on to detect a mutex not held.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return m;
}

// g_lock is released before the wait; otherwise a blocked thread would keep the owner from
// entering SMMutexUnLock, and both would hang. The records thus show attempts, not acquisitions.
// The timeout is only recorded: the wait lasts until the mutex is free.
int32_t SMMutexLock(void *handle, int32_t timeoutMs) {
    {
        std::lock_guard guard(g_lock);
        g_state.mutexOps.push_back("lock(" + std::to_string(timeoutMs) + ")");
        if (g_state.failLocks > 0) {
            --g_state.failLocks;
            return -1;
        }
    }
    if (handle == nullptr) return -1;
    return pthread_mutex_lock(static_cast<pthread_mutex_t *>(handle)) == 0 ? 0 : -1;
}

int32_t SMMutexUnLock(void *handle) {
    {
        std::lock_guard guard(g_lock);
        g_state.mutexOps.push_back("unlock");
    }
    if (handle == nullptr) return -1;
    // An unlock of a mutex this thread does not hold is a library fault.
    if (pthread_mutex_unlock(static_cast<pthread_mutex_t *>(handle)) != 0) {
        // The first guard has ended, so g_lock can be taken again; a failed unlock leaves two
        // entries, "unlock" and this one.
        std::lock_guard guard(g_lock);
        g_state.mutexOps.push_back("unlock of a mutex not held");
        return -1;
    }
    return 0;
}

int32_t SMMutexDestroy(void *handle) {
    {
        std::lock_guard guard(g_lock);
        g_state.mutexOps.push_back("destroy");
    }
    auto *m = static_cast<pthread_mutex_t *>(handle);
    if (m == nullptr) return -1;
    pthread_mutex_destroy(m);
    delete m;
    return 0;
}

// The capacity is recorded but does not limit the copy: the buffer must hold all the bytes, 9 for
// "/var/log" with its terminator. Without a path, buffer and capacity stay as they were.
int32_t GetLoggingPath(char *buffer, int32_t *pCapacity) {
    std::lock_guard guard(g_lock);
    g_state.capacities.push_back(pCapacity ? *pCapacity : -1);
    if (!g_state.loggingPath) return -1;
    const std::string &bytes = *g_state.loggingPath;
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (g_state.terminateLoggingPath) buffer[bytes.size()] = '\0';
    *pCapacity = 0;  // the library must not rely on it
    return 0;
}

}  // extern "C"
