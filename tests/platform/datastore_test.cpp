// The file-backed data store: how command words name a file, which words
// get no answer, and where the store folder is.
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform_imports.h"
#include "scratch.h"

using namespace tavik_platform_test;

namespace {

constexpr char kStoreSetting[] = "TAVIK_DATASTORE_DIR";

// The answer to a vector of words, released at once; nullopt for no answer.
std::optional<std::string> ask(int32_t count, const char *const *words) {
    char *answer = zalif_sendCmd(count, words);
    if (answer == nullptr) return std::nullopt;
    std::string text = answer;
    zalif_freeData(answer);
    return text;
}

std::optional<std::string> ask(const std::vector<const char *> &words) {
    return ask(static_cast<int32_t>(words.size()), words.data());
}

class DataStore : public ::testing::Test {
  protected:
    Scratch scratch;
    // The store is a folder inside the scratch folder, so that a word that
    // climbs out of it has somewhere to go.
    std::string store = scratch.at("store");
    EnvSetting setting{kStoreSetting, store};

    void put(const std::string &relative, const std::string &content) const {
        scratch.write("store/" + relative, content);
    }
};

TEST_F(DataStore, WordsJoinedBySlashesNameAnXmlFile) {
    const std::string longWord(128, 'w');
    struct Case {
        std::vector<const char *> words;
        std::string file;
    };
    const std::vector<Case> cases = {
        {{"ready"}, "ready.xml"},
        {{"report", "storage"}, "report/storage.xml"},
        {{"getassoc", "pdisk", "10"}, "getassoc/pdisk/10.xml"},
        {{"getassoc", "pdisk", "10", "GetObjCount"}, "getassoc/pdisk/10/GetObjCount.xml"},
        {{"a", "b", "c", "d", "e", "f", "g", "h"}, "a/b/c/d/e/f/g/h.xml"},
        {{"Mixed_Case-1.2"}, "Mixed_Case-1.2.xml"},
        {{longWord.c_str()}, longWord + ".xml"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Bytes a text reader might alter: a line feed, a carriage return.
        put(cases[i].file, "<a n=\"" + std::to_string(i) + "\">\r\n</a>\n");
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(ask(cases[i].words), "<a n=\"" + std::to_string(i) + "\">\r\n</a>\n");
    }
}

TEST_F(DataStore, UnsafeWordsGetNoAnswer) {
    // For each word, the file that joining it naively would reach exists, so
    // only the refusal of the word keeps the answer back.
    const std::string longWord(129, 'w');
    struct Case {
        std::vector<const char *> words;
        std::string fileBelowScratch;
    };
    const std::vector<Case> cases = {
        {{"report", ""}, "store/report/.xml"},
        {{"report", ".", "storage"}, "store/report/storage.xml"},
        {{"..", "outside"}, "outside.xml"},
        {{".hidden"}, "store/.hidden.xml"},
        {{"a/b"}, "store/a/b.xml"},
        {{"a\\b"}, "store/a\\b.xml"},
        {{"x y"}, "store/x y.xml"},
        {{"~"}, "store/~.xml"},
        {{longWord.c_str()}, "store/" + longWord + ".xml"},
        {{"caf\xC3\xA9"}, "store/caf\xC3\xA9.xml"},
        {{"\x80"}, "store/\x80.xml"},
        {{"tab\there"}, "store/tab\there.xml"},
        {{"ready", "-"}, "store/ready/-.xml"},  // a control: a safe word
    };
    for (const Case &c : cases) scratch.write(c.fileBelowScratch, "<secret/>");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileBelowScratch);
        if (c.fileBelowScratch == "store/ready/-.xml") {
            EXPECT_EQ(ask(c.words), "<secret/>");
        } else {
            EXPECT_EQ(ask(c.words), std::nullopt);
        }
    }
}

