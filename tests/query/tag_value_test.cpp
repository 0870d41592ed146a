// The text of one tag, taken through the XML support into a block of its own.
#include <climits>

#include "fixture.h"

using namespace tavik_test;

namespace {

// Checks how getValFromXMLforTAVIK takes a block, passes eleven arguments to the XML support and
// turns the outcome into a text or null. The XML support is a double here: it records the call and
// delivers the result set beforehand. Tracked allocations show that a success hands one block to
// the caller, a failure releases it, and a null text or refused block never reaches the XML
// support.
TEST_F(LibraryTest, TagValuePassesTheElevenArguments) {
    const char xml[] = "<r><Name>disk 0</Name></r>";
    const char tag[] = "Name";
    doubles::set_xml_result(0, "disk 0");
    faults::track_malloc(TAVIK_TAG_VALUE_BYTES);
    char *value = getValFromXMLforTAVIK(xml, tag, 77);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "disk 0");

    const auto calls = doubles::xml_calls();
    ASSERT_EQ(calls.size(), 1u);
    const doubles::XmlCall &call = calls[0];
    // The third argument, 77, arrives at index 3 and the text's length without its NUL, 26, at
    // index 10. The pointer positions 1, 5, 6 and 9 read 0 in this record and are checked
    // separately below.
    const int32_t expected[11] = {0, 0, 1, 77, 1, 0, 0, 0, 0, 0, int32_t{sizeof xml - 1}};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(call.args[i], expected[i]) << "argument " << i + 1;
    // Compares addresses, not content: the caller's own tag is passed on without a copy, as is the
    // XML text below.
    EXPECT_EQ(call.tagPointer, tag);
    EXPECT_EQ(call.sizeAtCall, 1024);
    EXPECT_NE(call.sizePointer, nullptr);
    // The block the XML support fills is the one returned, so the caller frees it.
    EXPECT_EQ(call.block, value);
    EXPECT_EQ(call.xmlPointer, xml);
    EXPECT_EQ(call.xml, xml);
    EXPECT_EQ(faults::tracked_taken(), 1);
    freeMem(value);
    EXPECT_EQ(faults::tracked_live(), 0);
}

TEST_F(LibraryTest, TagValuePassesItsThirdArgumentUnchanged) {
    for (int32_t arg : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        freeMem(getValFromXMLforTAVIK("<a/>", "a", arg));
        // The calls pile up over the loop, so the latest record is the one to look at.
        EXPECT_EQ(doubles::xml_calls().back().args[3], arg);
    }
}

// An empty text is still handed over, unlike a null one, which is refused beforehand.
TEST_F(LibraryTest, TagValueOfAnEmptyTextGoesWithLengthZero) {
    freeMem(getValFromXMLforTAVIK("", "a", 0));
    const auto calls = doubles::xml_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[10], 0);
    EXPECT_EQ(calls[0].xml, "");
}

// The double writes 0 back to the size variable: the block must still carry
// the whole text, up to its last byte.
TEST_F(LibraryTest, TagValueHoldsWhatTheXmlSupportWrote) {
    // The longest text that leaves room for the NUL in the block.
    const std::string longest(TAVIK_TAG_VALUE_BYTES - 1, 'v');
    for (const std::string &text : {std::string(), std::string("x"), longest}) {
        doubles::set_xml_result(0, text);
        char *value = getValFromXMLforTAVIK("<t/>", "t", 0);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), text);
        freeMem(value);
    }
}

TEST_F(LibraryTest, TagValueFailureReleasesTheBlockOnce) {
    // Any nonzero code counts as failure, positive or negative, and the text the double was given
    // must not come back.
    for (int32_t result : {1, 2, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(result);
        doubles::set_xml_result(result, "ignored");
        faults::track_malloc(TAVIK_TAG_VALUE_BYTES);
        EXPECT_EQ(getValFromXMLforTAVIK("<t>ignored</t>", "t", 0), nullptr);
        EXPECT_EQ(faults::tracked_taken(), 1);
        EXPECT_EQ(faults::tracked_live(), 0);
    }
    EXPECT_EQ(doubles::xml_calls().size(), 5u);
}

TEST_F(LibraryTest, TagValueRefusedBlockSkipsTheXmlSupport) {
    faults::fail_malloc(TAVIK_TAG_VALUE_BYTES);
    EXPECT_EQ(getValFromXMLforTAVIK("<t>1</t>", "t", 0), nullptr);
    // The refusal was used up, which proves that a block of exactly this size was requested.
    EXPECT_FALSE(faults::malloc_fault_pending());
    EXPECT_TRUE(doubles::xml_calls().empty());
}

TEST_F(LibraryTest, TagValueOfNoTextIsNull) {
    faults::track_malloc(TAVIK_TAG_VALUE_BYTES);
    EXPECT_EQ(getValFromXMLforTAVIK(nullptr, "t", 0), nullptr);
    // A null text is turned down before a block is taken, so there is nothing to release.
    EXPECT_EQ(faults::tracked_taken(), 0);
    EXPECT_TRUE(doubles::xml_calls().empty());
}

}  // namespace
