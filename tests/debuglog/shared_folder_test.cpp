// The log's folder in other users' hands, and the host's threads and
// processes around a line: a link on the folder's path re-pointed, a trusted
// link exchanged for another, files planted at the log path, the folder
// moved or made again, a thread cancelled in a loop of lines, and a fork
// while other threads print.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log_fixture.h"
#include "platform_imports.h"

using namespace tavik_test;

namespace {

constexpr uid_t kSomeoneElse = 65534;  // an unprivileged user
constexpr uid_t kThirdUser = 65533;
constexpr long long kSecond = 1'900'000'000;

std::vector<std::string> texts_in(const std::string &path) {
    std::vector<std::string> texts;
    for (const auto &line : split_lines(read_file(path))) texts.push_back(line_text(line));
    return texts;
}

void make_folder(const std::string &path, uid_t owner = 0) {
    std::filesystem::create_directories(path);
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

// A link at path to target, owned by owner, put in place in one rename as
// `ln -s target path.n && mv -T path.n path` does.
void point_link(const std::string &path, const std::string &target, uid_t owner) {
    const std::string fresh = path + ".n";
    ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(lchown(fresh.c_str(), owner, owner), 0);
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
}

bool same_inode(int fd, const std::string &path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

class SharedFolderTest : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        faults::fake_time(now_);
    }
    void next_second() { faults::fake_time(++now_); }

  private:
    long long now_ = kSecond;
};

// Another user's folder holds root's link to the log folder; that user points
// it at a folder of root's, before or after the switch-on.
TEST_F(SharedFolderTest, FolderLinkRePointedByAnotherUserLeadsNowhereElse) {
    struct Case {
        const char *name;
        bool beforeSwitchOn;
    };
    const Case cases[] = {{"after the switch-on", false}, {"before the switch-on", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = scratch() + "/" + std::to_string(&c - cases);
        const std::string theirs = base + "/h", real = base + "/real", roots = base + "/rootdir";
        make_folder(theirs, kSomeoneElse);
        make_folder(real);
        make_folder(roots);
        write_file(log_file_in(roots), "precious\n");
        const std::string link = theirs + "/logs";
        point_link(link, real, 0);

        TavikDebugInit(link.c_str());
        if (c.beforeSwitchOn) point_link(link, roots, kSomeoneElse);
        TavikDebugToggle();
        if (!c.beforeSwitchOn) {
            ASSERT_EQ(TavikGetDebugState(), 1);
            TavikDebugPrint("first");
            point_link(link, roots, kSomeoneElse);
            next_second();
            TavikDebugPrint("second");
            fseeko(DebugFile, kRotateAfter + 1, SEEK_SET);
            TavikDebugPrint("rotated");
            EXPECT_EQ(texts_in(log_file_in(real) + ".1"),
                      (std::vector<std::string>{"first\n", "second\n"}));
            EXPECT_EQ(texts_in(log_file_in(real)), std::vector<std::string>{"rotated\n"});
        } else {
            EXPECT_EQ(TavikGetDebugState(), 0);
            TavikDebugPrint("dropped");
        }
        TavikDebugExit();
        EXPECT_EQ(read_file(log_file_in(roots)), "precious\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(roots),
                                std::filesystem::directory_iterator{}),
                  1)
            << "a file was made in root's folder";
    }
}

// Root's link as the log folder, its text padded with slashes to lengths
// about the most that a walk of the path takes: PATH_MAX bytes for the text
// and what follows the link ("//" before the file name), less one. A text
// that fills that room may have been cut short, and is refused, even where
// the part that came back names a folder.
TEST_F(SharedFolderTest, FolderLinkTooLongForTheWalkIsRefused) {
    constexpr std::size_t kRoom = PATH_MAX - 2 - 1;
    struct Case {
        const char *name;
        std::size_t length;
        const char *tail;  // the end of the text, after the slashes
        bool followed;
    };
    const Case cases[] = {
        {"one byte less than the room", kRoom - 1, "", true},
        {"longer than the room, cut to a folder", kRoom + 2, "xy", false},
    };
    const std::string real = scratch() + "/real";
    make_folder(real);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = scratch() + "/logs";
        std::string text = real;
        text += std::string(c.length - real.size() - std::strlen(c.tail), '/') + c.tail;
        ASSERT_EQ(text.size(), c.length);
        ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0);
        TavikDebugInit(link.c_str());
        TavikDebugToggle();
        EXPECT_EQ(TavikGetDebugState(), c.followed ? 1 : 0);
        TavikDebugPrint("a line");
        TavikDebugExit();
        EXPECT_EQ(texts_in(log_file_in(real)),
                  c.followed ? std::vector<std::string>{"a line\n"} : std::vector<std::string>{});
        std::filesystem::remove(log_file_in(real));
        std::filesystem::remove(link);
    }
}

