#include "fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tavik_test {

void LibraryTest::SetUp() {
    doubles::reset();
    faults::reset();
    scratch_ = std::make_unique<ScratchFolder>("tavik-test");
    ASSERT_FALSE(scratch_->path().empty());
}

void LibraryTest::TearDown() {
    TavikDebugExit();  // does nothing without a live context
    faults::reset();
    scratch_.reset();
}

std::string patterned(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
}

int32_t restart_log() {
    TavikDebugToggle();
    TavikDebugToggle();
    return TavikGetDebugState();
}

void seek_log(off_t position) {
    ASSERT_NE(DebugFile, nullptr);
    ASSERT_EQ(fseeko(DebugFile, position, SEEK_SET), 0);
}

CapturedOutput::CapturedOutput(int descriptor, const std::string &folder)
    : descriptor_(descriptor), path_(folder + "/captured-XXXXXX") {
    // mkstemp opens inside the C library, past the interposed open.
    const int file = mkstemp(path_.data());
    if (file < 0) {
        ADD_FAILURE() << "no capture file in " << folder;
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    saved_ = dup(descriptor_);
    if (saved_ < 0 || dup2(file, descriptor_) < 0) ADD_FAILURE() << "descriptor not captured";
    close(file);
}

void CapturedOutput::restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_, descriptor_);
    close(saved_);
    saved_ = -1;
}

std::string CapturedOutput::text() {
    restore();
    return read_file(path_);
}

}  // namespace tavik_test