TEST_F(DataStore, MalformedVectorsGetNoAnswer) {
    put("ready.xml", "<ready/>");
    put("a/b/c/d/e/f/g/h/i.xml", "<nine/>");
    const char *ready[] = {"ready"};
    const char *nine[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    const char *nullWord[] = {"ready", nullptr};
    const char *nullFirst[] = {nullptr};
    EXPECT_EQ(ask(0, ready), std::nullopt);
    EXPECT_EQ(ask(-1, ready), std::nullopt);
    EXPECT_EQ(ask(9, nine), std::nullopt);
    EXPECT_EQ(ask(1, nullptr), std::nullopt);
    EXPECT_EQ(ask(2, nullWord), std::nullopt);
    EXPECT_EQ(ask(1, nullFirst), std::nullopt);
    EXPECT_EQ(ask(1, ready), "<ready/>");  // the same store answers a sound vector
}

TEST_F(DataStore, OnlyARegularFileAnswers) {
    put("present.xml", "<p/>");
    std::filesystem::create_directories(store + "/folder.xml");
    ASSERT_EQ(mkfifo((store + "/pipe.xml").c_str(), 0600), 0);
    EXPECT_EQ(ask({"missing"}), std::nullopt);
    EXPECT_EQ(ask({"folder"}), std::nullopt);
    // A named pipe must not wait for a writer. Asked on a thread of its own,
    // so that a hang fails this test rather than blocking the whole run.
    auto pipeAnswer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto pipeAnswered = pipeAnswer->get_future();
    std::thread([pipeAnswer] { pipeAnswer->set_value(ask({"pipe"})); }).detach();
    ASSERT_EQ(pipeAnswered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pipeAnswered.get(), std::nullopt);
    EXPECT_EQ(ask({"present"}), "<p/>");
}

TEST_F(DataStore, NoLinkLeadsOutOfTheStore) {
    namespace fs = std::filesystem;
    scratch.write("secret.xml", "<secret/>");
    scratch.write("outside/a.xml", "<secret/>");
    put("inside.xml", "<inside/>");
    fs::create_symlink("../secret.xml", store + "/up.xml");
    fs::create_symlink(scratch.at("secret.xml"), store + "/absolute.xml");
    fs::create_symlink("../outside", store + "/away");
    fs::create_symlink(scratch.at("outside"), store + "/far");
    EXPECT_EQ(ask({"up"}), std::nullopt);
    EXPECT_EQ(ask({"absolute"}), std::nullopt);
    EXPECT_EQ(ask({"away", "a"}), std::nullopt);
    EXPECT_EQ(ask({"far", "a"}), std::nullopt);
    EXPECT_EQ(ask({"inside"}), "<inside/>");
}

TEST(DataStoreFolder, TheStoreFolderItselfMayBeALink) {
    Scratch scratch;
    scratch.write("real/ready.xml", "<linked/>");
    std::filesystem::create_directory_symlink(scratch.at("real"), scratch.at("link"));
    EnvSetting setting{kStoreSetting, scratch.at("link")};
    EXPECT_EQ(ask({"ready"}), "<linked/>");
}

TEST_F(DataStore, AnswerEndsAtAnEmbeddedNul) {
    put("nul.xml", std::string("<a>ab\0cd</a>", 12));
    put("empty.xml", "");
    char *answer = zalif_sendCmd(1, std::vector<const char *>{"nul"}.data());
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "<a>ab");
    zalif_freeData(answer);
    EXPECT_EQ(ask({"empty"}), "");  // an empty file is an answer, not none
}

TEST(DataStoreRelease, FreeDataAcceptsNull) {
    zalif_freeData(nullptr);
}

// The sample store as laid out in the source tree.
std::string sample(const std::string &relative) {
    return read_file(std::string(TAVIK_TEST_SAMPLE_STORE) + "/" + relative);
}

TEST(DataStoreFolder, SettingOverridesTheSampleStore) {
    Scratch scratch;
    scratch.write("ready.xml", "<elsewhere/>");
    ASSERT_NE(sample("ready.xml"), "<elsewhere/>");
    {
        EnvSetting setting{kStoreSetting, scratch.path()};
        EXPECT_EQ(ask({"ready"}), "<elsewhere/>");
    }
    {
        EnvSetting setting{kStoreSetting, scratch.path() + "/"};
        EXPECT_EQ(ask({"ready"}), "<elsewhere/>");
    }
    {
        // A store that is named but missing answers nothing: no fallback.
        EnvSetting setting{kStoreSetting, scratch.at("nowhere")};
        EXPECT_EQ(ask({"ready"}), std::nullopt);
    }
}

TEST(DataStoreFolder, DefaultIsTheSampleStoreBesideTheLibrary) {
    const std::string expected = sample("ready.xml");
    ASSERT_FALSE(expected.empty());
    for (const std::optional<std::string> &value : {std::optional<std::string>{}, {""}}) {
        SCOPED_TRACE(value ? "set empty" : "unset");
        EnvSetting setting{kStoreSetting, value};
        EXPECT_EQ(ask({"ready"}), expected);
        EXPECT_EQ(ask({"report", "storage"}), sample("report/storage.xml"));
    }
}

}  // namespace