// An operator makes the folder anew, or moves it and puts another in its
// place: within a second the log goes on in the folder the path names now.
TEST_F(SharedFolderTest, FolderMadeAgainTakesTheLogWithinASecond) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> act;
    };
    const std::string moved = scratch() + "/moved";
    // A line of the operator's own, in the shape of the log's.
    const std::string kept = "(T:00000000)[01-01 00:00:00:000] kept\n";
    const Case cases[] = {
        {"rm -r and mkdir",
         [](const std::string &folder) {
             std::filesystem::remove_all(folder);
             std::filesystem::create_directory(folder);
         }},
        {"mv and mkdir",
         [&](const std::string &folder) {
             std::filesystem::rename(folder, moved);
             std::filesystem::create_directory(folder);
         }},
        {"mv and mkdir, with a log file already in it",
         [&](const std::string &folder) {
             std::filesystem::rename(folder, moved);
             std::filesystem::create_directory(folder);
             write_file(log_file_in(folder), kept);
         }},
        {"a trusted link re-pointed",
         [this](const std::string &folder) {
             std::filesystem::create_directory(scratch() + "/other");
             std::filesystem::rename(folder, scratch() + "/old");
             ASSERT_EQ(symlink((scratch() + "/other").c_str(), folder.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = scratch() + "/logs";
        std::filesystem::create_directory(folder);
        TavikDebugInit(folder.c_str());
        TavikDebugToggle();
        TavikDebugPrint("before");
        c.act(folder);
        TavikDebugPrint("same second");
        next_second();
        TavikDebugPrint("next second");
        TavikDebugPrint("after");
        const std::string bytes = read_file(log_file_in(folder));
        const bool keeps = bytes.rfind(kept, 0) == 0;  // appended to, not emptied
        std::vector<std::string> texts = texts_in(log_file_in(folder));
        if (keeps) texts.erase(texts.begin());
        EXPECT_EQ(texts, (std::vector<std::string>{"next second\n", "after\n"}));
        EXPECT_EQ(keeps, c.name == std::string("mv and mkdir, with a log file already in it"));
        TavikDebugExit();
        std::filesystem::remove_all(folder);
        for (const char *gone : {"/moved", "/old", "/other"})
            std::filesystem::remove_all(scratch() + gone);
    }
    // A folder that is gone and not made again: the lines go on into the old
    // file, and nothing is made elsewhere.
    const std::string folder = scratch() + "/logs";
    std::filesystem::create_directory(folder);
    TavikDebugInit(folder.c_str());
    TavikDebugToggle();
    std::filesystem::remove_all(folder);
    next_second();
    TavikDebugPrint("into the removed file");
    EXPECT_EQ(TavikGetDebugState(), 1);
    EXPECT_FALSE(file_exists(folder));
}

// The log's folder renamed away with nothing in its place, then a line past
// the threshold: the reopen by the log's path finds no folder. The log is
// off, the line is written nowhere, and the log switches on again once the
// folder is back.
TEST_F(SharedFolderTest, RotationWithItsFolderGoneSwitchesTheLogOff) {
    const std::string folder = scratch() + "/logs", moved = scratch() + "/logs.moved";
    std::filesystem::create_directory(folder);
    TavikDebugInit(folder.c_str());
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("before");
    std::filesystem::rename(folder, moved);  // mv logs logs.moved
    next_second();
    TavikDebugPrint("into the moved file");  // between rotations, lines go on
    const std::string content = read_file(log_file_in(moved));
    EXPECT_EQ(texts_in(log_file_in(moved)),
              (std::vector<std::string>{"before\n", "into the moved file\n"}));

    fseeko(DebugFile, kRotateAfter + 1, SEEK_SET);
    std::size_t start = doubles::mutex_ops().size();
    TavikDebugPrint("past the threshold");
    EXPECT_EQ(DebugFile, nullptr);
    EXPECT_EQ(DebugEnabled, 0);
    EXPECT_EQ(TavikGetDebugState(), 0);
    EXPECT_TRUE(lock_is_free());
    auto ops = doubles::mutex_ops();
    EXPECT_EQ(std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(start), ops.end()),
              (std::vector<std::string>{"lock(-1)", "unlock"}));
    EXPECT_EQ(read_file(log_file_in(moved)), content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(moved),
                            std::filesystem::directory_iterator{}),
              1)
        << "the moved folder holds more than its log file";
    EXPECT_FALSE(file_exists(folder));

    start = doubles::mutex_ops().size();
    next_second();
    TavikDebugPrint("while off");
    EXPECT_EQ(doubles::mutex_ops().size(), start);
    EXPECT_EQ(read_file(log_file_in(moved)), content);

    std::filesystem::rename(moved, folder);
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("on again");
    EXPECT_EQ(texts_in(log_file_in(folder)), std::vector<std::string>{"on again\n"});
    EXPECT_FALSE(file_exists(log_file_in(folder) + ".1"));
}

// What becomes of the folder in the second before a rotation decides where it
// runs: in the folder that the log's path names at the rotation, or nowhere.
TEST_F(SharedFolderTest, RotationRunsInTheFolderThePathNamesThen) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> act;
        const char *rotatedIn;  // below the scratch folder; null: the log is off
    };
    const std::string base = scratch();
    const Case cases[] = {
        {"rm -r", [](const std::string &folder) { std::filesystem::remove_all(folder); }, nullptr},
        {"mv", [&](const std::string &folder) { std::filesystem::rename(folder, base + "/old"); },
         nullptr},
        {"mv and a file in its place",
         [&](const std::string &folder) {
             std::filesystem::rename(folder, base + "/old");
             write_file(folder, "not a folder\n");
         },
         nullptr},
        {"rm -r and mkdir",
         [](const std::string &folder) {
             std::filesystem::remove_all(folder);
             std::filesystem::create_directory(folder);
         },
         "/logs"},
        {"mv and mkdir",
         [&](const std::string &folder) {
             std::filesystem::rename(folder, base + "/old");
             std::filesystem::create_directory(folder);
         },
         "/logs"},
        {"mv and a trusted link to another folder",
         [&](const std::string &folder) {
             std::filesystem::create_directory(base + "/other");
             std::filesystem::rename(folder, base + "/old");
             ASSERT_EQ(symlink((base + "/other").c_str(), folder.c_str()), 0);
         },
         "/other"},
        {"nothing done", [](const std::string &) {}, "/logs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = base + "/logs";
        std::filesystem::create_directory(folder);
        TavikDebugInit(folder.c_str());
        TavikDebugToggle();
        TavikDebugPrint("before");
        c.act(folder);
        // In the same second: no look at the folder comes between.
        fseeko(DebugFile, kRotateAfter + 1, SEEK_SET);
        TavikDebugPrint("rotated");
        EXPECT_EQ(TavikGetDebugState(), c.rotatedIn != nullptr ? 1 : 0);
        if (c.rotatedIn != nullptr) {
            EXPECT_EQ(texts_in(log_file_in(base + c.rotatedIn)),
                      std::vector<std::string>{"rotated\n"});
        }
        // The moved folder keeps its log as it was; the log's own folder, where
        // the rotation ran in it, has it as generation 1.
        const std::string old = base + "/old";
        if (file_exists(old)) {
            EXPECT_EQ(texts_in(log_file_in(old)), std::vector<std::string>{"before\n"});
            EXPECT_FALSE(file_exists(log_file_in(old) + ".1"));
        }
        if (c.rotatedIn != nullptr) {
            const bool sameFolder = std::string(c.name) == "nothing done";
            EXPECT_EQ(
                texts_in(log_file_in(base + c.rotatedIn) + ".1"),
                sameFolder ? std::vector<std::string>{"before\n"} : std::vector<std::string>{});
        } else if (std::filesystem::is_regular_file(folder)) {
            EXPECT_EQ(read_file(folder), "not a folder\n");
        } else if (!file_exists(old)) {
            EXPECT_FALSE(file_exists(folder)) << "the folder was made again";
        }
        TavikDebugExit();
        for (const char *gone : {"/logs", "/old", "/other"})
            std::filesystem::remove_all(base + gone);
    }
}

