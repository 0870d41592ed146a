// The status every query writes: answered on entry, no answer only when the
// data store gave none. The values are the header's, which hosts test for.
#ifndef TAVIK_QUERY_STATUS_H
#define TAVIK_QUERY_STATUS_H

#include <cstdint>

#include "kro_sm_tavik.h"

namespace tavik::detail {

constexpr int32_t kStatusAnswered = TAVIK_STATUS_ANSWERED;
constexpr int32_t kStatusNoAnswer = TAVIK_STATUS_NO_ANSWER;

// A null pStatus is allowed: the query runs and reports nothing.
inline void set_status(int32_t *pStatus, int32_t value) {
    if (pStatus != nullptr) *pStatus = value;
}

}  // namespace tavik::detail

#endif
