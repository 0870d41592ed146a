// The command vectors of the five queries, their arguments and freeMem.
#include "queries.h"

#include <algorithm>
#include <thread>

#include "fixture.h"

using namespace tavik_test;

namespace {

// Checks what the queries send, how they treat missing arguments and how their results are
// released. Calls go through the rows of queries(), whose words function gives the expected
// command, while the doubles record what was really sent and which answers were given back. Tests
// that need one record per query reset the doubles inside their loop; the others count across
// calls. The last test runs one query from several threads and compares the numbers sent with
// those asked for.
class QueryWords : public LibraryTest, public ::testing::WithParamInterface<Query> {};

TEST_P(QueryWords, SendsItsWordsInOrderOnce) {
    const Query &m = GetParam();
    int32_t status = 77;
    // Each query gets both arguments; words leaves out those it does not send, so an argument sent
    // by mistake changes the list.
    char *result = m.call(&status, "disk", 42);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(status, 0);
    const auto sent = doubles::sent();
    // Fatal, because the next lines index the first command; it also shows that one call sends one
    // command.
    ASSERT_EQ(sent.size(), 1u);
    const auto expected = m.words("disk", "42");
    EXPECT_EQ(sent[0].count, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(sent[0].words, expected);
    freeMem(result);
}

TEST_P(QueryWords, WorksWithoutAStatus) {
    const Query &m = GetParam();
    doubles::set_answer("abc");
    char *result = m.call(nullptr, "disk", 1);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "<ROOT>abc</ROOT>");
    freeMem(result);

    // The null status must be tolerated on this path too, where a query would otherwise store -1.
    doubles::set_answer(std::nullopt);
    EXPECT_EQ(m.call(nullptr, "disk", 1), nullptr);
    EXPECT_EQ(doubles::sent().size(), 2u);
    EXPECT_TRUE(doubles::answers_balanced());
}

INSTANTIATE_TEST_SUITE_P(Members, QueryWords, ::testing::ValuesIn(queries()),
                         [](const auto &info) { return std::string(info.param.name); });

struct IdCase {
    uint32_t objId;
    const char *text;
};

// Prints the number itself when a parameter fails.
std::ostream &operator<<(std::ostream &out, const IdCase &c) {
    return out << c.objId;
}

class ObjectNumber : public LibraryTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(ObjectNumber, TravelsAsPlainDecimal) {
    for (const Query &m : queries()) {
        if (!m.takesObjId) continue;
        SCOPED_TRACE(m.name);
        // Drops the command of the previous query, so the size check below sees just this one.
        doubles::reset();
        int32_t status = 5;
        // The result does not matter here and goes straight back; freeMem accepts null should the
        // query fail.
        freeMem(m.call(&status, "sel", GetParam().objId));
        const auto sent = doubles::sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].words, m.words("sel", GetParam().text));
    }
}

// Covers trailing zeros and both ends of the range. 2147483648 is the first value that a signed
// 32-bit rendering would turn negative, and 4294967295, with ten digits, would come out as -1.
INSTANTIATE_TEST_SUITE_P(Ids, ObjectNumber,
                         ::testing::Values(IdCase{0, "0"}, IdCase{7, "7"}, IdCase{10, "10"},
                                           IdCase{100, "100"}, IdCase{1000000000, "1000000000"},
                                           IdCase{2147483648u, "2147483648"},
                                           IdCase{4294967295u, "4294967295"}));

TEST_F(LibraryTest, NullSelectorIsNeverSent) {
    faults::track_malloc(TAVIK_ENVELOPE_BYTES);
    for (const Query &m : queries()) {
        if (!m.takesSelector) continue;
        SCOPED_TRACE(m.name);
        int32_t status = 5;
        EXPECT_EQ(m.call(&status, nullptr, 3), nullptr);
        EXPECT_EQ(status, -1);
        // Both pointers null at once: the refusal must not try to store its status.
        EXPECT_EQ(m.call(nullptr, nullptr, 3), nullptr);
    }
    EXPECT_TRUE(doubles::sent().empty());
    // Unlike a missing answer, where a null is still released, a null selector ends the call
    // before there is anything to release.
    EXPECT_TRUE(doubles::answers_freed().empty());
    EXPECT_EQ(faults::tracked_taken(), 0);
}

TEST_F(LibraryTest, SingleObjectIgnoresItsSelector) {
    doubles::set_answer("<o/>");
    // The cast gives the list a single element type; a bare nullptr next to string literals would
    // not compile.
    for (const char *selector : {static_cast<const char *>(nullptr), "", "report", "storage"}) {
        int32_t status = 5;
        char *result = GetSingleObject(&status, selector, 5);
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, "<ROOT><o/></ROOT>");
        EXPECT_EQ(status, 0);
        freeMem(result);
    }
    const auto sent = doubles::sent();
    ASSERT_EQ(sent.size(), 4u);
    for (const auto &command : sent) {
        EXPECT_EQ(command.count, 2);
        EXPECT_EQ(command.words, (std::vector<std::string>{"get", "5"}));
    }
}

TEST_F(LibraryTest, FreeMemReleasesEnvelopesAndIgnoresNull) {
    freeMem(nullptr);
    faults::track_malloc(TAVIK_ENVELOPE_BYTES);
    int32_t status;
    char *first = DataStoreReady(&status);
    char *second = GetObjectList(&status, "x");
    // Two live blocks show that the second query does not reuse or release the first one's
    // envelope.
    ASSERT_EQ(faults::tracked_live(), 2);
    freeMem(first);
    EXPECT_EQ(faults::tracked_live(), 1);
    freeMem(second);
    EXPECT_EQ(faults::tracked_live(), 0);
    // Taken counts allocations over the whole test, so it stays at 2 after both blocks are gone.
    EXPECT_EQ(faults::tracked_taken(), 2);
}

// Each call renders its own number: threads asking for different objects at
// once send exactly the numbers they were given.
TEST_F(LibraryTest, ConcurrentQueriesKeepTheirOwnNumbers) {
    constexpr uint32_t kThreads = 4, kCalls = 200;
    // Set before the threads start, so all of them read the same answer.
    doubles::set_answer("<n/>");
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (uint32_t i = 0; i < kCalls; ++i) {
                int32_t status = 9;
                // The numbers never repeat: thread 0 uses 0 to 199 and thread 3 uses 3000000 to
                // 3000199. A number sent for another call would therefore show up as one duplicate
                // and one gap.
                char *result = GetAssociated(&status, "t", t * 1000000 + i);
                // The null test comes first because building a std::string from null is undefined.
                if (result == nullptr || status != 0 || std::string(result) != "<ROOT><n/></ROOT>")
                    ADD_FAILURE() << "thread " << t << " call " << i;
                freeMem(result);
            }
        });
    }
    // The records are read after every thread has ended, so all 800 commands are in.
    for (auto &thread : threads) thread.join();
    std::vector<std::string> ids;
    for (const auto &command : doubles::sent()) {
        ASSERT_EQ(command.words.size(), 3u);
        ids.push_back(command.words[2]);
    }
    std::vector<std::string> expected;
    for (uint32_t t = 0; t < kThreads; ++t)
        for (uint32_t i = 0; i < kCalls; ++i) expected.push_back(std::to_string(t * 1000000 + i));
    // The order in which threads send is not fixed, so both lists are sorted before they are
    // compared.
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(doubles::answers_balanced());
}

}  // namespace
