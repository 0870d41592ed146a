// The client libraries of the sinks, loaded when a sink is used: the tool
// runs (and its other commands work) on a host that has neither.
#ifndef TAVIKCTL_SHIP_DYNLIB_H
#define TAVIKCTL_SHIP_DYNLIB_H

#include <dlfcn.h>

#include <string>

namespace tavikctl::ship {

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;
    ~DynamicLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // False with error naming the library and the package that has it.
    // Never unloaded: a client library (and the TLS library under it) keeps
    // state to the process's end, which must stay where it can be reached.
    bool open(const char *soname, const char *package, std::string &error) {
        handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle_ != nullptr) return true;
        error = std::string("cannot load ") + soname + " (package " + package + "): " + dlerror();
        return false;
    }
    // Sets f to the function named; false (error set) when it is missing.
    template <typename F>
    bool bind(F &f, const char *name, std::string &error) {
        f = reinterpret_cast<F>(dlsym(handle_, name));
        if (f == nullptr) error = std::string("the client library lacks ") + name;
        return f != nullptr;
    }

  private:
    void *handle_ = nullptr;
};

}  // namespace tavikctl::ship

#endif