// Root's link at the log path, in a folder another user can write, who
// exchanges it with a link of their own to a file of root's.
class ExchangedLinkTest : public SharedFolderTest {
  protected:
    void SetUp() override {
        SharedFolderTest::SetUp();
        shared_ = scratch() + "/shared";
        make_folder(shared_, kSomeoneElse);
        ASSERT_EQ(chmod(shared_.c_str(), 0777), 0);
        make_folder(scratch() + "/disk2");
        target_ = log_file_in(scratch() + "/disk2");
        rootFile_ = scratch() + "/root-file";
        write_file(rootFile_, "precious\n");
        log_ = log_file_in(shared_);
        ASSERT_EQ(symlink(target_.c_str(), log_.c_str()), 0);  // root's
        theirs_ = shared_ + "/x";
        ASSERT_EQ(symlink(rootFile_.c_str(), theirs_.c_str()), 0);
        ASSERT_EQ(lchown(theirs_.c_str(), kSomeoneElse, kSomeoneElse), 0);
        TavikDebugInit(shared_.c_str());
    }
    bool exchange() const {
        return renameat2(AT_FDCWD, theirs_.c_str(), AT_FDCWD, log_.c_str(), RENAME_EXCHANGE) == 0;
    }

    std::string shared_, target_, rootFile_, log_, theirs_;
};

