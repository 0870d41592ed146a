// Standard output of `log` in blocks: every write whole records, all of them
// in order, through a descriptor left non-blocking; a failed write is kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/output.h"

namespace tavikctl {
namespace {

// Records of many sizes, one longer than a block, made in place and appended.
std::string write_records(Output &out) {
    std::string all;
    for (int i = 0; i < 3000; ++i) {
        const std::string text(i == 1500 ? Output::kBlock + 777 : static_cast<std::size_t>(i % 301),
                               static_cast<char>('a' + i % 26));
        if (i % 3 == 0) {
            out.append_line(text);
        } else if (i % 3 == 1) {
            out.append(text + "\n");
        } else {
            out.buffer() += text + "\n";
            out.end_record();
        }
        all += text + "\n";
    }
    out.append(all.substr(0, all.size() / 2 + 1) + "\n");  // many records at once
    all += all.substr(0, all.size() / 2 + 1) + "\n";
    EXPECT_TRUE(out.flush());
    return all;
}

TEST(Output, EachWriteIsWholeRecords) {
    // A packet socket keeps the bounds of each write(2).
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    int size = 4 << 20;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);  // waits for room itself
    std::vector<std::string> writes;
    std::thread reader([&] {
        std::string packet(8 << 20, '\0');
        for (ssize_t n; (n = recv(ends[1], packet.data(), packet.size(), 0)) > 0;)
            writes.emplace_back(packet.data(), static_cast<std::size_t>(n));
    });
    std::string expected;
    {
        Output out(ends[0]);
        expected = write_records(out);
    }
    shutdown(ends[0], SHUT_WR);
    reader.join();
    close(ends[0]);
    close(ends[1]);
    std::string got;
    for (const std::string &w : writes) {
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.back(), '\n');
        got += w;
    }
    EXPECT_EQ(got, expected);
    EXPECT_LT(writes.size(), expected.size() / 1000);  // blocks, not lines
}

TEST(Output, PipeTakesEveryRecordInOrder) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
        char part[1000];  // a slow reader: the writer meets a full pipe
        for (ssize_t n; (n = read(ends[0], part, sizeof part)) > 0;)
            got.append(part, static_cast<std::size_t>(n));
    });
    std::string expected;
    {
        Output out(ends[1]);
        EXPECT_LE(out.block(), Output::kBlock);
        expected = write_records(out);
    }
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(got, expected);
}

// A full pipe on a non-blocking descriptor is waited on, not an error: the
// pipe is filled first and read only once the writer sleeps in its wait.
TEST(Output, FullPipeIsWaitedOn) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    Output out(ends[1]);  // widens the pipe: filled after
    std::size_t filled = 0;
    const std::string junk(4096, 'j');
    for (ssize_t n; (n = write(ends[1], junk.data(), junk.size())) > 0;)
        filled += static_cast<std::size_t>(n);
    ASSERT_EQ(errno, EAGAIN);
    std::atomic<pid_t> writer{0};
    std::atomic<bool> done{false}, written{false};
    std::thread thread([&] {
        writer = static_cast<pid_t>(syscall(SYS_gettid));
        out.append_line("after the full pipe");
        written = out.flush();
        done = true;
    });
    const auto sleeping = [&] {
        if (writer == 0) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(writer.load()) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close_paren = line.rfind(')');
        return close_paren != std::string::npos && line.compare(close_paren, 3, ") S") == 0;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && !sleeping() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    std::string got;
    char part[65536];
    while (got.size() < filled + 20 && !(done && !written)) {
        const ssize_t n = read(ends[0], part, sizeof part);
        if (n <= 0) break;
        got.append(part, static_cast<std::size_t>(n));
    }
    thread.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(got.substr(std::min(filled, got.size())), "after the full pipe\n");
    close(ends[0]);
    close(ends[1]);
}

TEST(Output, FailedWriteIsKeptAndTheRestDropped) {
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Output out(full);
    out.append_line("one");
    errno = 0;
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(out.error(), ENOSPC);
    errno = 0;
    EXPECT_FALSE(out.flush());  // nothing left to write: still told
    EXPECT_EQ(errno, ENOSPC);
    out.append_line("two");
    errno = 0;
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

}  // namespace
}  // namespace tavikctl
