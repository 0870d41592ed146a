// The five data-store queries as one table, so that each rule is tested on
// every one of them at once: the words each sends, the shortest answer it
// leaves out and what it then reports. Needs neither GoogleTest nor the
// doubles, so the fuzz targets share it.
#ifndef TAVIK_TESTS_QUERIES_H
#define TAVIK_TESTS_QUERIES_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "contract.h"
#include "kro_sm_tavik.h"

namespace tavik_test {

struct Query {
    const char *name;
    char *(*call)(int32_t *pStatus, const char *pSelector, uint32_t objId);
    // The words the query sends for a selector and an object number's text.
    std::vector<std::string> (*words)(const std::string &selector, const std::string &id);
    std::size_t leftOut;  // kLeftOutCombined, or kLeftOutAnswerOnly for the answer-only test
    bool takesSelector;
    bool takesObjId;
    const char *message;  // reported for an answer left out
};

inline const std::vector<Query> &queries() {
    using Words = std::vector<std::string>;
    static const std::vector<Query> table = {
        {"DataStoreReady", [](int32_t *s, const char *, uint32_t) { return DataStoreReady(s); },
         [](const std::string &, const std::string &) { return Words{"ready"}; }, kLeftOutCombined,
         false, false, "DataStoreReady():pRespList is larger than expected\n"},
        {"GetObjectList",
         [](int32_t *s, const char *sel, uint32_t) { return GetObjectList(s, sel); },
         [](const std::string &sel, const std::string &) {
             return Words{"report", sel};
         },
         kLeftOutCombined, true, false, "GetObjectList:pRespList is larger than expected\n"},
        {"GetAssociated", GetAssociated,
         [](const std::string &sel, const std::string &id) {
             return Words{"getassoc", sel, id};
         },
         kLeftOutCombined, true, true, "GetAssociated():pRespList is larger than expected\n"},
        {"GetAssociatedPhyDevCount", GetAssociatedPhyDevCount,
         [](const std::string &sel, const std::string &id) {
             return Words{"getassoc", sel, id, "GetObjCount"};
         },
         kLeftOutAnswerOnly, true, true,
         "GetAssociatedPhyDevCount():pRespList is larger than expected\n"},
        {"GetSingleObject", GetSingleObject,
         [](const std::string &, const std::string &id) {
             return Words{"get", id};
         },
         kLeftOutCombined, false, true, "GetSingleObject():pRespList is larger than expected\n"},
    };
    return table;
}

inline const Query &query_named(const std::string &name) {
    for (const Query &q : queries())
        if (name == q.name) return q;
    throw std::invalid_argument(name);
}

inline std::ostream &operator<<(std::ostream &out, const Query &q) {
    return out << q.name;
}

}  // namespace tavik_test

#endif
