// tavikctl: a command-line host of libkro_sm_tavik.so. It loads the library
// the way the agent does and asks it one question per run.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cli.h"
#include "core/output.h"
#include "core/report.h"
#include "fleet/fleet_log.h"
#include "host/answer.h"
#include "host/context_log.h"
#include "host/demo.h"
#include "host/loader.h"
#include "host/log_session.h"
#include "log/log_options.h"
#include "log/record_print.h"
#include "log/run.h"
#include "ship/ship_command.h"

namespace tavikctl {
namespace {

constexpr char kStoreSetting[] = "TAVIK_DATASTORE_DIR";

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The data store for the run, told to the data-store stand-in through its
// setting: --store, else a setting already made, else the shipped sample.
// described names it for the demo.
int choose_store(const Invocation &call, const std::string &tool_folder, std::string &described) {
    std::string store;
    const char *note = "";
    if (call.store) {
        if (!is_folder(*call.store))
            return report(kEnvironment, "data store folder not found: %s", call.store->c_str());
        store = *call.store;
    } else if (const char *setting = std::getenv(kStoreSetting);
               setting != nullptr && setting[0] != '\0') {
        if (!is_folder(setting))
            return report(kEnvironment, "data store folder not found: %s (from %s)", setting,
                          kStoreSetting);
        described = std::string(setting) + " (from " + kStoreSetting + ")";
        return kAnswered;
    } else {
        store = default_store(tool_folder);
        if (!is_folder(store)) {
            described = "the data-store stand-in's own default";
            return kAnswered;
        }
        note = " (the shipped sample)";
    }
    if (setenv(kStoreSetting, store.c_str(), 1) != 0)
        return report(kEnvironment, "cannot set %s: %s", kStoreSetting, std::strerror(errno));
    described = store + note;
    return kAnswered;
}

// The log of the platform's logging directory, as TavikDebugInit("")
// chooses it. Returns an exit code.
int platform_log_target(const Exports &api, LogTarget &out) {
    std::string file;
    const ContextLog named = context_log_file(api, "", file);
    if (*api.BigBuf != nullptr) api.TavikDebugExit();
    if (named == ContextLog::kNoMemory)
        return report(kEnvironment, "log: no memory for the debug log");
    if (named == ContextLog::kRefused)
        return report(kEnvironment,
                      "log: the library refused the platform's logging directory (too long "
                      "for its path area)");
    return folder_target(file, out);
}

int finish(int code) {
    if (!standard_output().flush() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int cause = errno;
        return report(kEnvironment, "cannot write to standard output: %s", std::strerror(cause));
    }
    return code;
}

int run(int argc, char **argv) {
    // A reader that went away ends the tool by SIGPIPE, quietly, whatever the
    // parent left the signal as.
    signal(SIGPIPE, SIG_DFL);
    Invocation call;
    std::string error;
    if (!parse_command_line(argc, argv, call, error)) return report(kUsage, "%s", error.c_str());
    if (call.command == Command::kShip) return finish(ship::run_ship_command(argc, argv));
    const std::string tool_folder = own_folder();
    if (call.help && call.command == Command::kLog) {
        std::fputs(log_usage_text().c_str(), stdout);
        return finish(kAnswered);
    }
    if (call.help) {
        std::fputs(usage_text().c_str(), stdout);
        std::printf("\nHere the library is %s\nand the sample data store %s\n",
                    default_library(tool_folder).c_str(), default_store(tool_folder).c_str());
        return finish(kAnswered);
    }
    if (call.version) {
        std::printf("tavikctl %s\n", TAVIK_VERSION);
        return finish(kAnswered);
    }
    raw_unless_terminal(call.log_request);
    const LogRequest &request = call.log_request;
    if (call.command == Command::kLog && request.from) return finish(fleet::run_log_from(request));
    // As for TavikDebugInit, the empty text names the platform's directory.
    if (call.command == Command::kLog && request.operand && !request.operand->empty()) {
        LogTarget target;
        if (const int code = log_target(*request.operand, target); code != kAnswered) return code;
        return finish(run_log(request, target));
    }

    std::string store;
    if (call.command != Command::kLog)
        if (const int code = choose_store(call, tool_folder, store); code != kAnswered) return code;
    const std::string library = call.lib ? *call.lib : default_library(tool_folder);
    Exports api;
    error = load_library(library, tool_folder, api);
    if (!error.empty()) return report(kEnvironment, "%s", error.c_str());

    if (call.command == Command::kLog) {
        LogTarget target;
        if (const int code = platform_log_target(api, target); code != kAnswered) return code;
        return finish(run_log(request, target));
    }
    if (call.command == Command::kDemo) {
        const DemoRequest demo{call.log, call.force};
        return finish(run_demo(api, demo, store));
    }
    LogSession log(api);
    if (call.log) {
        if (const int code = log.open(*call.log, call.force); code != kAnswered) return code;
        // The one line of information on standard error.
        std::fprintf(stderr, "tavikctl: debug log: %s\n", log.file().c_str());
    }
    return finish(run_command(api, call.question, call.pretty, call.log ? &log : nullptr));
}

}  // namespace
}  // namespace tavikctl

int main(int argc, char **argv) {
    try {
        return tavikctl::run(argc, argv);
    } catch (const std::bad_alloc &) {
        return tavikctl::report(tavikctl::kEnvironment, "no memory");
    }
}
