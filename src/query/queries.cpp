// The five query exports, each its words over the one envelope routine.
#include <cstdlib>

#include "kro_sm_tavik.h"
#include "query/envelope.h"

using tavik::detail::format_obj_id;
using tavik::detail::kObjIdBytes;
using tavik::detail::LimitTest;
using tavik::detail::QueryShape;
using tavik::detail::run_query;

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
    const char *words[] = {"report", pSelector};
    return run_query(pStatus, words, 2, kShape);
}

char *GetAssociated(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    static constexpr QueryShape kShape{LimitTest::kCombined,
                                       "GetAssociated():pRespList is larger than expected\n"};
    char id[kObjIdBytes];
    format_obj_id(id, objId);
    const char *words[] = {"getassoc", pSelector, id};
    return run_query(pStatus, words, 3, kShape);
}

char *GetAssociatedPhyDevCount(int32_t *pStatus, const char *pSelector, uint32_t objId) {
    static constexpr QueryShape kShape{
        LimitTest::kAnswerOnly, "GetAssociatedPhyDevCount():pRespList is larger than expected\n"};
    char id[kObjIdBytes];
    format_obj_id(id, objId);
    const char *words[] = {"getassoc", pSelector, id, "GetObjCount"};
    return run_query(pStatus, words, 4, kShape);
}

char *GetSingleObject(int32_t *pStatus, const char * /*pSelector: ignored*/, uint32_t objId) {
    static constexpr QueryShape kShape{LimitTest::kCombined,
                                       "GetSingleObject():pRespList is larger than expected\n"};
    char id[kObjIdBytes];
    format_obj_id(id, objId);
    const char *words[] = {"get", id};
    return run_query(pStatus, words, 2, kShape);
}

void freeMem(void *pBlock) {
    std::free(pBlock);
}

}  // extern "C"
