// The five query exports, each its words over the one envelope routine.
#include <cstddef>
#include <cstdlib>

#include "kro_sm_tavik.h"
#include "query/envelope.h"

using tavik::detail::LimitTest;
using tavik::detail::QueryShape;
using tavik::detail::run_query;

namespace {

// Ample: the largest uint32_t, 4294967295, takes ten digits and the NUL, so at most 11 bytes are
// written.
constexpr std::size_t kObjIdBytes = 80;

// Renders an object number as decimal text into buf (kObjIdBytes); "%u"
// without the format machinery.
void format_obj_id(char *buf, uint32_t objId) {
    char digits[10];  // digits from the right
    std::size_t n = 0;
    // Tests after the first digit, so that 0 gives "0" and not an empty word. For 305 digits
    // receives '5', '0', '3', and the copy below turns them round.
    do {
        digits[n++] = static_cast<char>('0' + objId % 10);
        objId /= 10;
    } while (objId != 0);
    for (std::size_t i = 0; i < n; ++i) buf[i] = digits[n - 1 - i];
    buf[n] = '\0';
}

}  // namespace

extern "C" {

char *DataStoreReady(int32_t *pStatus) {
    static constexpr QueryShape kShape{LimitTest::kCombined,
                                       "DataStoreReady():pRespList is larger than expected\n"};
    const char *words[] = {"ready"};
    return run_query(pStatus, words, 1, kShape);
}

char *GetObjectList(int32_t *pStatus, const char *pSelector) {
    static constexpr QueryShape kShape{LimitTest::kCombined,
                                       "GetObjectList:pRespList is larger than expected\n"};
    // A null pSelector is not sent: run_query then reports no answer and returns null.
    const char *words[] = {"report", pSelector};
    return run_query(pStatus, words, 2, kShape);
}

char *GetAssociated(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    static constexpr QueryShape kShape{LimitTest::kCombined,
                                       "GetAssociated():pRespList is larger than expected\n"};
    char id[kObjIdBytes];
    format_obj_id(id, objId);
    // The words only point at id, which has to stay in scope until run_query returns.
    const char *words[] = {"getassoc", pSelector, id};
    return run_query(pStatus, words, 3, kShape);
}

char *GetAssociatedPhyDevCount(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    // The limit here leaves "<ROOT>" out of the sum: an answer of 1,048,574 to 1,048,587 bytes,
    // which the combined test would replace with an empty envelope, is still wrapped, though cut
    // after 1,048,582 bytes.
    static constexpr QueryShape kShape{
        LimitTest::kAnswerOnly, "GetAssociatedPhyDevCount():pRespList is larger than expected\n"};
    char id[kObjIdBytes];
    format_obj_id(id, objId);
    const char *words[] = {"getassoc", pSelector, id, "GetObjCount"};
    return run_query(pStatus, words, 4, kShape);
}

// As the selector is not among the words, a null one does not stop this query.
char *GetSingleObject(int32_t *pStatus, const char * /*pSelector: ignored*/, uint32_t objId) {
    static constexpr QueryShape kShape{LimitTest::kCombined,
                                       "GetSingleObject():pRespList is larger than expected\n"};
    char id[kObjIdBytes];
    format_obj_id(id, objId);
    const char *words[] = {"get", id};
    return run_query(pStatus, words, 2, kShape);
}

// Takes back the envelopes and the tag texts, which both come from std::malloc; null does nothing.
void freeMem(void *pBlock) {
    std::free(pBlock);
}

}  // extern "C"