TEST_F(ExchangedLinkTest, ExchangesDuringSwitchOnsNeverOpenTheOtherFile) {
    std::atomic<bool> stop{false};
    std::atomic<long> exchanges{0};
    std::thread other([&] {
        while (!stop) exchanges += exchange();
    });
    int on = 0, wrong = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < limit; ++i) {
        TavikDebugToggle();
        if (TavikGetDebugState() == 0) continue;
        ++on;
        wrong += !same_inode(fileno(DebugFile), target_);
        TavikDebugPrint("switch-on %d", i);
        TavikDebugToggle();
    }
    stop = true;
    other.join();
    EXPECT_GT(exchanges, 0);
    EXPECT_GT(on, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(read_file(rootFile_), "precious\n");
}

TEST_F(ExchangedLinkTest, ExchangeBetweenTheLookAndTheOpenLeavesTheLogOff) {
    faults::before_open(target_, [this] { ASSERT_TRUE(exchange()); });
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 0);
    EXPECT_EQ(read_file(rootFile_), "precious\n");
    // Exchanged back, the link is root's again and is followed.
    ASSERT_TRUE(exchange());
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("on the other disk");
    EXPECT_EQ(texts_in(target_), std::vector<std::string>{"on the other disk\n"});
}

// A file at the log path that is not the process's to empty: another user's,
// or one with a second name elsewhere. Each leaves the log off and the file
// as it was; the process's own file (or root's) is the log, emptied.
TEST_F(SharedFolderTest, OnlyAFileOfRootOrTheProcessWithOneNameIsALog) {
    struct Case {
        const char *name;
        uid_t process;  // the user the host runs as
        uid_t owner;    // of the file at the log path
        bool secondName;
        bool isLog;
    };
    const Case cases[] = {
        {"another user's file", 0, kSomeoneElse, false, false},
        {"root's file with a second name", 0, 0, true, false},
        {"another user's file with a second name", 0, kSomeoneElse, true, false},
        {"root's own file", 0, 0, false, true},
        {"the host's user's own file", kSomeoneElse, kSomeoneElse, false, true},
        {"root's file, to a host of another user", kSomeoneElse, 0, false, true},
        {"a third user's file, to a host of another user", kSomeoneElse, kThirdUser, false, false},
    };
    ASSERT_EQ(chmod(scratch().c_str(), 0755), 0);  // a host of another user reaches it
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = scratch() + "/" + std::to_string(&c - cases);
        make_folder(folder, c.process);
        const std::string log = log_file_in(folder);
        write_file(log, "planted\n");
        ASSERT_EQ(chown(log.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(log.c_str(), 0666), 0);
        const std::string elsewhere = scratch() + "/elsewhere-" + std::to_string(&c - cases);
        if (c.secondName) {
            ASSERT_EQ(link(log.c_str(), elsewhere.c_str()), 0);
        }
        const int code = run_in_child([&] {
            if (c.process != 0 && setresuid(c.process, c.process, c.process) != 0) return 2;
            TavikDebugInit(folder.c_str());
            TavikDebugToggle();
            if (TavikGetDebugState() != (c.isLog ? 1 : 0)) return 3;
            TavikDebugPrint("a line");
            return 0;
        });
        EXPECT_EQ(code, 0);
        if (c.isLog) {
            EXPECT_EQ(texts_in(log), std::vector<std::string>{"a line\n"});
        } else {
            EXPECT_EQ(read_file(log), "planted\n");
        }
    }
}

