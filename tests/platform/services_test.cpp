// The platform services: heap blocks, the error-checking mutex and the
// logging directory.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform_imports.h"
#include "scratch.h"

using namespace tavik_platform_test;

namespace {

// The thread checker reports every deliberate misuse of a mutex, and does not
// see locks taken with a time limit (it follows only the untimed ones); those
// tests run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_LOCKS_ARE_NOT_FOLLOWED() \
    GTEST_SKIP() << "misuse or timed locking, which the thread checker reports or cannot follow"
#else
#define SKIP_WHERE_LOCKS_ARE_NOT_FOLLOWED() static_cast<void>(0)
#endif

TEST(Memory, BlocksAreUsableAndZeroBytesGiveABlock) {
    void *none = SMAllocMem(0);
    ASSERT_NE(none, nullptr);
    void *context = SMAllocMem(10240);
    ASSERT_NE(context, nullptr);
    std::memset(context, 0x5A, 10240);
    EXPECT_NE(context, none);
    SMFreeMem(context);
    SMFreeMem(none);
}

// A mutex made for one test and destroyed after it.
class Mutex : public ::testing::Test {
  protected:
    void *handle = SMMutexCreate(0);
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(SMMutexDestroy(handle), 0);
        }
    }

    // The result of a lock attempt by another thread.
    int32_t lock_elsewhere(int32_t timeoutMs) {
        int32_t result = 99;
        std::thread([&] {
            result = SMMutexLock(handle, timeoutMs);
            if (result == 0) SMMutexUnLock(handle);
        }).join();
        return result;
    }
};

TEST_F(Mutex, LocksAndUnlocks) {
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SMMutexLock(handle, -1), 0);
    EXPECT_NE(lock_elsewhere(0), 0);  // held: a zero limit does not wait
    EXPECT_EQ(SMMutexUnLock(handle), 0);
    EXPECT_EQ(lock_elsewhere(-1), 0);
}

TEST_F(Mutex, SecondLockBySameThreadFailsInsteadOfHanging) {
    SKIP_WHERE_LOCKS_ARE_NOT_FOLLOWED();
    ASSERT_EQ(SMMutexLock(handle, -1), 0);
    EXPECT_NE(SMMutexLock(handle, -1), 0);
    EXPECT_NE(SMMutexLock(handle, 50), 0);
    EXPECT_EQ(SMMutexUnLock(handle), 0);
    EXPECT_NE(SMMutexUnLock(handle), 0);  // one lock, one unlock
}

TEST_F(Mutex, TimedLockGivesUpWhileAnotherThreadHoldsIt) {
    ASSERT_EQ(SMMutexLock(handle, -1), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(lock_elsewhere(50), 0);
    // It waited for the limit rather than trying once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(SMMutexUnLock(handle), 0);
}

TEST_F(Mutex, TimedLockSucceedsWhenFreeOrReleasedWithinTheLimit) {
    SKIP_WHERE_LOCKS_ARE_NOT_FOLLOWED();
    // A free mutex is taken even when the limit has already run out.
    ASSERT_EQ(SMMutexLock(handle, 0), 0);
    EXPECT_EQ(SMMutexUnLock(handle), 0);

    ASSERT_EQ(SMMutexLock(handle, -1), 0);
    std::atomic<int32_t> result{99};
    std::thread waiter([&] {
        result = SMMutexLock(handle, 60'000);
        if (result == 0) SMMutexUnLock(handle);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(SMMutexUnLock(handle), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST_F(Mutex, UnlockByAThreadThatDoesNotHoldItFails) {
    SKIP_WHERE_LOCKS_ARE_NOT_FOLLOWED();
    EXPECT_NE(SMMutexUnLock(handle), 0);  // nobody holds it
    ASSERT_EQ(SMMutexLock(handle, -1), 0);
    int32_t result = 99;
    std::thread([&] { result = SMMutexUnLock(handle); }).join();
    EXPECT_NE(result, 0);
    EXPECT_NE(lock_elsewhere(0), 0);  // still held by this thread
    EXPECT_EQ(SMMutexUnLock(handle), 0);
}

TEST_F(Mutex, DestroyRefusesAHeldMutex) {
    SKIP_WHERE_LOCKS_ARE_NOT_FOLLOWED();
    ASSERT_EQ(SMMutexLock(handle, -1), 0);
    EXPECT_NE(SMMutexDestroy(handle), 0);
    EXPECT_EQ(SMMutexUnLock(handle), 0);  // the handle is still good
}

TEST_F(Mutex, ExcludesOtherThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20'000;
    long counter = 0;  // deliberately not atomic: the mutex guards it
    std::atomic<int> failedLocks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (SMMutexLock(handle, -1) != 0) {
                    ++failedLocks;
                    continue;
                }
                const long seen = counter;
                counter = seen + 1;
                SMMutexUnLock(handle);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failedLocks, 0);
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(MutexHandle, NullHandleFailsEverywhere) {
    EXPECT_EQ(SMMutexLock(nullptr, -1), -1);
    EXPECT_EQ(SMMutexLock(nullptr, 50), -1);
    EXPECT_EQ(SMMutexUnLock(nullptr), -1);
    EXPECT_EQ(SMMutexDestroy(nullptr), -1);
}

constexpr char kLoggingSetting[] = "TAVIK_LOGGING_DIR";
constexpr unsigned char kGuard = 0xA5;

struct PathResult {
    int32_t rc;
    std::string text;   // up to the first NUL within the capacity
    bool guardsIntact;  // nothing written at or past the capacity
};

PathResult logging_path(int32_t capacity) {
    std::vector<char> buffer(1024, static_cast<char>(kGuard));
    int32_t given = capacity;
    const int32_t rc = GetLoggingPath(buffer.data(), &given);
    PathResult r{rc, {}, true};
    const auto limit = static_cast<std::size_t>(capacity < 0 ? 0 : capacity);
    for (std::size_t i = limit; i < buffer.size(); ++i)
        if (static_cast<unsigned char>(buffer[i]) != kGuard) r.guardsIntact = false;
    if (rc == 0) r.text.assign(buffer.data(), strnlen(buffer.data(), limit));
    return r;
}

TEST(LoggingPath, DefaultIsVarLog) {
    for (const std::optional<std::string> &value : {std::optional<std::string>{}, {""}}) {
        EnvSetting setting{kLoggingSetting, value};
        const PathResult r = logging_path(512);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, "/var/log");
    }
}

TEST(LoggingPath, SettingIsWrittenWithinTheCapacity) {
    const std::string dir = "/srv/agent logs/";  // written exactly as set
    EnvSetting setting{kLoggingSetting, dir};
    const auto fits = static_cast<int32_t>(dir.size() + 1);
    struct Case {
        int32_t capacity;
        bool written;
    };
    for (const Case c : {Case{512, true}, Case{fits, true}, Case{fits - 1, false}, Case{1, false},
                         Case{0, false}, Case{-5, false}}) {
        SCOPED_TRACE(c.capacity);
        const PathResult r = logging_path(c.capacity);
        EXPECT_TRUE(r.guardsIntact);
        if (c.written) {
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.text, dir);
        } else {
            EXPECT_NE(r.rc, 0);
        }
    }
}

TEST(LoggingPath, NullArgumentsFail) {
    char buffer[64];
    int32_t capacity = sizeof buffer;
    EXPECT_NE(GetLoggingPath(nullptr, &capacity), 0);
    EXPECT_NE(GetLoggingPath(buffer, nullptr), 0);
}

}  // namespace
