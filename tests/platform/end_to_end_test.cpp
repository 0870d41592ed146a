// The library on the three real platform stand-ins, against the sample data
// store that the build lays beside them.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contract.h"
#include "kro_sm_tavik.h"
#include "scratch.h"

using namespace tavik_platform_test;
using namespace tavik_test;

namespace {

const std::string kSampleStore = TAVIK_TEST_SAMPLE_STORE;

// The text of a log line after its prefix; nullopt when the line does not
// begin with a well-formed one.
std::optional<std::string> after_prefix(const std::string &line) {
    // Only the first prefix is taken off and a line feed is kept, so a whole log passed in here
    // equals one expected line only if nothing follows that line.
    if (!starts_with_prefix(line)) return std::nullopt;
    return line.substr(kPrefixLength);
}

// Every test here reads the default store and starts without a context.
class EndToEnd : public ::testing::Test {
  protected:
    EnvSetting store{"TAVIK_DATASTORE_DIR", std::nullopt};
    Scratch scratch;
    // Runs before the members are destroyed, so the log is closed while the scratch folder still
    // exists. It also follows tests that never called TavikDebugInit or have already called
    // TavikDebugExit, so the call must tolerate both.
    void TearDown() override { TavikDebugExit(); }
};

// A query's envelope and status, the envelope released.
struct Reply {
    // Kept apart from the text because a null envelope and an empty one both leave envelope as "".
    bool answered;  // a non-null envelope
    int32_t status;
    std::string envelope;
};

// The status is read after the query has run, whatever the order in which
// the arguments of a call are evaluated.
Reply take(char *envelope, const int32_t &status) {
    // Copies the text before freeMem releases the block. The null check is needed because a
    // std::string can't be built from a null pointer.
    Reply r{envelope != nullptr, status, envelope != nullptr ? envelope : ""};
    freeMem(envelope);
    return r;
}

// The query that asks for one file of the store, chosen by its words.
Reply ask_for(const std::vector<std::string> &w) {
    // 77 is neither the 0 nor the -1 that the tests expect, so a query that never writes its
    // status is noticed.
    int32_t status = 77;
    char *e = nullptr;
    // Runs only in the branch that needs a number: {"getassoc", "pdisk", "10"} gives id(2) = 10. A
    // word that doesn't start with a number makes stoul throw, which fails the test.
    const auto id = [&](std::size_t i) { return static_cast<uint32_t>(std::stoul(w.at(i))); };
    if (w.size() == 1 && w[0] == "ready") {
        e = DataStoreReady(&status);
    } else if (w.size() == 2 && w[0] == "report") {
        e = GetObjectList(&status, w[1].c_str());
    } else if (w.size() == 3 && w[0] == "getassoc") {
        e = GetAssociated(&status, w[1].c_str(), id(2));
    } else if (w.size() == 4 && w[0] == "getassoc" && w[3] == "GetObjCount") {
        e = GetAssociatedPhyDevCount(&status, w[1].c_str(), id(2));
    } else if (w.size() == 2 && w[0] == "get") {
        e = GetSingleObject(&status, nullptr, id(1));
    } else {
        // e stays null here, so the caller's ASSERT_TRUE on answered ends the test as well.
        ADD_FAILURE() << "no query asks for " << w.at(0);
    }
    return take(e, status);
}

// The store is walked rather than listed, so a new sample file is covered at once, but its path
// must fit one of the shapes ask_for knows.
TEST_F(EndToEnd, EverySampleAnswerArrivesEnveloped) {
    namespace fs = std::filesystem;
    std::map<std::string, int> perCommand;
    std::vector<std::string> written;
    for (const auto &entry : fs::recursive_directory_iterator(kSampleStore)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
        // Turns a file back into its words: report/storage.xml loses its extension and splits into
        // "report" and "storage".
        const fs::path relative = fs::relative(entry.path(), kSampleStore).replace_extension();
        std::vector<std::string> words;
        for (const auto &part : relative) words.push_back(part.string());
        SCOPED_TRACE(relative.string());

        const Reply r = ask_for(words);
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.envelope, "<ROOT>" + read_file(entry.path()) + "</ROOT>");
        // Three-word and four-word paths both start with getassoc; the suffix counts them
        // separately, so each kind must have a sample.
        ++perCommand[words[0] + (words.size() == 4 ? "+count" : "")];

        // The name is built before the push and the next line subtracts one after it, so both name
        // the same file: 0.xml at size 0, then 1 - 1 = 0.
        written.push_back(scratch.at(std::to_string(written.size()) + ".xml"));
        scratch.write(std::to_string(written.size() - 1) + ".xml", r.envelope);
    }
    // Looking up a command that was never counted inserts 0, which fails the check.
    for (const char *command : {"ready", "report", "getassoc", "getassoc+count", "get"})
        EXPECT_GE(perCommand[command], 1) << "the sample store has no answer to " << command;

    std::string lint = "xmllint --noout";
    for (const auto &path : written) lint += " '" + path + "'";
    EXPECT_EQ(std::system(lint.c_str()), 0) << lint;
}

TEST_F(EndToEnd, UnknownObjectsGetNoAnswer) {
    using Query = char *(*)(int32_t *);
    // Joined naively, "../ready" would give report/../ready.xml, which is the existing ready.xml,
    // so only a refusal yields no answer. 4294967295 is the largest uint32_t.
    const Query queries[] = {
        [](int32_t *s) { return GetSingleObject(s, "pdisk", 99); },
        [](int32_t *s) { return GetObjectList(s, "nosuch"); },
        [](int32_t *s) { return GetObjectList(s, "../ready"); },
        [](int32_t *s) { return GetAssociated(s, "pdisk", 4294967295u); },
        [](int32_t *s) { return GetAssociatedPhyDevCount(s, "vdisk", 0); },
    };
    for (std::size_t i = 0; i < std::size(queries); ++i) {
        SCOPED_TRACE(i);
        int32_t status = 77;
        const Reply r = take(queries[i](&status), status);
        EXPECT_FALSE(r.answered);
        EXPECT_EQ(r.status, -1);
    }
}

