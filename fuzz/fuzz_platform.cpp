/*
 * Provides the platform functions for fuzzing: commands answered from memory, an allocator that
 * can refuse a chosen call, mutexes over pthread and a logging path in a scratch folder. The
 * functions in namespace fuzz set the next answer or refusal in shared globals, which the extern
 * "C" functions act on. Those also count answers and blocks out and back, so a caller can compare
 * balances around a call.
 */
#include "fuzz_platform.h"

#include <pthread.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "platform_imports.h"
#include "scratch_folder.h"

namespace fuzz {
namespace {

std::string g_answer;
bool g_answerPresent = true;
long g_answersOut = 0;
std::vector<std::string> g_words;

int g_allocCalls = 0;
int g_failAt = 0;
long g_blocksOut = 0;

}  // namespace

void set_answer(std::string text, bool present) {
    g_answer = std::move(text);
    g_answerPresent = present;
}
long answers_outstanding() {
    return g_answersOut;
}
const std::vector<std::string> &last_words() {
    return g_words;
}

void fail_alloc(int nth) {
    // Turns a count from now into an absolute call number: after 5 calls, nth 2 gives 7, and the
    // seventh SMAllocMem returns null. Zero or less cancels a pending refusal.
    g_failAt = nth > 0 ? g_allocCalls + nth : 0;
}
int alloc_calls() {
    return g_allocCalls;
}
long blocks_outstanding() {
    return g_blocksOut;
}

const tavik_test::ScratchFolder &scratch() {
    static const tavik_test::ScratchFolder folder("tavik-fuzz");
    FUZZ_CHECK(!folder.path().empty());
    return folder;
}

}  // namespace fuzz

extern "C" {

char *zalif_sendCmd(int32_t count, const char *const *words) {
    fuzz::g_words.assign(words, words + count);
    // Counted before the null return too: an absent answer must also go through zalif_freeData to
    // restore the balance.
    ++fuzz::g_answersOut;
    if (!fuzz::g_answerPresent) return nullptr;
    auto *answer = static_cast<char *>(std::malloc(fuzz::g_answer.size() + 1));
    FUZZ_CHECK(answer != nullptr);
    std::memcpy(answer, fuzz::g_answer.c_str(), fuzz::g_answer.size() + 1);
    return answer;
}

void zalif_freeData(char *answer) {
    --fuzz::g_answersOut;
    std::free(answer);
}

void *SMAllocMem(uint32_t size) {
    if (++fuzz::g_allocCalls == fuzz::g_failAt) return nullptr;
    ++fuzz::g_blocksOut;
    // malloc(0) may return null, which a caller could not tell from a refusal.
    return std::malloc(size != 0 ? size : 1);
}

void SMFreeMem(void *block) {
    if (block != nullptr) --fuzz::g_blocksOut;
    std::free(block);
}

void *SMMutexCreate(int32_t) {
    auto *m = new pthread_mutex_t;
    pthread_mutex_init(m, nullptr);
    return m;
}
int32_t SMMutexLock(void *handle, int32_t) {
    return pthread_mutex_lock(static_cast<pthread_mutex_t *>(handle)) == 0 ? 0 : -1;
}
int32_t SMMutexUnLock(void *handle) {
    return pthread_mutex_unlock(static_cast<pthread_mutex_t *>(handle)) == 0 ? 0 : -1;
}
int32_t SMMutexDestroy(void *handle) {
    auto *m = static_cast<pthread_mutex_t *>(handle);
    pthread_mutex_destroy(m);
    delete m;
    return 0;
}
int32_t GetLoggingPath(char *buffer, int32_t *pCapacity) {
    const std::string &folder = fuzz::scratch().path();
    // The terminator needs room as well: a path of 10 characters takes a capacity of 11.
    if (static_cast<std::size_t>(*pCapacity) <= folder.size()) return -1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 0;
}

}  // extern "C"
