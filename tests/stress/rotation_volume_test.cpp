// Sixteen threads writing with the log left on until it has rotated at least
// three times (more than 300 MiB). Every line written must then be in the
// log or its generations exactly once, whole, in its writer's order; no file
// longer than the threshold plus one line; never more than eight generations.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "log_lines.h"

using namespace tavik_test;

namespace {

constexpr int kWriters = 16;
constexpr std::size_t kShortest = 3'000, kSpread = 2'000;  // about 4 KiB a line
constexpr long long kTarget = 340LL << 20;                 // bytes, all writers together
constexpr long kLinesEach = kTarget / kWriters / (kShortest + kSpread / 2 + 46);

}  // namespace

TEST_F(LibraryTest, EveryLineSurvivesThreeRotationsExactlyOnceInOrder) {
    TavikDebugInit(scratch().c_str());
    ASSERT_NE(BigBuf, nullptr);
    const std::string log = BigBuf;
    // Older generations beside the log: the rotations must push them up and
    // drop those past the eighth.
    for (int i = 1; i <= kGenerations; ++i)
        write_file(log + "." + std::to_string(i), "seed " + std::to_string(i) + "\n");
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w] {
            for (long seq = 0; seq < kLinesEach; ++seq) {
                const std::string_view p = payload(w, seq, kShortest, kSpread);
                TavikDebugPrint(kLineFormat, w, seq, static_cast<int>(p.size()), p.data());
            }
        });
    }
    for (std::thread &t : writers) t.join();
    ASSERT_EQ(TavikGetDebugState(), 1);
    // Every lock was held by the thread that handed it back.
    for (const std::string &op : doubles::mutex_ops())
        ASSERT_EQ(op.find("not held"), std::string::npos);

    int rotations = 0;
    for (const auto &[from, to] : faults::renames()) rotations += faults::same_path(from, log);
    ASSERT_GE(rotations, 3);
    ASSERT_LT(rotations, kGenerations);  // so that no written line was dropped
    EXPECT_FALSE(file_exists(log + ".9"));

    // Each seed moved up once per rotation, or was dropped past the eighth.
    for (int i = 1; i <= kGenerations; ++i) {
        const std::string seed = "seed " + std::to_string(i) + "\n";
        if (i + rotations <= kGenerations) {
            EXPECT_EQ(read_file(log + "." + std::to_string(i + rotations)), seed);
        }
    }

    // Generation `rotations` is the oldest that holds lines; each writer's
    // sequence then runs 0, 1, 2, ... without a gap to its last line.
    std::vector<long> next(kWriters, 0);
    std::map<int, uint32_t> identity;
    long long bytes = 0;
    long bad = 0;
    for (int g = rotations; g >= 0; --g) {
        const std::string path = g == 0 ? log : log + "." + std::to_string(g);
        const FileLines info = for_each_line(path, [&](std::string_view raw) {
            const Line line = parse_line(raw);
            WriterText text;
            if (!line.prefixOk || !parse_writer_text(line.text, text) || text.writer >= kWriters ||
                text.seq != next[text.writer] ||
                text.payload != payload(text.writer, text.seq, kShortest, kSpread)) {
                if (++bad <= 5) ADD_FAILURE() << path << ": " << raw.substr(0, 60);
                return;
            }
            ++next[text.writer];
            auto [id, fresh] = identity.try_emplace(text.writer, line.thread);
            if (!fresh && id->second != line.thread) ++bad;
        });
        SCOPED_TRACE(path);
        EXPECT_TRUE(info.endsWell);
        EXPECT_GT(info.lines, 0u);
        EXPECT_LE(static_cast<off_t>(info.bytes), kRotateAfter + static_cast<off_t>(info.longest));
        bytes += static_cast<long long>(info.bytes);
    }
    EXPECT_EQ(bad, 0);
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kLinesEach) << "writer " << w;
    EXPECT_GT(bytes, 300LL << 20);

    report_figure("stress-rotation writers " + std::to_string(kWriters) + " lines " +
                  std::to_string(kWriters * kLinesEach) + " bytes " + std::to_string(bytes) +
                  " rotations " + std::to_string(rotations));
}
