// A library that breaks each rule of the interface check once, so that the
// check is seen to reject what it must: an export missing and one too many,
// an import that no platform library provides, the C++ run time (operator
// new, and with it libstdc++ as a needed library) and, built without wide
// offsets, the 32-bit-offset fopen.
#include <cstdio>

extern "C" void tavik_nowhere_defined();

extern "C" __attribute__((visibility("default"))) int *DataStoreReady() {
    tavik_nowhere_defined();
    return new int(1);
}

extern "C" __attribute__((visibility("default"))) std::FILE *tavik_extra_export(const char *path) {
    return std::fopen(path, "r");
}
