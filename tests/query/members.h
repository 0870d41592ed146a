// The five data-store queries as one table, so that each rule is tested on
// every member at once.
#ifndef TAVIK_TESTS_QUERY_MEMBERS_H
#define TAVIK_TESTS_QUERY_MEMBERS_H

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kro_sm_tavik.h"

namespace tavik_test {

// Describes each data-store query as a table row, so that one loop or parameterised test can cover
// them all. The call pointer gives the five functions a common shape, dropping arguments a
// function does not have, and words builds the command expected for the same arguments. The flags
// tell a test which arguments matter and which kind of size limit applies. Rows are reached
// through members() or by name through member().
struct Member {
    const char *name;
    char *(*call)(int32_t *pStatus, const char *pSelector, uint32_t objId);
    // The words the member sends for a selector and an object number's text.
    std::vector<std::string> (*words)(const std::string &selector, const std::string &id);
    bool answerOnlyLimit;  // else the combined "<ROOT>" + answer test
    bool takesSelector;
    bool takesObjId;
    // Has to be spelled out per row, line break included: GetObjectList's text lacks the "()" that
    // the other four have after the name.
    const char *message;  // reported for an answer too large
};

inline const std::vector<Member> &members() {
    // Built on the first call and kept until the program ends, so references to its rows stay
    // valid. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    static const std::vector<Member> table = {
        {"DataStoreReady", [](int32_t *s, const char *, uint32_t) { return DataStoreReady(s); },
         [](const std::string &, const std::string &) { return std::vector<std::string>{"ready"}; },
         false, false, false, "DataStoreReady():pRespList is larger than expected\n"},
        {"GetObjectList",
         [](int32_t *s, const char *sel, uint32_t) { return GetObjectList(s, sel); },
         [](const std::string &sel, const std::string &) {
             return std::vector<std::string>{"report", sel};
         },
         false, true, false, "GetObjectList:pRespList is larger than expected\n"},
        {"GetAssociated", GetAssociated,
         [](const std::string &sel, const std::string &id) {
             return std::vector<std::string>{"getassoc", sel, id};
         },
         false, true, true, "GetAssociated():pRespList is larger than expected\n"},
        {"GetAssociatedPhyDevCount", GetAssociatedPhyDevCount,
         [](const std::string &sel, const std::string &id) {
             // Same command as GetAssociated with one fixed word added at the end.
             return std::vector<std::string>{"getassoc", sel, id, "GetObjCount"};
         },
         true, true, true, "GetAssociatedPhyDevCount():pRespList is larger than expected\n"},
        {"GetSingleObject", GetSingleObject,
         [](const std::string &, const std::string &id) {
             // The selector is dropped although the function accepts one, in line with
             // takesSelector being false.
             return std::vector<std::string>{"get", id};
         },
         false, false, true, "GetSingleObject():pRespList is larger than expected\n"},
    };
    return table;
}

inline const Member &member(const std::string &name) {
    for (const Member &m : members())
        if (name == m.name) return m;
    // A misspelt name throws instead of returning some row, so a test cannot go on with the wrong
    // query.
    throw std::invalid_argument(name);
}

inline std::ostream &operator<<(std::ostream &out, const Member &m) {
    return out << m.name;
}

}  // namespace tavik_test

#endif
