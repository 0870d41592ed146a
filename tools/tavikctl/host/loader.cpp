// The platform's functions stay undefined in the library, so whoever loads it
// must have them in the global scope first: the platform's own libraries (named
// by a setting) or the stand-ins are loaded with RTLD_GLOBAL before the
// library, which is loaded RTLD_NOW like the agent does.
#include "host/loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/paths.h"

namespace tavikctl {
namespace {

#ifndef TAVIK_REL_LIBDIR_INSTALLED
#error "TAVIK_REL_LIBDIR_INSTALLED names the library folder relative to the tool's folder"
#endif

constexpr const char *kLibraryName = "libkro_sm_tavik.so";
// Names the platform's own libraries; when it is not set, the stand-ins serve.
constexpr const char *kPlatformLibsSetting = "TAVIK_PLATFORM_LIBS";
constexpr const char *kStandIns[] = {"libstandin_services.so", "libstandin_xmlsup.so",
                                     "libstandin_datastore.so"};
// Installed first; the build tree's shape second (the same when lib/ is one level).
constexpr const char *kLibFolders[] = {TAVIK_REL_LIBDIR_INSTALLED, TAVIK_REL_LIBDIR_BUILD};
constexpr const char *kStoreFolders[] = {TAVIK_REL_STORE_INSTALLED, TAVIK_REL_STORE_BUILD};

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The path without "." and ".." steps, for messages an operator reads.
std::string canonical(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

std::string first_existing(const std::string &base, const char *const (&relatives)[2],
                           const char *leaf) {
    std::string first;
    for (const char *relative : relatives) {
        std::string candidate = base + "/" + relative + (leaf[0] != '\0' ? "/" : "") + leaf;
        if (exists(candidate)) return canonical(candidate);
        if (first.empty()) first = std::move(candidate);
    }
    return first;
}

template <typename T>
bool resolve(void *handle, const char *name, T &slot) {
    void *address = dlsym(handle, name);
    if (address == nullptr) return false;
    slot = reinterpret_cast<T>(address);
    return true;
}

}  // namespace

std::string own_folder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    return folder_of(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string default_library(const std::string &tool_folder) {
    return first_existing(tool_folder, kLibFolders, kLibraryName);
}

std::string default_store(const std::string &tool_folder) {
    return first_existing(tool_folder, kStoreFolders, "");
}

namespace {

// The platform's libraries as the setting lists them, in that order; a name
// without a slash is searched for as the dynamic linker searches.
std::string load_platform_libraries(const std::string &list) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty() && dlopen(entry.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
            return std::string("cannot load the platform library ") + entry + " (from " +
                   kPlatformLibsSetting + "): " + dlerror();
        start = end + 1;
    }
    return std::string();
}

std::string load_stand_ins(const std::string &library_file, const std::string &tool_folder) {
    const std::string beside = folder_of(library_file);
    const std::string fallback = folder_of(default_library(tool_folder));
    for (const char *stand_in : kStandIns) {
        std::string path = beside + "/" + stand_in;
        if (!exists(path)) path = fallback + "/" + stand_in;
        if (!exists(path))
            return std::string("no platform libraries: no stand-in ") + stand_in + " in " + beside +
                   (fallback != beside ? " nor in " + fallback : std::string()) + "; set " +
                   kPlatformLibsSetting + " to the platform's libraries";
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
            return std::string("cannot load the platform stand-in: ") + dlerror();
    }
    return std::string();
}

}  // namespace

std::string load_library(const std::string &library, const std::string &tool_folder, Exports &out) {
    // dlopen searches the system's folders for a bare name; a path is meant here.
    const std::string file = library.find('/') == std::string::npos ? "./" + library : library;
    const char *platform = std::getenv(kPlatformLibsSetting);
    const bool named = platform != nullptr && platform[0] != '\0';
    const std::string error =
        named ? load_platform_libraries(platform) : load_stand_ins(file, tool_folder);
    if (!error.empty()) return error;
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return std::string("cannot load the library: ") + dlerror() +
               (named ? std::string(" (platform from ") + kPlatformLibsSetting + ")" : "");

#define TAVIKCTL_RESOLVE(name) \
    if (!resolve(handle, #name, out.name)) return "missing export " #name " in " + file;
    TAVIKCTL_EXPORTS(TAVIKCTL_RESOLVE)
#undef TAVIKCTL_RESOLVE
    return std::string();
}

}  // namespace tavikctl
