// The SMART thermal-shutdown status: the command, the tag, the decoding of
// positions 29 and 30 and the release of everything on every path.
#include "fixture.h"

using namespace tavik_test;

namespace {

constexpr char kAnswer[] = "<storage><CurrentMethodMask>...</CurrentMethodMask></storage>";

struct MaskCase {
    const char *name;
    std::string text;  // what the XML support writes, embedded NULs included
    int32_t result;
};

std::ostream &operator<<(std::ostream &out, const MaskCase &c) {
    return out << c.name;
}

// Filler of '1's before position 29 and '1's after 30: a decoder that looks
// one place off sees a different pair and a different result. The tail
// leaves a text of exactly 31 characters to the rows named for it.
std::string mask(const std::string &pair, std::size_t tail = 5) {
    return std::string(29, '1') + pair + std::string(tail, '1');
}
std::string mask500(const std::string &pair) {
    std::string text = mask(pair, 500 - 31);
    for (std::size_t i = 0; i < text.size(); i += 3) text[i] = (i == 29 || i == 30) ? text[i] : 'z';
    return text;
}
// A text of length characters, its NUL, then bytes that read as pair at 29
// and 30 to a decoder that looks past the terminator.
std::string short_mask(std::size_t length, const std::string &pair) {
    std::string text(length, '1');
    text += '\0';
    while (text.size() < 29) text += '1';
    if (text.size() == 29) return text + pair;
    return text + pair.substr(1) + "1";  // NUL at 29: garbage at 30 and 31
}

class Thermal : public LibraryTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(Thermal, DecodesPositions29And30) {
    doubles::set_answer(kAnswer);
    doubles::set_xml_result(0, GetParam().text);
    faults::track_malloc(TAVIK_TAG_VALUE_BYTES);
    int32_t status = 55;
    EXPECT_EQ(GetSmartThermalShutdownStatus(&status), GetParam().result);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(faults::tracked_taken(), 1);
    EXPECT_EQ(faults::tracked_live(), 0);
    EXPECT_TRUE(doubles::answers_balanced());
    EXPECT_EQ(doubles::answers_freed().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Thermal,
    ::testing::Values(
        MaskCase{"Pair00", mask("00"), 3}, MaskCase{"Pair01", mask("01"), 2},
        MaskCase{"Pair10", mask("10"), 1}, MaskCase{"Pair11", mask("11"), 0},
        MaskCase{"Two0", mask("20"), 0}, MaskCase{"Letter1", mask("a1"), 0},
        MaskCase{"Blank0", mask(" 0"), 0}, MaskCase{"Zero2", mask("02"), 0},
        MaskCase{"OneLetter", mask("1a"), 0}, MaskCase{"ZeroBlank", mask("0 "), 0},
        MaskCase{"Length29", mask("", 0), 0}, MaskCase{"Length30", mask("0", 0), 0},
        MaskCase{"Length31Pair00", mask("00", 0), 3}, MaskCase{"Length500Pair00", mask500("00"), 3},
        MaskCase{"Length31Pair01", mask("01", 0), 2}, MaskCase{"Length500Pair01", mask500("01"), 2},
        MaskCase{"Length500Pair10", mask500("10"), 1},
        MaskCase{"Length500Pair11", mask500("11"), 0},
        MaskCase{"Length500Pair2x", mask500("21"), 0}, MaskCase{"Empty", short_mask(0, "00"), 0},
        MaskCase{"Length1", short_mask(1, "01"), 0}, MaskCase{"Length28", short_mask(28, "00"), 0},
        MaskCase{"Length29Garbage", short_mask(29, "00"), 0},
        MaskCase{"Length30Garbage",
                 std::string(29, '1') + "0" +
                     std::string("\0"
                                 "0",
                                 2),
                 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LibraryTest, ThermalSendsReportStorageAndAsksForTheMask) {
    doubles::set_answer(kAnswer);
    int32_t status = 55;
    GetSmartThermalShutdownStatus(&status);
    const auto sent = doubles::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].count, 2);
    EXPECT_EQ(sent[0].words, (std::vector<std::string>{"report", "storage"}));
    const auto calls = doubles::xml_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tag, "CurrentMethodMask");
    EXPECT_EQ(calls[0].args[3], 0);
    // The answer itself, not an envelope, still intact when it is read.
    EXPECT_EQ(calls[0].xmlPointer, doubles::answers_given().at(0));
    EXPECT_EQ(calls[0].xml, kAnswer);
}

TEST_F(LibraryTest, ThermalWithoutAnswerTakesNothing) {
    doubles::set_answer(std::nullopt);
    faults::track_malloc(TAVIK_TAG_VALUE_BYTES);
    int32_t status = 55;
    EXPECT_EQ(GetSmartThermalShutdownStatus(&status), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(doubles::answers_freed(), std::vector<const void *>{nullptr});
    EXPECT_TRUE(doubles::xml_calls().empty());
    EXPECT_EQ(faults::tracked_taken(), 0);
}

// No tag value (the XML support fails, or its block is refused): 0, and the
// status says an answer came.
TEST_F(LibraryTest, ThermalWithoutTagValueGivesZero) {
    doubles::set_answer(kAnswer);
    struct Case {
        const char *name;
        int32_t xmlResult;
        bool refuseBlock;
    };
    for (const Case &c :
         {Case{"fails", 1, false}, Case{"fails negative", -1, false}, Case{"no block", 0, true}}) {
        SCOPED_TRACE(c.name);
        doubles::reset();
        doubles::set_answer(kAnswer);
        doubles::set_xml_result(c.xmlResult, mask("00"));
        faults::track_malloc(TAVIK_TAG_VALUE_BYTES);
        if (c.refuseBlock) faults::fail_malloc(TAVIK_TAG_VALUE_BYTES);
        int32_t status = 55;
        EXPECT_EQ(GetSmartThermalShutdownStatus(&status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(doubles::xml_calls().size(), c.refuseBlock ? 0u : 1u);
        EXPECT_FALSE(faults::malloc_fault_pending());
        EXPECT_EQ(faults::tracked_live(), 0);
        const auto given = doubles::answers_given();
        ASSERT_EQ(given.size(), 1u);
        EXPECT_NE(given[0], nullptr);
        EXPECT_EQ(doubles::answers_freed(), given);
    }
}

TEST_F(LibraryTest, ThermalWorksWithoutAStatus) {
    doubles::set_answer(kAnswer);
    doubles::set_xml_result(0, mask("01"));
    EXPECT_EQ(GetSmartThermalShutdownStatus(nullptr), 2);
    doubles::set_answer(std::nullopt);
    EXPECT_EQ(GetSmartThermalShutdownStatus(nullptr), 0);
    EXPECT_TRUE(doubles::answers_balanced());
}

// Neither the tag value nor the status query, nor the ordinary paths of the
// envelope queries, write to the debug log.
TEST_F(LibraryTest, OrdinaryQueriesWriteNothingToTheLog) {
    TavikDebugInit(scratch().c_str());
    TavikDebugToggle();
    ASSERT_EQ(TavikGetDebugState(), 1);
    int32_t status;
    doubles::set_answer(kAnswer);
    doubles::set_xml_result(0, mask("00"));
    EXPECT_EQ(GetSmartThermalShutdownStatus(&status), 3);
    freeMem(getValFromXMLforTAVIK(kAnswer, "CurrentMethodMask", 0));
    doubles::set_xml_result(-1, "");
    EXPECT_EQ(GetSmartThermalShutdownStatus(&status), 0);
    faults::fail_malloc(TAVIK_TAG_VALUE_BYTES);
    EXPECT_EQ(GetSmartThermalShutdownStatus(&status), 0);
    freeMem(GetObjectList(&status, "storage"));
    freeMem(GetAssociatedPhyDevCount(&status, "s", 4294967295u));
    doubles::set_answer(std::nullopt);
    EXPECT_EQ(GetSmartThermalShutdownStatus(&status), 0);
    freeMem(GetSingleObject(&status, nullptr, 0));
    EXPECT_EQ(read_file(log_file_in(scratch())), "");
    EXPECT_TRUE(doubles::answers_balanced());
}

}  // namespace
