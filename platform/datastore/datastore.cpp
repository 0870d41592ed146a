// A file-backed data store. The command words name one file below the store
// folder: the words joined by "/" with ".xml" appended, so "report",
// "storage" reads report/storage.xml. The folder is TAVIK_DATASTORE_DIR, or
// else the sample store installed beside this library.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform_imports.h"

#if !defined(TAVIK_STORE_FROM_INSTALLED_LIB) || !defined(TAVIK_STORE_FROM_BUILD_LIB)
#error "the sample store's place relative to the library folder must be given"
#endif

namespace {

constexpr char kStoreSetting[] = "TAVIK_DATASTORE_DIR";
constexpr int32_t kMostWords = 8;
constexpr std::size_t kMostWordChars = 128;
constexpr off_t kMostAnswerBytes = 64 * 1024 * 1024;

// Letters, digits, '_', '-' and '.', but no leading dot: no word can climb
// out of the folder or name a hidden file.
bool safe_word(const char *word) {
    if (word == nullptr || word[0] == '\0' || word[0] == '.') return false;
    std::size_t n = 0;
    for (const char *c = word; *c != '\0'; ++c, ++n) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                        (*c >= '0' && *c <= '9') || *c == '_' || *c == '-' || *c == '.';
        if (!ok || n >= kMostWordChars) return false;
    }
    return true;
}

bool append(char *out, std::size_t &used, const char *text) {
    const std::size_t n = std::strlen(text);
    if (used + n >= PATH_MAX) return false;
    std::memcpy(out + used, text, n + 1);
    used += n;
    return true;
}

// The store folder into out; false when it cannot be named.
bool store_folder(char *out, std::size_t &used) {
    used = 0;
    out[0] = '\0';
    const char *setting = std::getenv(kStoreSetting);
    if (setting != nullptr && setting[0] != '\0') return append(out, used, setting);
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&zalif_sendCmd), &self) == 0 || self.dli_fname == nullptr)
        return false;
    // The sample store relative to this library's folder: where it is
    // installed, or else where the build tree lays it.
    if (!append(out, used, self.dli_fname)) return false;
    char *slash = std::strrchr(out, '/');
    if (slash == nullptr) return false;
    const std::size_t folder = static_cast<std::size_t>(slash - out) + 1;
    for (const char *relative : {TAVIK_STORE_FROM_INSTALLED_LIB, TAVIK_STORE_FROM_BUILD_LIB}) {
        used = folder;
        out[used] = '\0';
        struct stat st;
        if (append(out, used, relative) && stat(out, &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    return false;
}

// Non-blocking, so that a named pipe in the store gives no answer instead
// of waiting for a writer; a regular file reads the same either way.
constexpr int kAnswerFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens relative (words joined by '/') beneath the store folder, so that no
// symbolic link leads out of it: openat2 keeps links that stay inside; a
// kernel without it gets each step opened on its own, and links refused.
int open_beneath(const char *folder, char *relative) {
    const int base = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return -1;
#ifdef SYS_openat2
    open_how how{};
    how.flags = kAnswerFlags;
    how.resolve = RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, base, relative, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) {
        close(base);
        return static_cast<int>(fd);
    }
#endif
    int at = base;
    for (char *step = relative;;) {
        char *slash = std::strchr(step, '/');
        if (slash == nullptr) {
            const int fd = openat(at, step, kAnswerFlags | O_NOFOLLOW);
            close(at);
            return fd;
        }
        *slash = '\0';
        const int next = openat(at, step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(at);
        if (next < 0) return -1;
        at = next;
        step = slash + 1;
    }
}

char *read_answer(const char *folder, char *relative) {
    const int fd = open_beneath(folder, relative);
    if (fd < 0) return nullptr;
    char *text = nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMostAnswerBytes) {
        const auto size = static_cast<std::size_t>(st.st_size);
        text = static_cast<char *>(std::malloc(size + 1));
        std::size_t got = 0;
        while (text != nullptr && got < size) {
            const ssize_t n = read(fd, text + got, size - got);
            if (n <= 0) break;  // a file that shrank ends where it ends
            got += static_cast<std::size_t>(n);
        }
        if (text != nullptr) text[got] = '\0';
    }
    close(fd);
    return text;
}

}  // namespace

extern "C" {

char *zalif_sendCmd(int32_t count, const char *const *words) {
    if (count < 1 || count > kMostWords || words == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (!safe_word(words[i])) return nullptr;
    char folder[PATH_MAX];
    std::size_t used;
    if (!store_folder(folder, used)) return nullptr;
    char relative[PATH_MAX];
    used = 0;
    relative[0] = '\0';
    for (int32_t i = 0; i < count; ++i)
        if ((i > 0 && !append(relative, used, "/")) || !append(relative, used, words[i]))
            return nullptr;
    if (!append(relative, used, ".xml")) return nullptr;
    return read_answer(folder, relative);
}

void zalif_freeData(char *answer) {
    std::free(answer);
}

}  // extern "C"
