// The "<ROOT>" envelope every query returns: its text, its block, the size
// limits, the release of the answer and the one report in the debug log.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fixture.h"
#include "queries.h"

using namespace tavik_test;

namespace {

// The log's content in lines; the prefix checked and taken off.
std::vector<std::string> log_messages(const std::string &log) {
    std::vector<std::string> messages;
    for (const std::string &line : split_lines(log)) {
        // A non-fatal check: a line with a bad prefix is reported, yet still lands in the result,
        // so the caller's comparison of messages goes on.
        EXPECT_TRUE(starts_with_prefix(line)) << line;
        // substr throws when its start lies past the end, so the offset is clamped; a line shorter
        // than the prefix gives an empty message.
        messages.push_back(line.substr(std::min(kPrefixLength, line.size())));
    }
    return messages;
}

// Runs each test below once per row of queries(), so a rule stated here holds for every query in
// that table.
class Envelope : public LibraryTest, public ::testing::WithParamInterface<Query> {
  protected:
    std::string log_path() const { return log_file_in(scratch()); }
    // Init has to come first and the toggle then switches the log on. The ASSERT leaves just this
    // helper when it fails, not the test that called it.
    void log_on() {
        TavikDebugInit(scratch().c_str());
        TavikDebugToggle();
        ASSERT_EQ(TavikGetDebugState(), 1);
    }
    // An answer length that is already too large for the query under test;
    // OversizeWithTheLogOffWritesNothing expects an empty envelope for it.
    std::size_t limit() const { return GetParam().leftOut; }
};

TEST_P(Envelope, WrapsTheAnswerByteForByte) {
    const Query &m = GetParam();
    struct Case {
        const char *answer;
        const char *text;
    };
    // The answer is wrapped without escaping or trimming: white space survives, and an answer that
    // is itself "</ROOT>" simply appears before the closing tag.
    const Case cases[] = {
        {"abc", "<ROOT>abc</ROOT>"},
        {"", "<ROOT></ROOT>"},
        {" <a x=\"1\">\n\tb </a>\n", "<ROOT> <a x=\"1\">\n\tb </a>\n</ROOT>"},
        {"</ROOT>", "<ROOT></ROOT></ROOT>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // The counts below are per case, so what the doubles recorded for the previous row must be
        // gone before the call.
        doubles::reset();
        faults::track_malloc(TAVIK_ENVELOPE_BYTES);
        doubles::set_answer(c.answer);
        // A value the query does not set, so that the 0 expected below proves the status was
        // written.
        int32_t status = 123;
        char *result = m.call(&status, "s", 1);
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, c.text);
        EXPECT_EQ(status, 0);
        const auto given = doubles::answers_given();
        ASSERT_EQ(given.size(), 1u);
        EXPECT_NE(given[0], nullptr);
        // Compares pointers in order: the very answer that was given is released, and exactly
        // once.
        EXPECT_EQ(doubles::answers_freed(), given);
        EXPECT_EQ(faults::tracked_taken(), 1);
        // The envelope belongs to the caller until this call; afterwards no tracked block may be
        // left.
        freeMem(result);
        EXPECT_EQ(faults::tracked_live(), 0);
    }
}

TEST_P(Envelope, NoAnswerGivesMinusOneAndTakesNoBlock) {
    // With the log on, the empty file checked at the end shows that a missing answer is not
    // reported, rather than that logging was off.
    log_on();
    faults::track_malloc(TAVIK_ENVELOPE_BYTES);
    doubles::set_answer(std::nullopt);
    int32_t status = 3;
    EXPECT_EQ(GetParam().call(&status, "s", 1), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(doubles::answers_given(), std::vector<const void *>{nullptr});
    // The release is called even for a null answer, so the record holds one null entry instead of
    // being empty.
    EXPECT_EQ(doubles::answers_freed(), std::vector<const void *>{nullptr});
    EXPECT_EQ(faults::tracked_taken(), 0);
    EXPECT_EQ(read_file(log_path()), "");
}

// The block is asked for with exactly its fixed size, whatever the answer:
// refusing that one size is what makes the query give up.
TEST_P(Envelope, RefusedBlockGivesNullWithStatusZero) {
    const Query &m = GetParam();
    log_on();
    // The doubles are not reset in this loop, so their records grow by one answer per round and
    // are compared with this count.
    std::size_t calls = 0;
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, limit()}) {
        SCOPED_TRACE(length);
        doubles::set_answer(patterned(length));
        // Armed again in each round, because the refusal is used up by the request it meets. That
        // it is no longer pending after the call proves that a block of exactly this size was
        // asked for.
        faults::fail_malloc(TAVIK_ENVELOPE_BYTES);
        int32_t status = 3;
        EXPECT_EQ(m.call(&status, "s", 1), nullptr);
        ++calls;
        // Status 0 with a null result means an answer came but no block could be had; a missing
        // answer gives null with -1.
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(faults::malloc_fault_pending());
        const auto given = doubles::answers_given();
        ASSERT_EQ(given.size(), calls);
        EXPECT_NE(given.back(), nullptr);
        EXPECT_EQ(doubles::answers_freed(), given);
    }
    // Holds for the round with the oversized answer too: a refused block ends the query before
    // anything is reported.
    EXPECT_EQ(read_file(log_path()), "");
}

