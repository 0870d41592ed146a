// Doubles of the platform functions: every call recorded, every result
// injectable. Linked into each test executable, so the library binds to them.
// The fuzz targets link them too, but for the XML support: its entry point
// is a file of its own (xml_double.cpp), so that they can take the real one.
#ifndef TAVIK_TESTS_PLATFORM_DOUBLES_H
#define TAVIK_TESTS_PLATFORM_DOUBLES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doubles {

// Back to a clean platform: answers "", real mutexes, logging dir "/var/log",
// XML support writing "" with result 0, nothing recorded.
void reset();
// Drops the records of the calls so far, keeping the settings, the faults
// and the blocks handed out; for a long run of cases (fuzzing), between
// commands.
void forget_calls();

// ---- command interface ----
struct SentCommand {
    int32_t count;
    std::vector<std::string> words;
};
// Each zalif_sendCmd returns a fresh copy of the text, or null for nullopt.
void set_answer(std::optional<std::string> text);
std::vector<SentCommand> sent();
// Pointers zalif_sendCmd returned (null included) and those freed, in order.
std::vector<const void *> answers_given();
std::vector<const void *> answers_freed();
// True when every answer given was freed exactly once and nothing else was.
bool answers_balanced();

// ---- XML support ----
struct XmlCall {
    int32_t args[11];  // the 32-bit arguments, pointers as 0
    std::string tag;   // argument 2
    const void *tagPointer;
    int32_t sizeAtCall;  // *argument 6
    const void *sizePointer;
    void *block;      // argument 7
    std::string xml;  // argument 10, the length of argument 11
    const void *xmlPointer;
};
// What XMLSupGetXMLMemData writes (with a NUL) and returns.
void set_xml_result(int32_t result, std::string text);
std::vector<XmlCall> xml_calls();
namespace detail {
// The XML support double behind the entry point of xml_double.cpp.
int32_t xml_support(int32_t arg1, const char *pTagName, int32_t arg3, int32_t arg4, int32_t arg5,
                    int32_t *pSize, char *block, int32_t arg8, int32_t arg9, const char *pXmlText,
                    int32_t xmlLength);
}  // namespace detail

// ---- platform services ----
// SMAllocMem call number n (1-based, counted from now) returns null.
void fail_alloc_call(int n);
std::vector<uint32_t> alloc_sizes();
std::size_t blocks_outstanding();  // taken by SMAllocMem, not yet given back
std::size_t blocks_freed();
// SMFreeMem calls with a block that SMAllocMem never gave (or gave back).
std::size_t stray_frees();
// SMMutexCreate returns null.
void refuse_mutex(bool refuse);
// The next n SMMutexLock calls fail with -1 without locking.
void fail_locks(int n);
// "create(0)", "lock(-1)", "unlock", "destroy", in call order.
std::vector<std::string> mutex_ops();
// What GetLoggingPath writes: the bytes as given (no terminator added when
// terminate is false), or nothing for nullopt.
void set_logging_path(std::optional<std::string> bytes, bool terminate = true);
std::vector<int32_t> logging_path_capacities();

}  // namespace doubles

#endif
