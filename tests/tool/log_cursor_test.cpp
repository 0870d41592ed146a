// A position survives rotations, and a file that is gone is noticed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/cursor.h"

namespace tavikctl {
namespace {

// Plays out log rotation with real files in a scratch folder and checks where reading resumes. A
// test writes generations, has taken() save and reload a position, then renames, removes or
// rewrites files and passes what open_all() finds to find_position(). The result is the position's
// own file at its offset, or gone with a generation to read from offset 0. Other tests cover the
// cursor file itself and the keeper that writes it. Order matters: tick() has to stand between
// writes whose modification times are compared.
class CursorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, since mkdtemp puts the random characters into it in place.
        char folder[] = "/tmp/cursor_test.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override {
        // The descriptors from every open_all() call stay open until here, so candidates remain
        // usable through a whole test.
        for (const Candidate &c : opened_) close(c.fd);
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    std::string at(const std::string &name) const { return folder_ + "/" + name; }
    // Generation 0 is the bare name and a higher number is a suffix: 3 gives zalmsnmp.log.3.
    std::string generation(int g) const {
        return at("zalmsnmp.log") + (g > 0 ? "." + std::to_string(g) : "");
    }
    void append(const std::string &name, const std::string &text) {
        std::ofstream(at(name), std::ios::app) << text;
    }
    // The generations present, oldest first, as the viewer opens them.
    std::vector<Candidate> open_all() {
        std::vector<Candidate> all;
        for (int g = 8; g >= 0; --g) {
            Candidate c{g, open(generation(g).c_str(), O_RDONLY | O_CLOEXEC), {}};
            // A generation that does not exist is left out, so an index in the result is not a
            // generation number; the number travels in the candidate.
            if (c.fd < 0) continue;
            fstat(c.fd, &c.status);
            all.push_back(c);
            opened_.push_back(c);
        }
        return all;
    }
    // What a keeper saves after the lines of name up to offset were handed on.
    Position taken(const std::string &name, std::uint64_t offset) {
        // The position goes through the cursor file and back, so tests work with what a restarted
        // reader would load, not with the keeper's memory. Device and inode come from the open
        // descriptor, which ties them to the file and not to its name.
        const int fd = open(at(name).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        fstat(fd, &status);
        {
            CursorKeeper keeper(at("cursor"), generation(0));
            keeper.advance(fd, status.st_dev, status.st_ino, offset, name);
            std::string error;
            EXPECT_TRUE(keeper.save(error)) << error;
        }
        close(fd);
        Position p;
        std::string error;
        EXPECT_EQ(load_cursor(at("cursor"), p, error), CursorLoad::kLoaded) << error;
        return p;
    }
    void rotate() {
        // Highest number first: going upwards would carry generation 0 through every name to 8. A
        // rename replaces its target, so the former generation 8 is lost, and one whose source is
        // missing fails without effect. The inode moves with the file, which is how it can be
        // found again.
        for (int g = 7; g >= 0; --g) std::rename(generation(g).c_str(), generation(g + 1).c_str());
    }
    // Modification times a little apart, as lines written later have.
    static void tick() { usleep(20'000); }

    std::string folder_;
    std::vector<Candidate> opened_;
};

TEST_F(CursorTest, SavesAtomicallyAndLoadsBack) {
    Position p;
    std::string error;
    EXPECT_EQ(load_cursor(at("cursor"), p, error), CursorLoad::kAbsent);
    // Large values on purpose: several do not fit 32 bits, the head hash has its top bit set and
    // so overflows a signed 64-bit number, and both hashes and the time are beyond what a double
    // holds exactly.
    const Position want{2049,
                        1ULL << 40,
                        5'000'000'000ULL,
                        1024,
                        0xFEDCBA9876543210ULL,
                        6'000'000'000ULL,
                        1'767'225'600'123'456'789LL,
                        32,
                        0x0123456789ABCDEFULL,
                        "zalmsnmp.log.2",
                        {{2049, 7}, {2049, 1ULL << 33}}};
    ASSERT_TRUE(save_cursor(at("cursor"), want, error)) << error;
    ASSERT_TRUE(save_cursor(at("cursor"), want, error)) << error;  // over the old one
    ASSERT_EQ(load_cursor(at("cursor"), p, error), CursorLoad::kLoaded) << error;
    EXPECT_EQ(p.device, want.device);
    EXPECT_EQ(p.inode, want.inode);
    EXPECT_EQ(p.offset, want.offset);
    EXPECT_EQ(p.head_bytes, want.head_bytes);
    EXPECT_EQ(p.head_hash, want.head_hash);
    EXPECT_EQ(p.seen_size, want.seen_size);
    EXPECT_EQ(p.seen_mtime_ns, want.seen_mtime_ns);
    EXPECT_EQ(p.before_bytes, want.before_bytes);
    EXPECT_EQ(p.before_hash, want.before_hash);
    EXPECT_EQ(p.file, want.file);
    EXPECT_EQ(p.older, want.older);
    // Nothing but the cursor is left in its folder.
    DIR *dir = opendir(folder_.c_str());
    // Names that begin with a dot, . and .. among them, are not counted.
    int entries = 0;
    while (const dirent *e = readdir(dir)) entries += e->d_name[0] != '.';
    closedir(dir);
    EXPECT_EQ(entries, 1);
}

TEST_F(CursorTest, RefusesWhatIsNotACursor) {
    // In order: empty, not JSON, not an object, fields missing, a negative offset, a head of 5000
    // bytes before offset 3, and an older entry with one number in place of two.
    const char *bad[] = {"", "garbage", "[]", "{\"device\":1}",
                         "{\"device\":1,\"inode\":2,\"offset\":-3,\"head_bytes\":0,"
                         "\"head_hash\":0,\"size\":0,\"mtime_ns\":0}",
                         "{\"device\":1,\"inode\":2,\"offset\":3,\"head_bytes\":5000,"
                         "\"head_hash\":0,\"size\":0,\"mtime_ns\":0}",
                         "{\"device\":1,\"inode\":2,\"offset\":3,\"head_bytes\":0,"
                         "\"head_hash\":0,\"size\":0,\"mtime_ns\":0,\"older\":[[1]]}",
                         // more bytes before the offset than the file has there
                         "{\"device\":1,\"inode\":2,\"offset\":3,\"head_bytes\":0,"
                         "\"head_hash\":0,\"size\":0,\"mtime_ns\":0,\"before_bytes\":4,"
                         "\"before_hash\":0}"};
    for (const char *text : bad) {
        std::ofstream(at("cursor"), std::ios::trunc) << text;
        Position p;
        std::string error;
        EXPECT_EQ(load_cursor(at("cursor"), p, error), CursorLoad::kBad) << text;
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // The parent folders do not exist, so the save has to report failure.
    EXPECT_FALSE(save_cursor(at("no/such/folder/cursor"), Position{}, error));
}

TEST_F(CursorTest, FollowsItsFileUpTheGenerations) {
    append("zalmsnmp.log.1", "old line\n");
    tick();
    append("zalmsnmp.log", "first\nsecond\n");
    // "first" and its line feed are 6 bytes, so reading resumes at "second".
    const Position p = taken("zalmsnmp.log", 6);  // after "first"
    for (int rotations = 0; rotations <= 3; ++rotations) {
        const Resume r = find_position(open_all(), p);
        EXPECT_FALSE(r.gone);
        // Each pass adds one rename, so the file is at .2 on the pass where rotations is 2, while
        // a new inode takes the bare name.
        EXPECT_EQ(r.generation, rotations + 0) << rotations;
        EXPECT_EQ(r.offset, 6U);
        tick();
        rotate();
        append("zalmsnmp.log", "after rotation " + std::to_string(rotations) + "\n");
    }
}

TEST_F(CursorTest, GoneFileGoesOnWithTheFirstGenerationWrittenAfterIt) {
    append("zalmsnmp.log.2", "read long ago\n");
    tick();
    append("zalmsnmp.log.1", "read too\n");
    tick();
    append("zalmsnmp.log", "the position's file\n");
    const Position p = taken("zalmsnmp.log", 4);
    tick();
    // The position's file rotated out; two newer files came after it.
    std::remove(generation(0).c_str());
    append("zalmsnmp.log.3", "written while the shipper was down\n");
    tick();
    append("zalmsnmp.log", "newest\n");
    const Resume r = find_position(open_all(), p);
    EXPECT_TRUE(r.gone);
    // The .1 and .2 files were there when the position was taken and count as read. The .3 file
    // was written later, so it comes first despite its number, and the newest log follows.
    EXPECT_EQ(r.generation, 3);
    EXPECT_EQ(r.offset, 0U);
}

TEST_F(CursorTest, GoneFileAndAClockSetBackStillFindTheNewFiles) {
    append("zalmsnmp.log.1", "read long ago\n");
    tick();
    append("zalmsnmp.log", "the position's file\n");
    const Position p = taken("zalmsnmp.log", 4);
    EXPECT_EQ(p.older.size(), 1U);
    // Nine rotations push both early files off the end: the position's file reaches .8 on the
    // eighth and is overwritten on the ninth. Generations 0 to 8 are then all new, the first one
    // written being .8.
    for (int k = 0; k < 9; ++k) {
        rotate();
        append("zalmsnmp.log", "written after, with the clock a year behind\n");
        // Every new file gets a time before the position's, so by time alone each would pass for
        // already read. What p.older recorded has to tell them apart.
        const timespec past[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        utimensat(AT_FDCWD, generation(0).c_str(), past, 0);
    }
    std::remove(generation(9).c_str());
    const Resume r = find_position(open_all(), p);
    EXPECT_TRUE(r.gone);
    EXPECT_EQ(r.generation, 8);
}

TEST_F(CursorTest, FileEmptiedInPlaceIsGoneAndOlderGenerationsStayRead) {
    append("zalmsnmp.log.1", "read before\n");
    tick();
    append("zalmsnmp.log", "a line that will be lost\nand another\n");
    // The first line with its line feed is 25 bytes; the rewritten file has only 12, fewer than
    // the offset.
    const Position p = taken("zalmsnmp.log", 25);
    tick();
    std::ofstream(generation(0), std::ios::trunc) << "begun again\n";  // same inode
    const Resume r = find_position(open_all(), p);
    EXPECT_TRUE(r.gone);
    EXPECT_EQ(r.generation, 0);
    EXPECT_EQ(r.offset, 0U);
}

TEST_F(CursorTest, SameInodeWithOtherContentIsNotTheFile) {
    append("zalmsnmp.log", "(T:00000001)[01-01 00:00:00:000] the position's line\n");
    Position p = taken("zalmsnmp.log", 20);
    ASSERT_EQ(p.head_bytes, 20U);
    p.head_hash ^= 1;  // as a later file on the same inode would give
    // With the seen time at 0 the file's own time is later, so it qualifies as the one to go on
    // with.
    p.seen_mtime_ns = 0;
    const Resume r = find_position(open_all(), p);
    EXPECT_TRUE(r.gone);
    EXPECT_EQ(r.generation, 0);
}

// Emptied and written again with the same first KiB: not the file, whether
// it grew past the offset (the bytes before the offset differ) or stays short
// of it (a position from a version that kept no bytes before the offset).
TEST_F(CursorTest, EmptiedAndWrittenAgainWithTheSameHeadIsNotTheFile) {
    const std::string head(1100, 'h');  // longer than the head a position keeps
    append("zalmsnmp.log", head + "the line read\n");
    // The offset is 1100 + 14 = 1114. The kept head covers the first 1024 bytes, all of them h, so
    // it matches after both rewrites and cannot tell the files apart.
    const Position p = taken("zalmsnmp.log", head.size() + 14);
    ASSERT_EQ(p.head_bytes, 1024U);
    ASSERT_NE(p.before_bytes, 0U);
    // Now 1129 bytes, past the offset, so size gives nothing away; only the bytes just before 1114
    // differ.
    std::ofstream(generation(0), std::ios::trunc) << head << "another line, longer than it\n";
    EXPECT_TRUE(find_position(open_all(), p).gone);
    Position older = p;
    older.before_bytes = 0;
    older.before_hash = 0;
    // Now 1106 bytes, short of 1114. With no bytes before the offset to compare, the size has to
    // give it away.
    std::ofstream(generation(0), std::ios::trunc) << head << "short\n";
    EXPECT_TRUE(find_position(open_all(), older).gone);
}

TEST_F(CursorTest, KeeperHoldsTheLastFileHandedOn) {
    append("zalmsnmp.log.1", std::string(3000, 'x') + "\n");
    append("zalmsnmp.log", "new\n");
    const int older = open(generation(1).c_str(), O_RDONLY | O_CLOEXEC);
    const int newer = open(generation(0).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat older_status, newer_status;
    fstat(older, &older_status);
    fstat(newer, &newer_status);
    CursorKeeper keeper(at("cursor"), generation(0));
    std::string error;
    // Nothing has been handed on yet, so there is nothing to save.
    EXPECT_FALSE(keeper.due());
    keeper.advance(older, older_status.st_dev, older_status.st_ino, 3001, "zalmsnmp.log.1");
    close(older);  // the keeper keeps its own hold on the file
    ASSERT_TRUE(keeper.save(error)) << error;
    Position p;
    ASSERT_EQ(load_cursor(at("cursor"), p, error), CursorLoad::kLoaded);
    EXPECT_EQ(p.inode, static_cast<std::uint64_t>(older_status.st_ino));
    EXPECT_EQ(p.offset, 3001U);
    // The head stops at 1024 bytes although 3001 were read; for the 4-byte file below it is only
    // as long as the offset.
    EXPECT_EQ(p.head_bytes, 1024U);
    EXPECT_EQ(p.seen_size, 3001U);
    // Moving to another file replaces the whole position: inode, offset, head and name must all be
    // the new file's after the next save.
    keeper.advance(newer, newer_status.st_dev, newer_status.st_ino, 4, "zalmsnmp.log");
    ASSERT_TRUE(keeper.save(error)) << error;
    ASSERT_EQ(load_cursor(at("cursor"), p, error), CursorLoad::kLoaded);
    EXPECT_EQ(p.inode, static_cast<std::uint64_t>(newer_status.st_ino));
    EXPECT_EQ(p.offset, 4U);
    EXPECT_EQ(p.head_bytes, 4U);
    EXPECT_EQ(p.file, "zalmsnmp.log");
    close(newer);
}

}  // namespace
}  // namespace tavikctl
