// Every allocation of the queries refused in turn: the envelope of each of
// the five, with an answer that fits and one too large while the log is on,
// and the tag block of the tag value and of the thermal-shutdown status.
#include <string>
#include <vector>

#include "queries.h"
#include "sweep.h"

using namespace tavik_test;

namespace {

std::string log_text(const std::string &folder) {
    return folder_files(folder)[kLogFileName];
}

}  // namespace

TEST_F(SweepTest, RefusedEnvelopeGivesNullWithStatusZeroAndKeepsNothing) {
    for (const Query &q : queries()) {
        // The selector only where the query sends one.
        const char *selector = q.takesSelector ? "disk" : nullptr;
        for (const bool fits : {true, false}) {
            SCOPED_TRACE(std::string(q.name) +
                         (fits ? ", answer that fits" : ", answer too large"));
            const std::string answer = fits ? "<disk id=\"7\"/>" : std::string(q.leftOut, 'a');
            int32_t status = -1;
            char *result = nullptr;
            auto setup = [&] {
                fresh();
                TavikDebugInit(scratch().c_str());
                TavikDebugToggle();
                doubles::set_answer(answer);
            };
            const int points = sweep(
                heap_allocations(TAVIK_ENVELOPE_BYTES), setup,
                [&] { result = q.call(&status, selector, 7); },
                [&](int) {
                    EXPECT_EQ(result, nullptr);
                    EXPECT_EQ(status, 0);
                    EXPECT_EQ(doubles::sent().size(), 1u);
                    EXPECT_TRUE(doubles::answers_balanced());
                    EXPECT_EQ(log_text(scratch()), "");  // nothing reported

                    char *next = q.call(&status, selector, 7);
                    ASSERT_NE(next, nullptr);
                    EXPECT_EQ(std::string(next), "<ROOT>" + (fits ? answer : "") + "</ROOT>");
                    freeMem(next);
                    EXPECT_TRUE(doubles::answers_balanced());
                    EXPECT_EQ(log_text(scratch()).empty(), fits);
                });
            EXPECT_EQ(points, 1);
            freeMem(result);  // the last run's, which got its envelope
        }
    }
}

TEST_F(SweepTest, RefusedTagBlockGivesNoValueAndKeepsNothing) {
    const std::string mask = std::string(29, '0') + "01";  // positions 29, 30: status 2
    char *value = nullptr;
    auto setup = [&] {
        fresh();
        doubles::set_xml_result(0, mask);
    };
    const int tagPoints = sweep(
        heap_allocations(TAVIK_TAG_VALUE_BYTES), setup,
        [&] { value = getValFromXMLforTAVIK("<a>x</a>", "a", 0); },
        [&](int) {
            EXPECT_EQ(value, nullptr);
            EXPECT_TRUE(doubles::xml_calls().empty());
            char *next = getValFromXMLforTAVIK("<a>x</a>", "a", 0);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(std::string(next), mask);
            freeMem(next);
        });
    EXPECT_EQ(tagPoints, 1);
    freeMem(value);

    int32_t status = -1, result = -1;
    const int thermalPoints = sweep(
        heap_allocations(TAVIK_TAG_VALUE_BYTES),
        [&] {
            setup();
            doubles::set_answer("<CurrentMethodMask>...</CurrentMethodMask>");
        },
        [&] { result = GetSmartThermalShutdownStatus(&status); },
        [&](int) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(doubles::xml_calls().empty());
            EXPECT_EQ(doubles::sent().size(), 1u);
            EXPECT_TRUE(doubles::answers_balanced());
            EXPECT_EQ(GetSmartThermalShutdownStatus(&status), 2);
            EXPECT_TRUE(doubles::answers_balanced());
        });
    EXPECT_EQ(thermalPoints, 1);
}