// The text of the first element of the name in the sample storage report,
// found here by plain search.
std::string sample_tag(const std::string &tag) {
    const std::string report = read_file(kSampleStore + "/report/storage.xml");
    const auto open = report.find("<" + tag + ">");
    const auto close = report.find("</" + tag + ">");
    if (open == std::string::npos || close == std::string::npos) return {};
    // Skips the tag and its two angle brackets: 17 + 2 = 19 characters for CurrentMethodMask.
    const auto from = open + tag.size() + 2;
    return report.substr(from, close - from);
}

TEST_F(EndToEnd, ThermalStatusOfTheSampleStorageReport) {
    int32_t status = 77;
    // The 1 comes from the sample report, so editing that file can change it.
    EXPECT_EQ(GetSmartThermalShutdownStatus(&status), 1);
    EXPECT_EQ(status, 0);
}

TEST_F(EndToEnd, TagValueOfTheSampleStorageReport) {
    const std::string report = read_file(kSampleStore + "/report/storage.xml");
    const std::string mask = sample_tag("CurrentMethodMask");
    // Rules out the empty string that sample_tag returns for a missing tag.
    ASSERT_GT(mask.size(), 30u);
    char *value = getValFromXMLforTAVIK(report.c_str(), "CurrentMethodMask", 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), mask);
    freeMem(value);
    EXPECT_EQ(getValFromXMLforTAVIK(report.c_str(), "NoSuchTag", 0), nullptr);
}

TEST_F(EndToEnd, DebugLogInAScratchFolder) {
    TavikDebugInit(scratch.path().c_str());
    ASSERT_NE(BigBuf, nullptr);
    EXPECT_EQ(std::string(BigBuf), log_file_in(scratch.path()));
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("end to end %s %d", "line", 1);
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 0);
    TavikDebugPrint("written while off");

    // The log is still open, so the line must already have reached the file. Comparing the whole
    // content also shows that the print made while off left nothing.
    EXPECT_EQ(after_prefix(read_file(log_file_in(scratch.path()))), "end to end line 1\n");
}

TEST_F(EndToEnd, EmptyDirectoryTakesThePlatformLoggingDirectory) {
    EnvSetting logging{"TAVIK_LOGGING_DIR", scratch.path()};
    TavikDebugInit("");
    ASSERT_NE(BigBuf, nullptr);
    char directory[512];
    int32_t length = 0;
    EXPECT_EQ(TavikGetDebugLogPath(directory, &length), 0);
    EXPECT_EQ(std::string(directory), scratch.path());  // as the platform wrote it
    // The length includes the terminating NUL: a path of 20 characters gives 21.
    EXPECT_EQ(length, static_cast<int32_t>(scratch.path().size() + 1));
    TavikDebugToggle();
    TavikDebugPrint("in the platform's folder");
    TavikDebugExit();
    EXPECT_NE(read_file(log_file_in(scratch.path())).find("] in the platform's folder\n"),
              std::string::npos);
}

TEST_F(EndToEnd, AnswerTooLargeIsReportedInTheLog) {
    // Hides the fixture's member of the same name. The oversized answer lives here, while the log
    // goes to the fixture's scratch folder.
    Scratch store;
    store.write("ready.xml", std::string(kLeftOutCombined, 'x'));
    EnvSetting setting{"TAVIK_DATASTORE_DIR", store.path()};
    TavikDebugInit(scratch.path().c_str());
    TavikDebugToggle();
    int32_t status = 77;
    const Reply r = take(DataStoreReady(&status), status);
    TavikDebugExit();
    // An oversized answer isn't a failed query: the status stays 0 and the envelope arrives empty.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.envelope, "<ROOT></ROOT>");
    EXPECT_EQ(after_prefix(read_file(log_file_in(scratch.path()))),
              "DataStoreReady():pRespList is larger than expected\n");
}

TEST_F(EndToEnd, ThreadsShareTheLogAndTheStore) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 100;
    const std::string ready = "<ROOT>" + read_file(kSampleStore + "/ready.xml") + "</ROOT>";
    TavikDebugInit(scratch.path().c_str());
    TavikDebugToggle();
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it; the other locals are shared by
        // reference and must outlive the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                int32_t status = 77;
                const Reply r = take(DataStoreReady(&status), status);
                if (r.status != 0 || r.envelope != ready) ++wrongAnswers;
                TavikDebugPrint("thread %d round %d", t, i);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    TavikDebugExit();
    EXPECT_EQ(wrongAnswers, 0);

    std::istringstream log(read_file(log_file_in(scratch.path())));
    std::map<int, int> roundsPerThread;
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        const std::optional<std::string> text = after_prefix(line);
        ASSERT_TRUE(text) << line;
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(text->c_str(), "thread %d round %d", &t, &i), 2) << line;
        // Each thread's count starts at 0, so a missing, repeated or swapped round breaks the
        // match.
        EXPECT_EQ(i, roundsPerThread[t]++) << line;  // each thread's lines in its order
    }
    // Catches what the order check can't: if a thread's last line were lost, the rest would still
    // be in order, but the total would be 599, not 600.
    EXPECT_EQ(lines, kThreads * kRounds);
}

}  // namespace