// A thread that does nothing but log ends within a few lines of its
// cancellation, and leaves the log to the others.
TEST_F(SharedFolderTest, ThreadInALoopOfLinesIsCancelled) {
    const int code = run_in_child([this] {
        faults::real_time();
        start_log();
        static std::atomic<long> lines{0};
        pthread_t thread;
        auto body = [](void *) -> void * {
            for (;;) {
                TavikDebugPrint("looping");
                ++lines;
            }
        };
        if (pthread_create(&thread, nullptr, body, nullptr) != 0) return 2;
        while (lines < 100) std::this_thread::yield();
        pthread_cancel(thread);
        const long atCancel = lines;
        void *result = nullptr;
        pthread_join(thread, &result);
        if (result != PTHREAD_CANCELED) return 3;
        if (lines - atCancel > 2) return 4;
        std::thread other([] { TavikDebugPrint("another thread"); });
        other.join();
        if (!lock_is_free()) return 5;
        const auto texts = texts_in(log_path());
        return !texts.empty() && texts.back() == "another thread\n" ? 0 : 6;
    });
    EXPECT_EQ(code, 0) << "-1: the cancelled thread never ended";
}

// A cancellation already pending when a call begins acts once the call is
// done, with everything it did complete and every lock free.
TEST_F(SharedFolderTest, PendingCancellationActsAtTheEndOfEachCall) {
    struct Case {
        const char *name;
        std::function<void()> setup;  // in the child, before the thread
        void (*call)();
        std::function<int()> check;  // 0 when all is as it should be
    };
    const std::string hostLog = scratch() + "/host.log";
    auto another_line_lands = [this] {
        std::thread other([] { TavikDebugPrint("another thread"); });
        other.join();
        const auto texts = texts_in(log_file_in(scratch()));
        return lock_is_free() && !texts.empty() && texts.back() == "another thread\n" ? 0 : 10;
    };
    const Case cases[] = {
        {"a switch on", [this] { TavikDebugInit(scratch().c_str()); }, [] { TavikDebugToggle(); },
         [&] {
             if (TavikGetDebugState() != 1) return 11;
             return another_line_lands();
         }},
        {"a line", [this] { start_log(); }, [] { TavikDebugPrint("cancelled thread's line"); },
         [&] {
             if (texts_in(log_file_in(scratch())) !=
                 std::vector<std::string>{"cancelled thread's line\n"})
                 return 12;
             return another_line_lands();
         }},
        {"a tear-down with the host's buffered stream",
         [&] {
             start_log();
             SMMutexLock(mutex, -1);
             FILE *host = std::fopen(hostLog.c_str(), "w");
             static char buffer[4096];
             setvbuf(host, buffer, _IOFBF, sizeof buffer);
             std::fputs("held in the buffer\n", host);
             DebugFile = host;
             SMMutexUnLock(mutex);
         },
         [] { TavikDebugExit(); },
         [&] {
             if (read_file(hostLog) != "held in the buffer\n") return 13;
             if (TavikGetDebugState() != 0 || doubles::blocks_outstanding() != 0) return 14;
             TavikDebugInit(scratch().c_str());
             TavikDebugToggle();
             return another_line_lands();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int code = run_in_child([&] {
            c.setup();
            std::atomic<bool> go{false};
            std::atomic<bool> returned{false};
            struct Arg {
                std::atomic<bool> *go, *returned;
                void (*call)();
            } arg{&go, &returned, c.call};
            auto body = [](void *p) -> void * {
                auto *a = static_cast<Arg *>(p);
                while (!a->go->load()) {
                }
                a->call();  // the cancellation is pending on entry
                *a->returned = true;
                return nullptr;
            };
            pthread_t thread;
            if (pthread_create(&thread, nullptr, body, &arg) != 0) return 2;
            pthread_cancel(thread);
            go = true;
            void *result = nullptr;
            pthread_join(thread, &result);
            if (result != PTHREAD_CANCELED) return 3;
            if (returned) return 4;  // the call returned with the cancellation pending
            return c.check();
        });
        EXPECT_EQ(code, 0) << "-1: a lock was left held";
        std::filesystem::remove(log_file_in(scratch()));
    }
}

// A host forks while four threads print: each child writes a line of its own
// (after a failed exec, as the common pattern does) and exits.
TEST_F(SharedFolderTest, ChildrenForkedWhileOthersPrintWriteTheirLines) {
    constexpr int kChildren = 100;
    const int code = run_in_child(
        [this] {
            faults::real_time();
            start_log();
            // Threads and texts that own no heap block: a child, where the
            // printers do not exist, then loses none.
            static std::atomic<bool> stop{false};
            static const std::string kPrinted(200, 'p');
            static int ids[4] = {0, 1, 2, 3};
            pthread_t printers[4];
            for (int &id : ids) {
                auto body = [](void *arg) -> void * {
                    while (!stop)
                        TavikDebugPrint("printer %d %s", *static_cast<int *>(arg),
                                        kPrinted.c_str());
                    return nullptr;
                };
                if (pthread_create(&printers[&id - ids], nullptr, body, &id) != 0) return 2;
            }
            int hung = 0, failed = 0;
            for (int i = 0; i < kChildren; ++i) {
                const pid_t child = fork();
                if (child == 0) {
                    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a hung child goes with the test
                    char *const argv[] = {const_cast<char *>("tavik-none"), nullptr};
                    execv("/nonexistent/tavik-none", argv);
                    TavikDebugPrint("child %d: exec failed", i);
                    _exit(127);
                }
                if (child < 0) return 2;
                int status = 0;
                // A child that deadlocked never ends; one that a busy machine
                // stalls does, so the limit is far past any stall.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (waitpid(child, &status, WNOHANG) == 0) {
                    if (std::chrono::steady_clock::now() > limit) {
                        kill(child, SIGKILL);
                        waitpid(child, &status, 0);
                        ++hung;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                if (hung != 0) break;
                failed += !WIFEXITED(status) || WEXITSTATUS(status) != 127;
            }
            stop = true;
            for (pthread_t printer : printers) pthread_join(printer, nullptr);
            if (hung != 0) return 3;
            if (failed != 0) return 4;
            // Every line whole; each child's once. On a busy machine the
            // printers may pass the threshold meanwhile: the log rotates, and
            // the lines lie in its generations too.
            std::set<std::string> children;
            const std::string printed = kPrinted + "\n";
            std::string bytes;
            for (int i = kGenerations; i >= 1; --i) bytes += read_file(generation(i));
            bytes += read_file(log_path());
            for (const auto &line : split_lines(bytes)) {
                if (!starts_with_prefix(line)) return 5;
                const std::string text = line_text(line);
                if (text.rfind("child ", 0) == 0) {
                    if (!children.insert(text).second) return 6;
                } else if (text.rfind("printer ", 0) != 0 ||
                           text.compare(10, std::string::npos, printed) != 0) {
                    return 7;
                }
            }
            return children.size() == kChildren ? 0 : 8;
        },
        60);
    EXPECT_EQ(code, 0) << "3: a child hung in its line";
}
