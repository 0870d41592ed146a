// TavikPushLog on its own: the numbered generations of any file.
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "log_fixture.h"

using namespace tavik_test;

namespace {

using Files = std::map<std::string, std::string>;  // name suffix ("" or ".N") -> content
// The content that stands for an empty folder at the name.
constexpr char kEmptyFolder[] = "<empty folder>";

// Each test lays out a family of files under one scratch path, calls TavikPushLog on it and
// compares what is left, as a whole map, with the files expected.
class PushLogTest : public LibraryTest {
  protected:
    std::string path() const { return scratch() + "/app.log"; }
    std::string name(const std::string &suffix) const { return path() + suffix; }

    void lay(const Files &files) const {
        for (const auto &[suffix, content] : files) {
            // The marker is compared by its text, so a test cannot lay a regular file with that
            // same content.
            if (content == kEmptyFolder)
                std::filesystem::create_directory(name(suffix));
            else
                write_file(name(suffix), content);
        }
    }
    // The files of the family that exist, up to generation most.
    Files present(int most) const {
        // A generation that does not exist gets no key, so comparing the map also proves which
        // files are gone.
        Files files;
        for (int i = 0; i <= most; ++i) {
            const std::string suffix = i == 0 ? "" : "." + std::to_string(i);
            // The folder test comes first, so that a folder is recorded by its marker and never
            // passed to read_file.
            if (std::filesystem::is_directory(name(suffix)))
                files[suffix] = kEmptyFolder;
            else if (file_exists(name(suffix)))
                files[suffix] = read_file(name(suffix));
        }
        return files;
    }
};

}  // namespace

TEST_F(PushLogTest, EmptyOrNullPathFailsBeforeAnything) {
    EXPECT_EQ(TavikPushLog("", 8), TAVIK_FAILED);
    EXPECT_EQ(TavikPushLog(nullptr, 8), TAVIK_FAILED);
    // The path is refused before the table is allocated, so there is nothing to hand back.
    EXPECT_EQ(doubles::alloc_sizes(), std::vector<uint32_t>{});
    EXPECT_TRUE(faults::opens().empty());
    EXPECT_TRUE(faults::renames().empty());
}

TEST_F(PushLogTest, CountZeroTakesAndHandsBackTheTableOnly) {
    lay({{"", "log"}, {".1", "one"}});
    // Reset after lay, so that the opens and renames checked below are those of the push alone.
    faults::reset();
    EXPECT_EQ(TavikPushLog(path().c_str(), 0), TAVIK_OK);
    // The table has count + 1 entries, one for the path itself, so count 0 still takes one
    // pointer.
    EXPECT_EQ(doubles::alloc_sizes(), std::vector<uint32_t>{sizeof(char *)});
    EXPECT_EQ(doubles::blocks_outstanding(), 0u);
    EXPECT_EQ(doubles::stray_frees(), 0u);
    EXPECT_TRUE(faults::opens().empty());
    EXPECT_TRUE(faults::renames().empty());
    EXPECT_EQ(present(2), (Files{{"", "log"}, {".1", "one"}}));
}

