// The log in an operator's hands on a shared server: links put in its place,
// files that are not regular, removal, moving and emptying under a running
// log, a full disk, a file size limit, a clock past 2038, the host's umask,
// cancelled threads and a refused lock.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log_fixture.h"
#include "platform_imports.h"

using namespace tavik_test;

namespace {

constexpr uid_t kSomeoneElse = 65534;  // an unprivileged user
constexpr long long kSecond = 1'900'000'000;

std::vector<std::string> texts_in(const std::string &path) {
    std::vector<std::string> texts;
    for (const auto &line : split_lines(read_file(path))) texts.push_back(line_text(line));
    return texts;
}

bool holds_nul(const std::string &bytes) {
    return bytes.find('\0') != std::string::npos;
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool blocking(FILE *stream) {
    const int flags = fcntl(fileno(stream), F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

}  // namespace

class OperatorTest : public LogTest {
  protected:
    // The log on, at a fake time that tests move on to pass a second.
    void start_at_fake_time() {
        faults::fake_time(now_);
        start_log();
    }
    void next_second() { faults::fake_time(++now_); }

  private:
    long long now_ = kSecond;
};

TEST_F(OperatorTest, LinksAreFollowedOnlyWhenRootOrTheHostOwnsThem) {
    struct Case {
        const char *name;
        uid_t owner;
        bool targetExists;
        bool throughSecondLink;  // the link's target is root's link to the file
        bool followed;
    };
    const Case cases[] = {
        {"someone else's link", kSomeoneElse, true, false, false},
        {"someone else's dangling link", kSomeoneElse, false, false, false},
        {"root's own link", 0, true, false, true},
        {"root's link to a link of root's", 0, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = scratch() + "/" + std::to_string(&c - cases);
        const std::string target = scratch() + "/outside-" + std::to_string(&c - cases);
        std::filesystem::create_directory(folder);
        if (c.targetExists) write_file(target, "precious\n");
        const std::string log = log_file_in(folder);
        const std::string second = target + ".link";
        if (c.throughSecondLink) {
            ASSERT_EQ(symlink(target.c_str(), second.c_str()), 0);
        }
        ASSERT_EQ(symlink((c.throughSecondLink ? second : target).c_str(), log.c_str()), 0);
        ASSERT_EQ(lchown(log.c_str(), c.owner, c.owner), 0);

        TavikDebugInit(folder.c_str());
        TavikDebugToggle();
        EXPECT_EQ(TavikGetDebugState(), c.followed ? 1 : 0);
        TavikDebugPrint("a line");
        TavikDebugExit();
        if (c.followed) {
            EXPECT_EQ(texts_in(target), std::vector<std::string>{"a line\n"});
        } else if (c.targetExists) {
            EXPECT_EQ(read_file(target), "precious\n");
        } else {
            EXPECT_FALSE(file_exists(target));
        }
    }
}

// A link of root's, which a switch-on follows, put at the log path before the
// rotation (its move fails, so the link is still there at the reopen), or
// between the rotation's moves and its reopen.
TEST_F(OperatorTest, ReopenAfterRotationNeverFollowsALink) {
    struct Case {
        const char *name;
        bool beforeTheMoves;
    };
    const Case cases[] = {{"before a failed move", true}, {"after the moves", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TavikDebugExit();
        std::filesystem::remove(log_file_in(scratch()));
        std::filesystem::remove(log_file_in(scratch()) + ".1");
        start_at_fake_time();
        TavikDebugPrint("first log");
        const std::string target = scratch() + "/outside";
        write_file(target, "precious\n");
        const auto put_link = [&] { ASSERT_EQ(symlink(target.c_str(), log_path().c_str()), 0); };
        seek_log(kRotateAfter + 1);
        if (c.beforeTheMoves) {
            ASSERT_EQ(rename(log_path().c_str(), (scratch() + "/moved").c_str()), 0);
            put_link();
            faults::fail_rename(log_path(), 1);
        } else {
            // The rotation's look at the log comes just before its move; the
            // open after that is the reopen.
            faults::before_open(log_path(), [&] { faults::before_open(log_path(), put_link); });
        }
        TavikDebugPrint("after the rotation");
        EXPECT_EQ(read_file(target), "precious\n");
        EXPECT_EQ(TavikGetDebugState(), 0);
        if (!c.beforeTheMoves) {
            EXPECT_EQ(texts_in(generation(1)), std::vector<std::string>{"first log\n"});
        }
    }
}

TEST_F(OperatorTest, OnlyARegularFileIsALog) {
    TavikDebugInit(scratch().c_str());
    const std::string log = log_file_in(scratch());
    struct Case {
        const char *name;
        std::function<void()> make;
    };
    int reader = -1;
    const Case cases[] = {
        {"a directory", [&] { std::filesystem::create_directory(log); }},
        {"a pipe with a reader",
         [&] {
             ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
             reader = faults::untouched_open(log.c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         }},
        {"a socket",
         [&] {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", log.c_str());
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             close(s);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(log);
        c.make();
        const int code = run_in_child([] {
            TavikDebugToggle();
            if (TavikGetDebugState() != 0) return 1;
            TavikDebugPrint("dropped");
            return 0;
        });
        EXPECT_EQ(code, 0);
        if (reader >= 0) {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "a line reached the pipe";
            close(reader);
            reader = -1;
        }
    }
}

TEST_F(OperatorTest, PipeSwappedInForARemovedLogNeverStopsALine) {
    start_at_fake_time();
    TavikDebugPrint("before");
    ASSERT_EQ(unlink(log_path().c_str()), 0);
    ASSERT_EQ(mkfifo(log_path().c_str(), 0600), 0);
    // A reader that leaves (SIGPIPE) and one that never reads (a full pipe).
    const int reader = faults::untouched_open(log_path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int code = run_in_child([this] {
        signal(SIGPIPE, SIG_DFL);
        for (int i = 0; i < 3000; ++i) {
            if (i % 1000 == 0) next_second();
            TavikDebugPrint("line %d of %s", i, std::string(100, 'x').c_str());
        }
        return TavikGetDebugState() == 1 ? 0 : 1;
    });
    close(reader);
    EXPECT_EQ(code, 0) << "-1: a line waited on the pipe; -3: a signal ended the host";
}

TEST_F(OperatorTest, RemovedOrMovedLogIsMadeAgainWithinASecond) {
    const std::string moved = scratch() + "/moved.log";
    struct Case {
        const char *name;
        std::function<void(const std::string &)> act;
    };
    const Case cases[] = {
        {"rm", [](const std::string &log) { ASSERT_EQ(unlink(log.c_str()), 0); }},
        {"mv", [&](const std::string &log) { ASSERT_EQ(rename(log.c_str(), moved.c_str()), 0); }},
    };
    start_at_fake_time();
    const int descriptors = open_descriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TavikDebugPrint("before");
        c.act(log_path());
        TavikDebugPrint("same second");
        next_second();
        TavikDebugPrint("next second");
        EXPECT_EQ(texts_in(log_path()), std::vector<std::string>{"next second\n"});
        EXPECT_EQ(open_descriptors(), descriptors) << "the old file stays open";
        TavikDebugPrint("after");
        EXPECT_EQ(texts_in(log_path()), (std::vector<std::string>{"next second\n", "after\n"}));
    }
    EXPECT_EQ(texts_in(moved),
              (std::vector<std::string>{"next second\n", "after\n", "before\n", "same second\n"}));
}

TEST_F(OperatorTest, EmptiedLogHasNoHoleAndIsNotRotatedForItsOldSize) {
    start_at_fake_time();
    // A log grown near the threshold by lines of its own.
    ASSERT_EQ(ftruncate(fileno(DebugFile), kRotateAfter - 40), 0);
    next_second();
    TavikDebugPrint("near the threshold");
    ASSERT_GT(ftello(DebugFile), kRotateAfter - 40);
    ASSERT_EQ(truncate(log_path().c_str(), 0), 0);  // : > zalmsnmp.log
    TavikDebugPrint("same second, past the old threshold");
    TavikDebugPrint("and one more");
    next_second();
    TavikDebugPrint("next second");
    const std::string bytes = read_file(log_path());
    EXPECT_FALSE(holds_nul(bytes));
    EXPECT_EQ(texts_in(log_path()),
              (std::vector<std::string>{"same second, past the old threshold\n", "and one more\n",
                                        "next second\n"}));
    EXPECT_FALSE(file_exists(generation(1)));
    EXPECT_EQ(ftello(DebugFile), static_cast<off_t>(bytes.size()));
}

TEST_F(OperatorTest, LineCutShortByTheFileSizeLimitIsTakenBack) {
    start_log();
    TavikDebugPrint("whole");
    const off_t whole = file_size(log_path());
    const int code = run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        // Lowered while the log is open: this line passes it part way.
        const rlimit limit{static_cast<rlim_t>(whole + 10), RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        TavikDebugPrint("cut short %s", std::string(50, 'x').c_str());
        if (file_size(log_path()) != whole) return 1;
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &none);
        TavikDebugPrint("next");
        return texts_in(log_path()) == std::vector<std::string>{"whole\n", "next\n"} ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(OperatorTest, FullDiskTearsNoLine) {
    const std::string disk = scratch() + "/disk";
    std::filesystem::create_directory(disk);
    const int code = run_in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) ||
            mount("tavik-full", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            return 77;
        const std::string filler = disk + "/filler";
        TavikDebugInit(disk.c_str());
        TavikDebugToggle();
        if (TavikGetDebugState() != 1) return 1;
        // The disk fills up under lines of 150 bytes: some will not fit.
        for (int i = 0; i < 600; ++i)
            TavikDebugPrint("line %03d %s", i, std::string(110, 'x').c_str());
        const std::string log = log_file_in(disk);
        const std::string bytes = read_file(log);
        if (bytes.empty() || bytes.back() != '\n') return 2;
        for (const auto &line : split_lines(bytes))
            if (line_text(line).size() != 120) return 3;
        // Space comes back: the next line starts a line of its own.
        ::truncate(log.c_str(), 0);
        TavikDebugPrint("space again");
        return texts_in(log) == std::vector<std::string>{"space again\n"} ? 0 : 4;
    });
    if (code == 77) GTEST_SKIP() << "no private mount of a small file system on this machine";
    EXPECT_EQ(code, 0);
}

TEST_F(OperatorTest, FileSizeLimitIsTheThreshold) {
    const int code = run_in_child([this] {
        constexpr rlim_t kLimit = 8192;
        const rlimit limit{kLimit, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;  // SIGXFSZ stays fatal
        TavikDebugInit(scratch().c_str());
        TavikDebugToggle();
        const std::string path = log_file_in(scratch());
        for (int i = 0; i < 800; ++i)
            TavikDebugPrint("line %03d %s", i, std::string(90, 'y').c_str());
        TavikDebugPrint("%s", std::string(kLimit, 'z').c_str());  // fits no file: dropped
        TavikDebugPrint("newest");
        if (TavikGetDebugState() != 1) return 3;
        for (int g = 0; g <= kGenerations; ++g) {
            const std::string file = g == 0 ? path : path + "." + std::to_string(g);
            if (file_size(file) > static_cast<off_t>(kLimit)) return 4;
        }
        const auto texts = texts_in(path);
        if (texts.empty() || texts.back() != "newest\n") return 5;
        return file_exists(path + ".8") ? 0 : 6;  // it did rotate, many times
    });
    EXPECT_EQ(code, 0) << "-3: SIGXFSZ ended the host";
}

TEST_F(OperatorTest, FailedRotationAtTheFileSizeLimitBeginsTheLogAgainAndSaysWhy) {
    const int code = run_in_child([this] {
        constexpr rlim_t kLimit = 4096;
        const rlimit limit{kLimit, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        TavikDebugInit(scratch().c_str());
        TavikDebugToggle();
        const std::string path = log_file_in(scratch());
        faults::fail_rename(path);  // the log cannot be moved away
        for (int i = 0; i < 60; ++i)
            TavikDebugPrint("line %02d %s", i, std::string(90, 'y').c_str());
        if (file_size(path) > static_cast<off_t>(kLimit)) return 3;
        const auto texts = texts_in(path);
        if (texts.empty() || texts.back() != "line 59 " + std::string(90, 'y') + "\n") return 4;
        return texts.front().rfind(
                   "log begun again after a failed rotation at the file size "
                   "limit (Invalid cross-device link): ",
                   0) == 0
                   ? 0
                   : 5;
    });
    EXPECT_EQ(code, 0) << "-3: SIGXFSZ ended the host";
}

TEST_F(OperatorTest, PrefixShowsTheDateBeyond2038AndNeverANulByte) {
    const char *former = std::getenv("TZ");
    const std::string saved = former != nullptr ? former : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    struct Case {
        long long when;
        const char *calendar;
    };
    const Case cases[] = {
        {2'147'483'647, "01-19 03:14:07"},  // the last second of a 32-bit clock
        {2'215'930'029, "03-21 08:07:09"},  // 2040
        {-1, "12-31 23:59:59"},             // what a failing 32-bit clock gives
    };
    start_log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        faults::fake_time(c.when);
        TavikDebugPrint("when");
    }
    const auto lines = split_lines(read_file(log_path()));
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].when);
        EXPECT_FALSE(holds_nul(lines[i]));
        ASSERT_TRUE(starts_with_prefix(lines[i]));
        EXPECT_EQ(lines[i].substr(13, 14), cases[i].calendar);
    }
    if (former != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(OperatorTest, FilesAreNeverWritableByOthersWhateverTheUmask) {
    const mode_t before = umask(0);
    start_log();
    EXPECT_EQ(mode_of(log_path()), 0644u);
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("rotates");
    EXPECT_EQ(mode_of(log_path()), 0644u);
    // A file that exists keeps its mode.
    ASSERT_EQ(chmod(log_path().c_str(), 0600), 0);
    EXPECT_EQ(restart_log(), 1);
    EXPECT_EQ(mode_of(log_path()), 0600u);
    umask(077);
    std::filesystem::remove(log_path());
    EXPECT_EQ(restart_log(), 1);
    EXPECT_EQ(mode_of(log_path()), 0600u);  // 0644 less the umask
    umask(before);
}

TEST_F(OperatorTest, ThreadCancelledInsideACallLeavesNoLockHeld) {
    struct Case {
        const char *name;
        void (*call)();
    };
    const Case cases[] = {
        {"a line", [] { TavikDebugPrint("cancelled thread's line"); }},
        {"a switch", [] { TavikDebugToggle(); }},
        {"a rotation",
         [] {
             fseeko(DebugFile, kRotateAfter + 1, SEEK_SET);
             TavikDebugPrint("cancelled thread's rotation");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int code = run_in_child([&] {
            TavikDebugInit(scratch().c_str());
            TavikDebugToggle();
            std::atomic<bool> go{false};
            pthread_t thread;
            auto body = [](void *arg) -> void * {
                auto *self = static_cast<std::pair<std::atomic<bool> *, void (*)()> *>(arg);
                while (!self->first->load()) {
                }
                self->second();  // the cancellation is pending on entry
                pthread_testcancel();
                return nullptr;
            };
            std::pair<std::atomic<bool> *, void (*)()> arg{&go, c.call};
            if (pthread_create(&thread, nullptr, body, &arg) != 0) return 2;
            pthread_cancel(thread);
            go = true;
            void *result = nullptr;
            pthread_join(thread, &result);
            if (result != PTHREAD_CANCELED) return 3;
            // Another thread's calls go through.
            std::thread other([] {
                if (TavikGetDebugState() == 0) TavikDebugToggle();
                TavikDebugPrint("another thread");
            });
            other.join();
            if (!lock_is_free()) return 4;
            const auto texts = texts_in(log_file_in(scratch()));
            return !texts.empty() && texts.back() == "another thread\n" ? 0 : 5;
        });
        EXPECT_EQ(code, 0) << "-1: a lock was left held";
        std::filesystem::remove(log_file_in(scratch()));
    }
}

TEST_F(OperatorTest, RefusedLockInSwitchOrTearDownChangesNothing) {
    start_log();
    FILE *stream = DebugFile;
    const std::size_t before = doubles::mutex_ops().size();
    doubles::fail_locks(1);
    TavikDebugToggle();
    EXPECT_EQ(DebugFile, stream);
    doubles::fail_locks(1);
    TavikDebugExit();
    EXPECT_EQ(DebugFile, stream);
    EXPECT_EQ(doubles::blocks_outstanding(), 1u);  // the context buffer stays
    const auto ops = doubles::mutex_ops();
    EXPECT_EQ(
        std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()),
        (std::vector<std::string>{"lock(-1)", "lock(-1)"}));
    TavikDebugPrint("still on");
    EXPECT_EQ(texts_in(log_path()), std::vector<std::string>{"still on\n"});
}

// The stream's state that the rest of the library builds on.
TEST_F(OperatorTest, LogStreamIsUnbufferedBlockingAndKnowsItsPosition) {
    start_log();
    TavikDebugPrint("a line");
    EXPECT_TRUE(blocking(DebugFile));
    EXPECT_LE(__fbufsize(DebugFile), 1u) << "the stream was left buffered";
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("rotates");
    EXPECT_TRUE(blocking(DebugFile));
    EXPECT_LE(__fbufsize(DebugFile), 1u);
    EXPECT_EQ(ftello(DebugFile), file_size(log_path()));
}

TEST_F(OperatorTest, ReopenAfterAFailedMoveKnowsTheFilesSize) {
    start_log();
    TavikDebugPrint("kept");
    seek_log(kRotateAfter + 1);
    faults::fail_rename(log_path(), 1);
    TavikDebugPrint("appended");
    EXPECT_FALSE(file_exists(generation(1)));
    EXPECT_EQ(ftello(DebugFile), file_size(log_path()));
    EXPECT_EQ(texts_in(log_path()), (std::vector<std::string>{"kept\n", "appended\n"}));
}

TEST_F(OperatorTest, RefusedStreamMemoryLeavesNoDescriptorOpen) {
    const std::size_t streamBytes = stream_block_bytes();
    TavikDebugInit(scratch().c_str());
    const int descriptors = open_descriptors();
    faults::fail_malloc(streamBytes);
    TavikDebugToggle();
    EXPECT_FALSE(faults::malloc_fault_pending());
    EXPECT_EQ(TavikGetDebugState(), 0);
    EXPECT_EQ(open_descriptors(), descriptors);
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 1);
}

TEST_F(OperatorTest, RemovedLogBeforeARotationIsAMoveNotAFailure) {
    start_at_fake_time();
    // A line in this second first: the next one runs no once-a-second look,
    // which would make the file again before the rotation sees it missing.
    TavikDebugPrint("before");
    seek_log(kRotateAfter + 1);
    ASSERT_EQ(unlink(log_path().c_str()), 0);
    TavikDebugPrint("first after");
    EXPECT_FALSE(file_exists(generation(1)));
    // The normal threshold holds: the next rotation comes past it, not twice it.
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("rotates again");
    EXPECT_EQ(texts_in(generation(1)), std::vector<std::string>{"first after\n"});
}

TEST_F(OperatorTest, StreamsOfTheHostAreWrittenWhole) {
    start_log();
    SMMutexLock(mutex, -1);
    FILE *own = DebugFile;
    const std::string path = scratch() + "/host.log";
    FILE *host = std::fopen(path.c_str(), "w");
    ASSERT_NE(host, nullptr);
    DebugFile = host;
    SMMutexUnLock(mutex);

    TavikDebugPrint("into the host's stream");
    EXPECT_EQ(texts_in(path), std::vector<std::string>{"into the host's stream\n"});
    // Buffered again by the host: the line still reaches the file at once.
    static char buffer[4096];
    setvbuf(host, buffer, _IOFBF, sizeof buffer);
    TavikDebugPrint("after setvbuf");
    EXPECT_EQ(texts_in(path),
              (std::vector<std::string>{"into the host's stream\n", "after setvbuf\n"}));

    SMMutexLock(mutex, -1);
    DebugFile = own;
    SMMutexUnLock(mutex);
    std::fclose(host);
}

TEST_F(OperatorTest, RotatedStreamIsHandedOnUnlocked) {
    start_log();
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("rotates here");
    const int code = run_in_child([] {
        for (int i = 0; i < 2; ++i) {
            std::thread other([] { TavikDebugPrint("from another thread"); });
            other.join();
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << "-1: the new stream's lock was left held";
}

TEST_F(OperatorTest, PropertiesReadWholeFromAPipeOrInShortReads) {
    const std::string props = scratch() + "/props.cfg";
    const std::string content = patterned(5000);
    write_file(props, content);
    faults::redirect_open(kPropertiesPath, props);
    faults::short_reads(7);
    const int descriptors = open_descriptors();
    TavikDebugInit(scratch().c_str());
    EXPECT_EQ(area_text(TAVIK_PROPERTIES_AREA_OFFSET, TAVIK_PROPERTIES_AREA_BYTES), content + "\n");
    EXPECT_EQ(open_descriptors(), descriptors);
    TavikDebugExit();
    faults::short_reads(0);

    // A pipe whose writer stays, idle: nothing comes, and nothing waits.
    const std::string pipe = scratch() + "/props.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    faults::redirect_open(kPropertiesPath, pipe);
    const int reader = faults::untouched_open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = faults::untouched_open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const int code = run_in_child([this] {
        TavikDebugInit(scratch().c_str());
        return area_text(TAVIK_PROPERTIES_AREA_OFFSET, TAVIK_PROPERTIES_AREA_BYTES) == "\n" ? 0 : 1;
    });
    close(writer);
    close(reader);
    EXPECT_EQ(code, 0) << "-1: set-up waited for the idle writer";
}

TEST_F(OperatorTest, LineInPiecesGetsTheFormatsLineFeedOnly) {
    start_log();
    const std::string text = patterned(5000);
    doubles::fail_alloc_call(1);  // the long line's block
    TavikDebugPrint("%s\n", text.c_str());
    EXPECT_EQ(texts_in(log_path()), std::vector<std::string>{text + "\n"});
}

TEST_F(LibraryTest, QueryReportWhileTheLogIsOffTakesNoLock) {
    TavikDebugInit(scratch().c_str());
    const std::size_t before = doubles::mutex_ops().size();
    doubles::set_answer(std::string(kLeftOutCombined, 'a'));
    int32_t status = -1;
    char *envelope = DataStoreReady(&status);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(std::string(envelope), "<ROOT></ROOT>");
    freeMem(envelope);
    EXPECT_EQ(doubles::mutex_ops().size(), before);
}

// The file size limit's boundaries, with SIGXFSZ at its default: a line that
// would pass the limit rotates first and arrives whole, one that ends at it
// stays, and one larger than the limit is dropped without a write.
TEST_F(OperatorTest, FileSizeLimitBoundaries) {
    struct Case {
        const char *name;
        rlim_t limit;
        bool firstLine;                       // "first" written before the line
        long past;                            // where the line would end against the limit
        bool pieces;                          // its block refused: written in pieces
        bool renameFails;                     // the rotation cannot move the log away
        std::vector<std::string> log, first;  // texts in the log and its generation 1
    };
    constexpr rlim_t kLimit = 4096;
    const std::vector<std::string> justFirst{"first\n"};
    const std::vector<Case> cases = {
        {"ends at the limit", kLimit, true, 0, false, false, {"first\n", "*"}, {}},
        {"ends one byte past it", kLimit, true, 1, false, false, {"*"}, justFirst},
        {"in pieces, ends at the limit", kLimit, true, 0, true, false, {"first\n", "*"}, {}},
        {"in pieces, ends one byte past it", kLimit, true, 1, true, false, {"*"}, justFirst},
        // The notice of the content dropped does not fit beside the line.
        {"a failed rotation with room for the line only", kLimit, true, 1, false, true, {"*"}, {}},
        {"a limit smaller than one line on an empty log", 20, false, 0, false, false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = scratch() + "/" + std::to_string(&c - cases.data());
        std::filesystem::create_directory(folder);
        const std::string log = log_file_in(folder);
        const std::size_t firstBytes = c.firstLine ? kPrefixLength + 6 : 0;
        // A line of 34 + text + 1 bytes ending c.past bytes after the limit.
        const std::size_t textLength =
            c.limit > 100 ? c.limit - firstBytes - kPrefixLength - 1 + c.past : 40;
        const std::string text(textLength, 't');
        const int code = run_in_child([&] {
            const rlimit limit{c.limit, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;  // SIGXFSZ stays fatal
            TavikDebugInit(folder.c_str());
            TavikDebugToggle();
            if (c.firstLine) TavikDebugPrint("first");
            if (c.renameFails) faults::fail_rename(log);
            if (c.pieces) doubles::fail_alloc_call(1);
            TavikDebugPrint("%s", text.c_str());
            return TavikGetDebugState() == 1 ? 0 : 4;
        });
        EXPECT_EQ(code, 0) << "-3: SIGXFSZ ended the host";
        std::vector<std::string> expected;
        for (const std::string &t : c.log) expected.push_back(t == "*" ? text + "\n" : t);
        EXPECT_EQ(texts_in(log), expected);
        EXPECT_EQ(texts_in(log + ".1"), c.first);
        EXPECT_LE(file_size(log), static_cast<off_t>(c.limit));
    }
}

// logrotate's "create": the log moved away and a new file made at its name.
TEST_F(OperatorTest, NewFileMadeAtTheMovedLogsNameTakesTheNextLinesAfterItsContent) {
    start_at_fake_time();
    TavikDebugPrint("before");
    const std::string moved = scratch() + "/zalmsnmp.log.rotated";
    ASSERT_EQ(rename(log_path().c_str(), moved.c_str()), 0);
    write_file(log_path(), "made by the operator\n");
    next_second();
    TavikDebugPrint("after");
    const std::string bytes = read_file(log_path());
    ASSERT_EQ(bytes.rfind("made by the operator\n", 0), 0u) << bytes;
    EXPECT_EQ(texts_in(moved), std::vector<std::string>{"before\n"});
    const auto lines = split_lines(bytes.substr(sizeof "made by the operator\n" - 1));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(line_text(lines[0]), "after\n");
}

// Emptied in place, then in the same second a line cut short by a limit
// lowered meanwhile: the take-back cuts the file to its real size.
TEST_F(OperatorTest, TakeBackAfterTheLogWasEmptiedLeavesNoHole) {
    start_at_fake_time();
    const int code = run_in_child([this] {
        signal(SIGXFSZ, SIG_IGN);
        TavikDebugPrint("one");
        TavikDebugPrint("two");
        if (::truncate(log_path().c_str(), 0) != 0) return 2;
        const rlimit limit{10, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        TavikDebugPrint("cut short %s", std::string(50, 'x').c_str());
        const std::string bytes = read_file(log_path());
        if (holds_nul(bytes)) return 3;
        if (ftello(DebugFile) != file_size(log_path())) return 4;
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &none);
        TavikDebugPrint("next");
        if (holds_nul(read_file(log_path()))) return 5;
        return texts_in(log_path()) == std::vector<std::string>{"next\n"} ? 0 : 6;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(OperatorTest, ClockAtZeroReadsAsTheEpoch) {
    const int code = run_in_child([this] {
        setenv("TZ", "UTC0", 1);
        tzset();
        faults::fake_time(0);
        start_log();
        TavikDebugPrint("at the epoch");
        const std::string bytes = read_file(log_path());
        if (holds_nul(bytes)) return 1;
        if (!starts_with_prefix(bytes)) return 2;
        return bytes.substr(13, 14) == "01-01 00:00:00" ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
}

// While the first line after a rotation is written, the new stream is locked
// against any other thread's use of it.
TEST_F(OperatorTest, FirstLineAfterARotationHoldsTheNewStreamsLock) {
    start_log();
    TavikDebugPrint("old log");
    seek_log(kRotateAfter + 1);
    int tried = 1;
    FILE *written = nullptr;
    faults::before_fwrite([&](FILE *stream) {
        written = stream;
        std::thread other([&] {
            tried = ftrylockfile(stream);
            if (tried == 0) funlockfile(stream);
        });
        other.join();
    });
    TavikDebugPrint("first after the rotation");
    ASSERT_NE(written, nullptr) << "no line was written through fwrite_unlocked";
    EXPECT_EQ(written, DebugFile);
    EXPECT_NE(tried, 0) << "another thread could lock the stream in the middle of a line";
    EXPECT_EQ(texts_in(log_path()), std::vector<std::string>{"first after the rotation\n"});
}
