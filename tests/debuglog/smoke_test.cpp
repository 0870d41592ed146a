#include "fixture.h"

using namespace tavik_test;

TEST_F(LibraryTest, LineReachesTheLog) {
    TavikDebugInit(scratch().c_str());
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    TavikDebugPrint("hello %d", 5);
    std::string log = read_file(scratch() + "//zalmsnmp.log");
    EXPECT_EQ(log.substr(33), "hello 5\n");
    faults::fail_malloc(TAVIK_ENVELOPE_BYTES);
    int32_t status = 9;
    EXPECT_EQ(DataStoreReady(&status), nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(faults::malloc_fault_pending());
}
