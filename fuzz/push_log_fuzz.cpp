// TavikPushLog on arbitrary names inside a scratch folder. Input: the count,
// which of the file and its generations 1 to 7 exist, the allocation to
// refuse (0: none), then the file name.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "files.h"
#include "fuzz_support.h"
#include "kro_sm_tavik.h"

namespace {

constexpr std::size_t kMostName = 255;

using Files = std::map<std::string, std::string>;

Files listing(const std::string &folder) {
    Files files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = tavik_test::read_file(entry.path());
    return files;
}

std::string generation(const std::string &name, unsigned i) {
    return i == 0 ? name : name + "." + std::to_string(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::begin_input();
    if (size < 3) return 0;
    const uint8_t count = data[0];
    const uint8_t present = data[1];
    const int refuse = data[2] % 16;  // the table and up to 15 names
    std::string name(reinterpret_cast<const char *>(data + 3), size - 3);
    name.resize(std::strlen(name.c_str()));
    // Inside the folder, whatever the bytes: no separator, no "." or "..".
    for (char &c : name)
        if (c == '/') c = '_';
    if (name == "." || name == "..") name = "_";

    const std::string &folder = fuzz::scratch().path();
    fuzz::scratch().empty();
    const std::string path = name.empty() ? std::string() : folder + "/" + name;
    for (unsigned i = 0; i < 8; ++i) {
        if ((present >> i & 1) && !name.empty())
            std::ofstream(folder + "/" + generation(name, i)) << "content " << i;
    }
    const Files before = listing(folder);

    const std::size_t callsBefore = doubles::alloc_sizes().size();
    doubles::fail_alloc_call(refuse);
    const int32_t status = TavikPushLog(path.c_str(), count);
    doubles::fail_alloc_call(0);
    FUZZ_CHECK(doubles::blocks_outstanding() == 0);

    if (name.empty()) {
        FUZZ_CHECK(status == TAVIK_FAILED && doubles::alloc_sizes().size() == callsBefore);
        return 0;
    }
    if (refuse != 0 && refuse <= count + 1) {
        FUZZ_CHECK(status == TAVIK_NO_MEMORY);
        FUZZ_CHECK(listing(folder) == before);
        return 0;
    }
    FUZZ_CHECK(doubles::alloc_sizes().size() - callsBefore == count + 1u);
    FUZZ_CHECK(status == TAVIK_OK || status == TAVIK_FAILED);
    if (name.size() + 4 > kMostName) return 0;  // some names do not fit the file system

    // Every name fits: each present generation moved up by one, oldest first.
    Files expected = before;
    for (unsigned k = count; k-- > 0;) {
        auto it = expected.find(generation(name, k));
        if (it == expected.end()) continue;
        expected[generation(name, k + 1)] = it->second;
        expected.erase(generation(name, k));
    }
    FUZZ_CHECK(status == TAVIK_OK);
    FUZZ_CHECK(listing(folder) == expected);
    return 0;
}
