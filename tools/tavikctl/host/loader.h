// Finding and loading the library and the platform it imports from.
#ifndef TAVIKCTL_HOST_LOADER_H
#define TAVIKCTL_HOST_LOADER_H

#include <string>

#include "host/exports.h"

namespace tavikctl {

// The folder that holds this executable; empty when it cannot be named.
std::string own_folder();

// The library beside the tool (<tool>/../lib/libkro_sm_tavik.so or the
// installed equivalent), and the sample data store shipped with it.
std::string default_library(const std::string &tool_folder);
std::string default_store(const std::string &tool_folder);

// Loads the platform globally, then the library, and resolves every export.
// The platform is the libraries that TAVIK_PLATFORM_LIBS lists (separated by
// colons, loaded in that order) or, when it is unset or empty, the three
// stand-ins (from the library's folder, else from the tool's library folder).
// Returns the empty text on success, else the one-line failure.
std::string load_library(const std::string &library, const std::string &tool_folder, Exports &out);

}  // namespace tavikctl

#endif
