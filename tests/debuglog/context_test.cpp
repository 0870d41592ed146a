// Set-up, switching and tear-down of the debug-log context, and its two
// state queries.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log_fixture.h"

using namespace tavik_test;

namespace {

// The exported data as the library holds it before any test has run.
struct AtLoad {
    char *bigBuf;
    FILE *debugFile;
    void *mutexHandle;
    int32_t enabled;
    int32_t state;
};
const AtLoad g_atLoad{BigBuf, DebugFile, mutex, DebugEnabled, TavikGetDebugState()};

constexpr std::size_t kPropertiesText = TAVIK_PROPERTIES_AREA_BYTES - 2;  // 9,214

std::string directory_area() {
    return area_text(TAVIK_DIRECTORY_AREA_OFFSET, TAVIK_DIRECTORY_AREA_BYTES);
}
std::string path_area() {
    return area_text(TAVIK_PATH_AREA_OFFSET, TAVIK_PATH_AREA_BYTES);
}
std::string properties_area() {
    return area_text(TAVIK_PROPERTIES_AREA_OFFSET, TAVIK_PROPERTIES_AREA_BYTES);
}

// Makes a real folder below base whose path has exactly length characters.
std::string make_folder_of_length(const std::string &base, std::size_t length) {
    std::string folder = base;
    while (folder.size() < length) {
        const std::size_t room = length - folder.size() - 1;
        const std::size_t part = room > 200 ? std::min<std::size_t>(200, room - 2) : room;
        folder += "/" + std::string(part, 'd');
    }
    std::filesystem::create_directories(folder);
    return folder;
}

bool any_log_file_below(const std::string &folder) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename() == kLogFileName) return true;
    return false;
}

bool all_opens_close_on_exec() {
    for (const auto &open : faults::opens())
        if (open.mode.find('e') == std::string::npos) return false;
    return true;
}

}  // namespace

TEST(DebugContextAtLoad, ExportedDataIsZeroAndTheLogOff) {
    EXPECT_EQ(g_atLoad.bigBuf, nullptr);
    EXPECT_EQ(g_atLoad.debugFile, nullptr);
    EXPECT_EQ(g_atLoad.mutexHandle, nullptr);
    EXPECT_EQ(g_atLoad.enabled, 0);
    EXPECT_EQ(g_atLoad.state, 0);
}

