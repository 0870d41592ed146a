/*
 * Puts one Question to the library and turns the reply into an Outcome. ask picks the helper:
 * thermal, tag and rotate have their own, and the envelope questions share query. Each helper
 * makes its call, notes the raw result in the log if there is one, and then maps it to an exit
 * code and text. Blocks the library returns are held in a Block, so they are freed once the text
 * has been copied out.
 */
#include "host/questions.h"

#include <cstring>

#include "core/report.h"
#include "host/log_session.h"

namespace tavikctl {
namespace {

Outcome query(const Exports &api, const Question &call, const LogSession *log) {
    int32_t status = TAVIK_STATUS_ANSWERED;
    char *result = nullptr;
    switch (call.ask) {
        case Ask::kReady:
            result = api.DataStoreReady(&status);
            break;
        case Ask::kList:
            result = api.GetObjectList(&status, call.selector.c_str());
            break;
        case Ask::kAssoc:
            result = api.GetAssociated(&status, call.selector.c_str(), call.id);
            break;
        case Ask::kCount:
            result = api.GetAssociatedPhyDevCount(&status, call.selector.c_str(), call.id);
            break;
        // kGet ends up here, as ask sends thermal, tag and rotate elsewhere. A new Ask value
        // without its own case would also be asked as a single object.
        default:
            result = api.GetSingleObject(&status, nullptr, call.id);
            break;
    }
    // status is read only here, after the query that wrote it has returned.
    const Block envelope(result, api.freeMem);
    if (log != nullptr)
        log->note(call, "status " + std::to_string(status) +
                            (result != nullptr
                                 ? ", " + std::to_string(std::strlen(result)) + " characters"
                                 : ", no envelope"));
    // A result wins whatever the status says. It is copied into the Outcome's string before
    // envelope is destroyed, so the text outlives the library's block.
    if (result != nullptr) return {kAnswered, result, true};
    // With a null result the status tells the reasons apart: no answer from the store, or an
    // answer for which no envelope could be made.
    if (status == TAVIK_STATUS_NO_ANSWER)
        return {kNoAnswer, "no answer from the data store (status -1)", false};
    if (status == TAVIK_STATUS_ANSWERED)
        return {kEnvironment, "no memory for the envelope (null result, status 0)", false};
    return {kEnvironment, "null result with unexpected status " + std::to_string(status), false};
}

Outcome thermal(const Exports &api, const Question &call, const LogSession *log) {
    int32_t status = TAVIK_STATUS_ANSWERED;
    const int32_t value = api.GetSmartThermalShutdownStatus(&status);
    if (log != nullptr)
        log->note(call, "status " + std::to_string(status) + ", result " + std::to_string(value));
    // The value is a plain integer with no null to signal failure, so the status alone decides
    // whether it may be shown.
    if (status == TAVIK_STATUS_NO_ANSWER)
        return {kNoAnswer, "no answer from the data store (status -1)", false};
    return {kAnswered, std::to_string(value), false};
}

Outcome tag(const Exports &api, const Question &call, const LogSession *log, std::string_view xml) {
    const std::string text(xml);  // the library reads a terminated text
    const Block value(api.getValFromXMLforTAVIK(text.c_str(), call.tag.c_str(), 0), api.freeMem);
    if (log != nullptr) log->note(call, value.get() ? "a value" : "no value");
    if (value.get() == nullptr) return {kNoAnswer, "no value", false};
    // Reads at most TAVIK_TAG_VALUE_BYTES, so a value with no terminator within that size is cut
    // there instead of being read past it.
    return {kAnswered, std::string(value.get(), strnlen(value.get(), TAVIK_TAG_VALUE_BYTES)),
            false};
}

// No block comes back here; the status is the whole reply, and success is printed as "0".
Outcome rotate(const Exports &api, const Question &call, const LogSession *log) {
    const int32_t status = api.TavikPushLog(call.path.c_str(), call.count);
    if (log != nullptr) log->note(call, "status " + std::to_string(status));
    switch (status) {
        case TAVIK_OK:
            return {kAnswered, "0", false};
        case TAVIK_FAILED:
            return {kNoAnswer, "the path is empty or a rename failed (status -1)", false};
        case TAVIK_NO_MEMORY:
            return {kEnvironment, "no memory for the generation names (status 272)", false};
        default:
            return {kEnvironment, "unexpected status " + std::to_string(status), false};
    }
}

}  // namespace

Outcome ask(const Exports &api, const Question &call, const LogSession *log, std::string_view xml) {
    switch (call.ask) {
        case Ask::kThermal:
            return thermal(api, call, log);
        case Ask::kTag:
            return tag(api, call, log, xml);
        case Ask::kRotate:
            return rotate(api, call, log);
        default:
            return query(api, call, log);
    }
}

}  // namespace tavikctl