TEST_F(PushLogTest, MovesPresentFilesUpByOneGeneration) {
    struct Case {
        const char *name;
        unsigned count;
        Files before;
        Files after;
    };
    // A generation gives way only to a file that moves into it. In the gap case .3 is absent, so
    // .4 keeps "four"; then "two" goes from .2 to .3, and the log to .1.
    const Case cases[] = {
        {"count 1 replaces generation 1", 1, {{"", "log"}, {".1", "one"}}, {{".1", "log"}}},
        {"count 1 without the file", 1, {{".1", "one"}}, {{".1", "one"}}},
        // Removed as remove() removes it, to make room for the move.
        {"count 1 replaces an empty folder",
         1,
         {{"", "log"}, {".1", kEmptyFolder}},
         {{".1", "log"}}},
        {"top generation dropped",
         3,
         {{"", "log"}, {".1", "one"}, {".2", "two"}, {".3", "three"}},
         {{".1", "log"}, {".2", "one"}, {".3", "two"}}},
        {"a gap moves up",
         4,
         {{"", "log"}, {".2", "two"}, {".4", "four"}},
         {{".1", "log"}, {".3", "two"}, {".4", "four"}}},
        {"generations beyond the count stay",
         2,
         {{"", "log"}, {".1", "one"}, {".2", "two"}, {".3", "three"}},
         {{".1", "log"}, {".2", "one"}, {".3", "three"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // present returns a map of its own, so removing files while looping over it is harmless.
        // remove_all takes the folder a case may have left as well.
        for (const auto &[suffix, content] : present(8)) std::filesystem::remove_all(name(suffix));
        lay(c.before);
        doubles::reset();
        EXPECT_EQ(TavikPushLog(path().c_str(), static_cast<uint8_t>(c.count)), TAVIK_OK);
        EXPECT_EQ(present(8), c.after);
        EXPECT_EQ(doubles::blocks_outstanding(), 0u);
        EXPECT_EQ(doubles::stray_frees(), 0u);
    }
}

TEST_F(PushLogTest, Count255NamesGenerationsUpTo255) {
    // The numbers sit where a name gains a digit, .9 to .10 and .99 to .100, and at the last move
    // the count allows, .254 to .255.
    lay({{"", "log"}, {".9", "nine"}, {".99", "ninety-nine"}, {".254", "oldest"}});
    faults::reset();
    EXPECT_EQ(TavikPushLog(path().c_str(), 255), TAVIK_OK);
    // Copied before present(255) reads the files, so that its own opens cannot mix with those of
    // the push.
    const auto opens = faults::opens();
    EXPECT_EQ(present(255),
              (Files{{".1", "log"}, {".10", "nine"}, {".100", "ninety-nine"}, {".255", "oldest"}}));

    // The table of 256 pointers, then each name: path, dot, digits, terminator.
    std::vector<uint32_t> sizes{256 * sizeof(char *)};
    // Names are allocated in ascending order and grow with their digits: .7 takes the path's
    // length plus 3, .255 the length plus 5.
    for (unsigned i = 1; i <= 255; ++i)
        sizes.push_back(static_cast<uint32_t>(path().size() + 1 + std::to_string(i).size() + 1));
    EXPECT_EQ(doubles::alloc_sizes(), sizes);
    EXPECT_EQ(doubles::blocks_outstanding(), 0u);
    EXPECT_EQ(doubles::stray_frees(), 0u);
    // Oldest first: generation 254 is looked at first, the path itself last.
    ASSERT_EQ(opens.size(), 255u);
    EXPECT_EQ(opens.front().path, name(".254"));
    EXPECT_EQ(opens.back().path, path());
}

TEST_F(PushLogTest, RefusedMemoryHandsEverythingBackAndTouchesNoFile) {
    struct Case {
        const char *name;
        int failedCall;  // of SMAllocMem: 1 the table, 1 + i name i
    };
    const Case cases[] = {{"table", 1}, {"name 1", 2}, {"name 4", 5}, {"name 8", 9}};
    const Files files{{"", "log"}, {".1", "one"}};
    // Laid once for all cases, since no case may change a file.
    lay(files);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doubles::reset();
        faults::reset();
        doubles::fail_alloc_call(c.failedCall);
        EXPECT_EQ(TavikPushLog(path().c_str(), 8), TAVIK_NO_MEMORY);
        // The refused call is counted too, and none may follow it.
        EXPECT_EQ(doubles::alloc_sizes().size(), static_cast<std::size_t>(c.failedCall));
        EXPECT_EQ(doubles::blocks_outstanding(), 0u);
        // For "name 4" the fifth call fails, so four blocks come back: the table and names 1 to 3.
        EXPECT_EQ(doubles::blocks_freed(), static_cast<std::size_t>(c.failedCall - 1));
        EXPECT_EQ(doubles::stray_frees(), 0u);
        EXPECT_TRUE(faults::opens().empty());
        EXPECT_TRUE(faults::renames().empty());
        EXPECT_EQ(present(9), files);
    }
}

// With .1 refused, "one" stays where it is until the path itself moves onto .1 and replaces it, so
// its content is in no file afterwards.
TEST_F(PushLogTest, FailedRenameGivesFailureWhileLowerGenerationsStillMove) {
    lay({{"", "log"}, {".1", "one"}, {".2", "two"}});
    faults::fail_rename(name(".1"));
    EXPECT_EQ(TavikPushLog(path().c_str(), 3), TAVIK_FAILED);
    // Generation 2 moved before the failure, the path itself after it.
    EXPECT_EQ(present(4), (Files{{".1", "log"}, {".3", "two"}}));
    EXPECT_EQ(doubles::blocks_outstanding(), 0u);
}

// A generation that cannot be opened is treated as absent and the result is still TAVIK_OK. An
// unreadable .1 is therefore overwritten by the log, while an unreadable path stays and only "one"
// moves, to .2.
TEST_F(PushLogTest, UnreadableGenerationIsNotMoved) {
    struct Case {
        const char *name;
        std::string unreadable;
        Files after;
    };
    const Case cases[] = {
        {"generation 1", ".1", {{".1", "log"}}},
        {"the path itself", "", {{"", "log"}, {".2", "one"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[suffix, content] : present(8)) std::remove(name(suffix).c_str());
        lay({{"", "log"}, {".1", "one"}});
        faults::reset();
        // Set after lay, which has to write this same file.
        faults::fail_open(name(c.unreadable));
        EXPECT_EQ(TavikPushLog(path().c_str(), 2), TAVIK_OK);
        // Lifts the open fault, so that present can read the file that was unreadable to the push.
        faults::reset();
        EXPECT_EQ(present(3), c.after);
    }
}