TEST_F(LibraryTest, SetUpLaysOutDirectoryAndPathAreas) {
    struct Case {
        const char *name;
        const char *directory;                // as the host passes it
        std::optional<std::string> platform;  // what GetLoggingPath writes
        const char *expectedDirectory;
        const char *expectedPath;
    };
    const Case cases[] = {
        {"slash appended", "/var/log/store", "/unused", "/var/log/store/",
         "/var/log/store//zalmsnmp.log"},
        {"ends in slash", "/var/log/store/", "/unused", "/var/log/store/",
         "/var/log/store//zalmsnmp.log"},
        {"ends in backslash", "C:\\logs\\", "/unused", "C:\\logs\\", "C:\\logs\\/zalmsnmp.log"},
        {"one character", "x", "/unused", "x/", "x//zalmsnmp.log"},
        {"platform directory as written", "", "/var/log", "/var/log", "/var/log/zalmsnmp.log"},
        {"platform directory with slash", "", "/var/log/", "/var/log/", "/var/log//zalmsnmp.log"},
        {"platform writes nothing", "", std::nullopt, "", "/zalmsnmp.log"},
        {"platform writes the empty text", "", "", "", "/zalmsnmp.log"},
        {"null means the empty text", nullptr, "/var/log", "/var/log", "/var/log/zalmsnmp.log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doubles::reset();
        doubles::set_logging_path(c.platform);
        TavikDebugInit(c.directory);
        ASSERT_NE(BigBuf, nullptr);
        // The doubles fill new blocks with 0xA5: every other byte must be zero.
        EXPECT_EQ(first_difference(context_bytes(),
                                   context_image(c.expectedPath, c.expectedDirectory, "")),
                  "");
        const bool fromPlatform = c.directory == nullptr || c.directory[0] == '\0';
        EXPECT_EQ(doubles::logging_path_capacities(),
                  fromPlatform ? std::vector<int32_t>{512} : std::vector<int32_t>{});
        EXPECT_EQ(doubles::alloc_sizes(), std::vector<uint32_t>{TAVIK_CONTEXT_BYTES});
        EXPECT_EQ(TavikGetDebugState(), 0);
        TavikDebugExit();
    }
}

TEST_F(LibraryTest, DebugLogPathCopiesTheDirectoryWithItsTerminator) {
    TavikDebugInit("/var/log/store");
    char buffer[512];
    std::memset(buffer, 'X', sizeof buffer);
    int32_t length = -5;
    EXPECT_EQ(TavikGetDebugLogPath(buffer, &length), 0);
    EXPECT_EQ(length, 16);
    EXPECT_STREQ(buffer, "/var/log/store/");
    EXPECT_EQ(buffer[16], 'X');  // nothing past the terminator
}

TEST_F(LibraryTest, DebugLogPathSkipsANullPointer) {
    TavikDebugInit("/var/log/store");
    char buffer[512] = "";
    EXPECT_EQ(TavikGetDebugLogPath(buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "/var/log/store/");
    int32_t length = -5;
    EXPECT_EQ(TavikGetDebugLogPath(nullptr, &length), 0);
    EXPECT_EQ(length, 16);
}

// A log directory text of at most 498 characters (separator included) fits
// the path area with "/zalmsnmp.log" and the terminator; a longer one leaves
// the areas empty and the log off, and is never opened at a shortened path.
TEST_F(LibraryTest, LongLogDirectoryFitsUpTo498Characters) {
    struct Case {
        const char *name;
        bool fromHost;
        std::size_t folderLength;  // of the real folder, without a final slash
        bool hostAddsSlash;        // the host's text ends in one
        bool fits;
    };
    const Case cases[] = {
        {"host, 497 + appended slash", true, 497, false, true},
        {"host, 497 + own slash", true, 497, true, true},
        {"host, 498 + appended slash", true, 498, false, false},
        {"host, 498 + own slash", true, 498, true, false},
        {"platform, 498", false, 498, false, true},
        {"platform, 499", false, 499, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doubles::reset();
        faults::reset();
        const std::string base = scratch() + "/" + c.name;
        const std::string folder = make_folder_of_length(base, c.folderLength);
        const std::string text = folder + (c.fromHost ? "/" : "");
        if (c.fromHost) {
            TavikDebugInit(c.hostAddsSlash ? text.c_str() : folder.c_str());
        } else {
            doubles::set_logging_path(folder);
            TavikDebugInit("");
        }
        ASSERT_NE(BigBuf, nullptr);
        TavikDebugToggle();
        if (c.fits) {
            const std::string path = text + "/zalmsnmp.log";
            EXPECT_EQ(first_difference(context_bytes(), context_image(path, text, "")), "");
            EXPECT_EQ(path.size(), TAVIK_PATH_AREA_BYTES - 1u);
            EXPECT_EQ(TavikGetDebugState(), 1);
            EXPECT_TRUE(file_exists(path));
        } else {
            EXPECT_EQ(first_difference(context_bytes(), context_image("", "", "")), "");
            EXPECT_EQ(TavikGetDebugState(), 0);
            EXPECT_EQ(faults::opens().size(), 1u);  // the properties file only
            EXPECT_FALSE(any_log_file_below(base));
        }
        TavikDebugExit();
    }
}

TEST_F(LibraryTest, OverlongOrUnterminatedDirectoryOverflowsNothing) {
    struct Case {
        const char *name;
        std::string host;
        std::string platform;
        bool terminated;
    };
    const Case cases[] = {
        {"host text of 5,000", std::string(5000, 'h'), "", true},
        {"platform text of 511", "", "/" + std::string(510, 'p'), true},
        {"platform writes 512 unterminated", "", std::string(512, 'p'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doubles::reset();
        doubles::set_logging_path(c.platform, c.terminated);
        TavikDebugInit(c.host.c_str());
        ASSERT_NE(BigBuf, nullptr);
        EXPECT_EQ(first_difference(context_bytes(), context_image("", "", "")), "");
        char buffer[512];
        int32_t length = 0;
        TavikGetDebugLogPath(buffer, &length);
        EXPECT_EQ(length, 1);
        EXPECT_STREQ(buffer, "");
        TavikDebugToggle();
        EXPECT_EQ(TavikGetDebugState(), 0);
        TavikDebugExit();
    }
}

TEST_F(LibraryTest, PropertiesFileFillsItsAreaWithNewlineAndTerminator) {
    struct Case {
        const char *name;
        std::optional<std::string> file;
        std::string area;
        bool zeroBeyond = true;  // every byte after the terminator is zero
    };
    const std::string full = patterned(kPropertiesText);
    const std::string longer = patterned(20000);
    const Case cases[] = {
        {"no file", std::nullopt, ""},
        {"empty file", "", "\n"},
        {"short file", "a=b\nc=d", "a=b\nc=d\n"},
        {"zero byte ends the text", std::string("ab\0cd\n", 6), "ab\n", false},
        {"9,214 bytes fill the area", full, full + "\n"},
        {"9,215 bytes are cut", full + "Z", full + "\n"},
        {"20,000 bytes are cut", longer, longer.substr(0, kPropertiesText) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doubles::reset();
        faults::reset();
        const std::string file = scratch() + "/props.cfg";
        std::filesystem::remove(file);
        if (c.file) write_file(file, *c.file);
        faults::redirect_open(kPropertiesPath, file);
        TavikDebugInit("/var/log/store");
        ASSERT_NE(BigBuf, nullptr);
        EXPECT_EQ(properties_area(), c.area);
        if (c.zeroBeyond) {
            EXPECT_EQ(
                first_difference(context_bytes(), context_image("/var/log/store//zalmsnmp.log",
                                                                "/var/log/store/", c.area)),
                "");
        }
        bool opened = false;
        for (const auto &open : faults::opens()) opened |= open.path == kPropertiesPath;
        EXPECT_TRUE(opened);
        TavikDebugExit();
    }
}

// The fixed path itself, in a private mount namespace with its own /opt.
TEST_F(LibraryTest, PropertiesReadFromTheFixedPath) {
    const std::string content = "storage.mode=managed\nstorage.cache=on";
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tavik-test", "/opt", "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        std::error_code error;
        std::filesystem::create_directories("/opt/vorn/hostward/etc/hostward-storage/cfg", error);
        faults::redirect_open(kPropertiesPath, kPropertiesPath);
        write_file(kPropertiesPath, content);
        TavikDebugInit(scratch().c_str());
        if (BigBuf == nullptr) _exit(1);
        const std::string area = properties_area();
        const bool sent =
            write(channel[1], area.data(), area.size()) == static_cast<ssize_t>(area.size());
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    std::string area;
    char chunk[4096];
    ssize_t got;
    while ((got = read(channel[0], chunk, sizeof chunk)) > 0)
        area.append(chunk, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace on this machine";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(area, content + "\n");
}

// Without a live context the functions that need one make no platform call,
// and the log path is the empty text.
TEST_F(LibraryTest, WithoutLiveContextNothingHappens) {
    struct Case {
        const char *name;
        bool setUpFindsMemory;
    };
    for (const Case &c :
         {Case{"after tear-down", true}, Case{"after set-up without memory", false}}) {
        SCOPED_TRACE(c.name);
        doubles::reset();
        faults::reset();
        if (!c.setUpFindsMemory) doubles::fail_alloc_call(1);
        TavikDebugInit(scratch().c_str());
        if (c.setUpFindsMemory) {
            TavikDebugExit();
        } else {
            EXPECT_EQ(BigBuf, nullptr);
            EXPECT_EQ(doubles::mutex_ops(), std::vector<std::string>{});  // no mutex made
            EXPECT_EQ(faults::opens().size(), 0u);
        }
        doubles::reset();
        faults::reset();

        TavikDebugToggle();
        TavikDebugPrint("dropped");
        TavikDebugExit();
        char buffer[512];
        std::memset(buffer, 'X', sizeof buffer);
        int32_t length = 0;
        EXPECT_EQ(TavikGetDebugLogPath(buffer, &length), 0);
        EXPECT_EQ(length, 1);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(TavikGetDebugState(), 0);
        EXPECT_EQ(DebugFile, nullptr);
        EXPECT_EQ(doubles::mutex_ops(), std::vector<std::string>{});
        EXPECT_EQ(doubles::alloc_sizes(), std::vector<uint32_t>{});
        EXPECT_EQ(doubles::blocks_freed(), 0u);
        EXPECT_EQ(faults::opens().size(), 0u);
        EXPECT_FALSE(file_exists(log_file_in(scratch())));
    }
}

TEST_F(LibraryTest, SecondSetUpWhileLiveChangesNothing) {
    TavikDebugInit("/var/log/first");
    char *const buffer = BigBuf;
    void *const handle = mutex;
    TavikDebugInit("/var/log/second");
    EXPECT_EQ(BigBuf, buffer);
    EXPECT_EQ(mutex, handle);
    EXPECT_EQ(doubles::alloc_sizes().size(), 1u);
    EXPECT_EQ(doubles::mutex_ops(), std::vector<std::string>{"create(0)"});
    EXPECT_EQ(directory_area(), "/var/log/first/");
    EXPECT_EQ(path_area(), "/var/log/first//zalmsnmp.log");
}

TEST_F(LibraryTest, WithoutMutexTheLogStaysOff) {
    doubles::refuse_mutex(true);
    TavikDebugInit(scratch().c_str());
    ASSERT_NE(BigBuf, nullptr);
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 0);
    TavikDebugPrint("dropped");
    EXPECT_FALSE(file_exists(log_file_in(scratch())));
    TavikDebugExit();
    EXPECT_EQ(doubles::mutex_ops(), std::vector<std::string>{"create(0)"});
    EXPECT_EQ(doubles::blocks_outstanding(), 0u);  // the buffer still goes back
}

TEST_F(LibraryTest, LifecycleLocksEverySwitchAndHandsEverythingBack) {
    TavikDebugInit(scratch().c_str());
    char *const buffer = BigBuf;
    void *const handle = mutex;
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(handle, nullptr);
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("one line");
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 0);
    TavikDebugToggle();
    TavikDebugExit();

    const std::vector<std::string> expected = {"create(0)", "lock(-1)", "unlock", "lock(-1)",
                                               "unlock",    "lock(-1)", "unlock", "lock(-1)",
                                               "unlock",    "lock(-1)", "unlock", "destroy"};
    EXPECT_EQ(doubles::mutex_ops(), expected);
    EXPECT_EQ(doubles::alloc_sizes(), std::vector<uint32_t>{TAVIK_CONTEXT_BYTES});
    EXPECT_EQ(doubles::blocks_outstanding(), 0u);
    EXPECT_EQ(doubles::stray_frees(), 0u);
    EXPECT_EQ(TavikGetDebugState(), 0);
    EXPECT_EQ(DebugFile, nullptr);
    EXPECT_EQ(BigBuf, buffer);
    EXPECT_EQ(mutex, handle);
    EXPECT_EQ(DebugEnabled, 0);
}

TEST_F(LibraryTest, EverySwitchOnEmptiesTheLogFile) {
    TavikDebugInit(scratch().c_str());
    const std::string path = path_area();
    write_file(path, "stale content\n");
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    EXPECT_EQ(read_file(path), "");
    TavikDebugPrint("first session");
    TavikDebugToggle();
    EXPECT_EQ(line_text(read_file(path)), "first session\n");
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    EXPECT_EQ(read_file(path), "");
    TavikDebugPrint("second session");
    TavikDebugToggle();
    EXPECT_EQ(line_text(read_file(path)), "second session\n");
}

TEST_F(LibraryTest, SwitchOnWithoutFolderLeavesLogOffAndRetries) {
    const std::string folder = scratch() + "/later";
    TavikDebugInit(folder.c_str());
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 0);
    EXPECT_EQ(DebugFile, nullptr);
    std::filesystem::create_directory(folder);
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 1);
    EXPECT_TRUE(file_exists(log_file_in(folder)));
}

TEST_F(LibraryTest, TearDownClosesTheLogAndSetUpStartsAfresh) {
    TavikDebugInit(scratch().c_str());
    TavikDebugToggle();
    ASSERT_NE(DebugFile, nullptr);
    const int descriptor = fileno(DebugFile);
    TavikDebugPrint("before tear-down");
    TavikDebugExit();
    EXPECT_EQ(TavikGetDebugState(), 0);
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);  // closed
    EXPECT_EQ(line_text(read_file(log_file_in(scratch()))), "before tear-down\n");

    const std::string other = scratch() + "/other";
    std::filesystem::create_directory(other);
    TavikDebugInit(other.c_str());
    ASSERT_NE(BigBuf, nullptr);
    EXPECT_EQ(TavikGetDebugState(), 0);
    EXPECT_EQ(directory_area(), other + "/");
    EXPECT_EQ(doubles::alloc_sizes().size(), 2u);
    TavikDebugToggle();
    EXPECT_EQ(TavikGetDebugState(), 1);
    EXPECT_TRUE(file_exists(log_file_in(other)));
}

TEST_F(LogTest, FilesAreOpenedCloseOnExec) {
    const std::string properties = scratch() + "/props.cfg";
    write_file(properties, "k=v");
    write_file(log_file_in(scratch()) + ".1", "older");
    faults::reset();
    faults::redirect_open(kPropertiesPath, properties);
    start_log();
    EXPECT_NE(fcntl(fileno(DebugFile), F_GETFD) & FD_CLOEXEC, 0);
    seek_log(kRotateAfter + 1);
    TavikDebugPrint("after rotation");  // reopens; the rotation opens generations
    EXPECT_NE(fcntl(fileno(DebugFile), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(all_opens_close_on_exec());
    EXPECT_GE(faults::opens().size(), 5u);  // properties, switch-on, 2 generations, reopen
    EXPECT_EQ(properties_area(), "k=v\n");
}