// Too large an answer while the log is off: the empty envelope, and not a
// byte written anywhere, whether the log was never set up, is set up but
// off, was switched off again, or has been torn down.
TEST_P(Envelope, OversizeWithTheLogOffWritesNothing) {
    const Query &m = GetParam();
    const std::string answer = patterned(limit());
    enum Setting { kNoContext, kNeverOn, kSwitchedOff, kTornDown };
    for (Setting setting : {kNoContext, kNeverOn, kSwitchedOff, kTornDown}) {
        SCOPED_TRACE(setting);
        doubles::reset();
        // The toggles build the four states: none for kNeverOn, on and off again for kSwitchedOff,
        // and on followed by the exit for kTornDown. The assertion below confirms that each ends
        // with the log off.
        if (setting != kNoContext) TavikDebugInit(scratch().c_str());
        if (setting == kSwitchedOff || setting == kTornDown) TavikDebugToggle();
        if (setting == kSwitchedOff) TavikDebugToggle();
        if (setting == kTornDown) TavikDebugExit();
        ASSERT_EQ(TavikGetDebugState(), 0);
        // Taken after the setup, so files opened by it do not count and the later comparison
        // covers just the query.
        const auto opensBefore = faults::opens().size();
        doubles::set_answer(answer);
        int32_t status = 3;
        CapturedOutput out(STDOUT_FILENO, scratch());
        CapturedOutput err(STDERR_FILENO, scratch());
        char *result = m.call(&status, "s", 1);
        const auto opensAfter = faults::opens().size();  // before the capture reads its files
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(out.text(), "");
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, "<ROOT></ROOT>");
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(doubles::answers_balanced());
        EXPECT_EQ(doubles::answers_given().size(), 1u);
        EXPECT_EQ(opensAfter, opensBefore);
        EXPECT_EQ(read_file(log_path()), "");
        freeMem(result);
        // Gives the next round a start without a log context. It also runs where none was set up
        // and where the exit was already called, so it must tolerate both.
        TavikDebugExit();
    }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so the query names
// must keep to them.
INSTANTIATE_TEST_SUITE_P(Members, Envelope, ::testing::ValuesIn(queries()),
                         [](const auto &info) { return std::string(info.param.name); });

// What becomes of an answer: copied entirely, shortened to kMostCopied characters, or dropped for
// an empty envelope. Of the three, only kLeftOut is expected to be logged.
enum class Outcome { kWhole, kCut, kLeftOut };

struct LimitCase {
    const char *member;
    std::size_t length;
    Outcome outcome;
};

// Lets GoogleTest print a failing parameter as name and length instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const LimitCase &c) {
    return out << c.member << " " << c.length;
}

