// Sixteen threads writing lines while others switch the log on and off, set
// rotations off and ask questions, for a bounded time. Every line that is
// left in the log and its generations must be whole, never mixed with
// another, in its writer's order, and there once.
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "log_lines.h"
#include "platform_imports.h"

using namespace tavik_test;

namespace {

constexpr int kWriters = 16;
constexpr long kMostLinesEach = 1'000'000;
constexpr std::size_t kShortest = 20, kSpread = 180;
constexpr char kMask[] = "0000000000000000000000000000010";
constexpr char kOversizeMessage[] = "GetObjectList:pRespList is larger than expected";

std::chrono::milliseconds run_time() {
    const char *setting = std::getenv("TAVIK_STRESS_SECONDS");
    const double seconds = setting != nullptr ? std::atof(setting) : 2.0;
    return std::chrono::milliseconds(static_cast<long>((seconds > 0 ? seconds : 2.0) * 1000));
}

void pause_briefly(unsigned &state) {
    state = state * 1103515245u + 12345u;
    std::this_thread::sleep_for(std::chrono::microseconds(200 + (state >> 16) % 2000));
}

}  // namespace

TEST_F(LibraryTest, LinesStayWholeAndOrderedUnderSwitchingRotationAndQueries) {
    TavikDebugInit(scratch().c_str());
    ASSERT_NE(BigBuf, nullptr);
    const std::string log = BigBuf;
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    doubles::set_answer(std::string(kLeftOutCombined, 'q'));  // too large: each query reports
    doubles::set_xml_result(0, kMask);

    // Writers stop when the run ends (or after their most lines), the others
    // once every writer has stopped. While the log is off a writer waits a
    // little, as a line would be dropped anyway.
    std::atomic<bool> stop{false};
    std::atomic<int> writersLeft{kWriters};
    auto busy = [&] { return writersLeft.load(std::memory_order_relaxed) > 0; };
    std::atomic<long> written{0}, switches{0}, forced{0}, questions{0}, wrongAnswers{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            long seq = 0;
            for (; seq < kMostLinesEach && !stop.load(std::memory_order_relaxed); ++seq) {
                const std::string_view p = payload(w, seq, kShortest, kSpread);
                TavikDebugPrint(kLineFormat, w, seq, static_cast<int>(p.size()), p.data());
                if (TavikGetDebugState() == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            written += seq;
            --writersLeft;
        });
    }
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back([&, s] {
            unsigned state = 17u + static_cast<unsigned>(s);
            while (busy()) {
                TavikDebugToggle();
                ++switches;
                pause_briefly(state);
            }
        });
    }
    // The host may hold the log's mutex: under it, move the stream past the
    // threshold, so that the next line rotates.
    threads.emplace_back([&] {
        unsigned state = 99u;
        while (busy()) {
            if (SMMutexLock(mutex, -1) == 0) {
                if (DebugFile != nullptr && fseeko(DebugFile, kRotateAfter + 1, SEEK_SET) == 0)
                    ++forced;
                SMMutexUnLock(mutex);
            }
            pause_briefly(state);
        }
    });
    for (int a = 0; a < 2; ++a) {
        threads.emplace_back([&, a] {
            unsigned pace = 7u + static_cast<unsigned>(a);
            const std::string directory = scratch() + "/";
            while (busy()) {
                int32_t status = -1;
                char *envelope = GetObjectList(&status, "storage");
                if (envelope == nullptr || std::string(envelope) != "<ROOT></ROOT>" || status != 0)
                    ++wrongAnswers;
                freeMem(envelope);
                char *value = getValFromXMLforTAVIK("<m>x</m>", "m", 0);
                if (value == nullptr || std::string(value) != kMask) ++wrongAnswers;
                freeMem(value);
                char buffer[512];
                int32_t length = 0;
                if (TavikGetDebugLogPath(buffer, &length) != 0 || buffer != directory ||
                    length != static_cast<int32_t>(directory.size() + 1))
                    ++wrongAnswers;
                const int32_t state = TavikGetDebugState();
                if (state != 0 && state != 1) ++wrongAnswers;
                ++questions;
                pause_briefly(pace);
            }
        });
    }
    // The run lasts its time, and on a slow machine (valgrind) on until a few
    // switches and rotations have fallen among the lines, within a bound.
    const auto start = std::chrono::steady_clock::now();
    auto running = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed < run_time()) return true;
        return elapsed < 20 * run_time() && (switches < 4 || forced < 4);
    };
    while (busy() && running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    // Every lock was held by the thread that handed it back.
    for (const std::string &op : doubles::mutex_ops())
        ASSERT_EQ(op.find("not held"), std::string::npos);
    EXPECT_TRUE(doubles::answers_balanced());

    // Read back oldest first. Switching on empties the log and lines are
    // dropped while it is off, so a writer's sequence may have gaps, but it
    // never goes back and never repeats.
    EXPECT_FALSE(file_exists(log + ".9"));
    std::map<int, long> last;
    std::map<int, uint32_t> identity;
    long found = 0, reports = 0, bad = 0;
    for (const std::string &path : oldest_first(log)) {
        const FileLines info = for_each_line(path, [&](std::string_view raw) {
            const Line line = parse_line(raw);
            WriterText text;
            if (!line.prefixOk) {
                ++bad;
            } else if (line.text == kOversizeMessage) {
                ++reports;
            } else if (!parse_writer_text(line.text, text) || text.writer >= kWriters ||
                       text.payload != payload(text.writer, text.seq, kShortest, kSpread)) {
                ++bad;
            } else {
                auto [it, first] = last.try_emplace(text.writer, text.seq);
                if (!first && text.seq <= it->second) ++bad;
                it->second = text.seq;
                auto [id, fresh] = identity.try_emplace(text.writer, line.thread);
                if (!fresh && id->second != line.thread) ++bad;
                ++found;
            }
        });
        SCOPED_TRACE(path);
        EXPECT_TRUE(info.endsWell);
        EXPECT_LE(file_size(path), kRotateAfter + static_cast<off_t>(info.longest));
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(found, 0);

    long rotations = 0;
    for (const auto &[from, to] : faults::renames()) rotations += faults::same_path(from, log);
    report_figure("stress-mixed writers " + std::to_string(kWriters) + " lines " +
                  std::to_string(written.load()) + " kept " + std::to_string(found) + " reports " +
                  std::to_string(reports) + " switches " + std::to_string(switches.load()) +
                  " rotations " + std::to_string(rotations) + " questions " +
                  std::to_string(questions.load()));
}
