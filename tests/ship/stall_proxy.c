/* A path that stops forwarding, for the shipper's tests: stall_proxy PORT SOCKET
 * takes TCP connections on 127.0.0.1:PORT and forwards each to the Unix
 * socket SOCKET. On SIGUSR1 every connection open then stops being
 * forwarded, in both directions, without a reset (as behind a firewall that
 * lost its state); connections made later are forwarded again. */
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { kMost = 256 };

struct Pair {
    int a, b; /* the client's side, the server's */
    int stalled;
};

static volatile sig_atomic_t stall_asked;
static void on_usr1(int sig) {
    (void)sig;
    stall_asked = 1;
}

static int to_server(const char *path) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: stall_proxy PORT SOCKET\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_usr1;
    sigaction(SIGUSR1, &action, NULL);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 64) != 0) {
        perror("stall_proxy");
        return 1;
    }
    static struct Pair pairs[kMost];
    int count = 0;
    for (;;) {
        if (stall_asked) {
            stall_asked = 0;
            for (int i = 0; i < count; ++i) pairs[i].stalled = 1;
        }
        struct pollfd fds[1 + 2 * kMost];
        int owner[1 + 2 * kMost];
        int n = 0;
        fds[n].fd = listener;
        fds[n].events = POLLIN;
        owner[n++] = -1;
        for (int i = 0; i < count; ++i) {
            if (pairs[i].stalled) continue;
            fds[n].fd = pairs[i].a;
            fds[n].events = POLLIN;
            owner[n++] = i;
            fds[n].fd = pairs[i].b;
            fds[n].events = POLLIN;
            owner[n++] = i;
        }
        if (poll(fds, (nfds_t)n, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (int k = 1; k < n; ++k) {
            if (fds[k].revents == 0) continue;
            struct Pair *p = &pairs[owner[k]];
            if (p->a < 0 || p->stalled) continue;
            char buffer[65536];
            const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            const int other = fds[k].fd == p->a ? p->b : p->a;
            if (got <= 0 || write(other, buffer, (size_t)got) != got) {
                close(p->a);
                close(p->b);
                p->a = p->b = -1;
            }
        }
        /* Closed pairs out. */
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (pairs[i].a >= 0) pairs[kept++] = pairs[i];
        count = kept;
        if (fds[0].revents & POLLIN) {
            const int client = accept(listener, NULL, NULL);
            if (client < 0) continue;
            const int server = to_server(argv[2]);
            if (server < 0 || count == kMost) {
                close(client);
                if (server >= 0) close(server);
                continue;
            }
            pairs[count].a = client;
            pairs[count].b = server;
            pairs[count].stalled = 0;
            ++count;
        }
    }
}