class Limit : public LibraryTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(Limit, AroundTheThreshold) {
    const LimitCase &c = GetParam();
    const Query &m = query_named(c.member);
    TavikDebugInit(scratch().c_str());
    TavikDebugToggle();
    const std::string answer = patterned(c.length);
    doubles::set_answer(answer);
    int32_t status = 3;
    char *result = m.call(&status, "s", 1);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(doubles::answers_balanced());
    EXPECT_EQ(doubles::answers_freed().size(), 1u);

    std::string expected;
    switch (c.outcome) {
        case Outcome::kWhole:
            expected = "<ROOT>" + answer + "</ROOT>";
            break;
        case Outcome::kCut:
            // A cut answer still gets its closing tag, so the envelope stays complete although its
            // content does not.
            expected = "<ROOT>" + answer.substr(0, kMostCopied) + "</ROOT>";
            break;
        case Outcome::kLeftOut:
            expected = "<ROOT></ROOT>";
            break;
    }
    const std::size_t length = std::strlen(result);
    EXPECT_EQ(length, expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of about a megabyte;
    // the length check above already gives useful numbers.
    EXPECT_TRUE(std::string(result, length) == expected) << "envelope text differs";
    if (c.outcome == Outcome::kCut) {
        EXPECT_EQ(length, TAVIK_ENVELOPE_BYTES - 1);  // the block filled to its last byte
    }
    freeMem(result);

    const auto messages = log_messages(read_file(log_file_in(scratch())));
    // The log is on in these cases, so an empty list for kCut states that shortening an answer
    // happens without a report. Comparing whole lists also catches a report written twice.
    const std::vector<std::string> reported = c.outcome == Outcome::kLeftOut
                                                  ? std::vector<std::string>{m.message}
                                                  : std::vector<std::string>{};
    EXPECT_EQ(messages, reported);
}

// These four queries have no cut range: 1048573 characters come back whole and one more drops the
// answer entirely.
INSTANTIATE_TEST_SUITE_P(Combined, Limit,
                         ::testing::Values(LimitCase{"DataStoreReady", 1048573, Outcome::kWhole},
                                           LimitCase{"DataStoreReady", 1048574, Outcome::kLeftOut},
                                           LimitCase{"DataStoreReady", 1048590, Outcome::kLeftOut},
                                           LimitCase{"GetObjectList", 1048573, Outcome::kWhole},
                                           LimitCase{"GetObjectList", 1048574, Outcome::kLeftOut},
                                           LimitCase{"GetObjectList", 1048590, Outcome::kLeftOut},
                                           LimitCase{"GetAssociated", 1048573, Outcome::kWhole},
                                           LimitCase{"GetAssociated", 1048574, Outcome::kLeftOut},
                                           LimitCase{"GetAssociated", 1048590, Outcome::kLeftOut},
                                           LimitCase{"GetSingleObject", 1048573, Outcome::kWhole},
                                           LimitCase{"GetSingleObject", 1048574, Outcome::kLeftOut},
                                           LimitCase{"GetSingleObject", 1048590,
                                                     Outcome::kLeftOut}));

// This query has a range in between. Up to 1048582 characters come back whole, 1048583 to 1048587
// pass the limit but no longer fit the block and are cut, and from 1048588 the answer is left out.
// Both ends of each range are listed, so a limit moved by one fails a row.
INSTANTIATE_TEST_SUITE_P(
    AnswerOnly, Limit,
    ::testing::Values(LimitCase{"GetAssociatedPhyDevCount", 1048573, Outcome::kWhole},
                      LimitCase{"GetAssociatedPhyDevCount", 1048574, Outcome::kWhole},
                      LimitCase{"GetAssociatedPhyDevCount", 1048582, Outcome::kWhole},
                      LimitCase{"GetAssociatedPhyDevCount", 1048583, Outcome::kCut},
                      LimitCase{"GetAssociatedPhyDevCount", 1048587, Outcome::kCut},
                      LimitCase{"GetAssociatedPhyDevCount", 1048588, Outcome::kLeftOut},
                      LimitCase{"GetAssociatedPhyDevCount", 1048590, Outcome::kLeftOut}));

}  // namespace
