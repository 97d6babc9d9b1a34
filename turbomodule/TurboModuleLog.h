// The bridge's log function and its check reports.
//
// Every line of the bridge goes to the framework logger "TavrinScript.TurboModule". A failed check
// (a Node-API call that did not return napi_ok, a broken invariant, JavaScript arguments that do not
// fit a method) is logged at ERROR as a check message:
//   "(<file>:<line>) - <text> (failed assertion: <condition>)"
// where <file> is the last component of the checking source's path. A failed Node-API call has the
// text "napi_status: <runtime message or status number>, <text>" and the condition "false".
//
// An environment that is ending (a worker's process.exit() or terminate()) is not an error. node then
// answers every call that could run JavaScript with napi_pending_exception (napi_cannot_run_js where it
// reports that) although no exception is pending, and cuts short JavaScript that a call is running;
// such a failure is logged at DEBUG, and the work it was for is dropped as for an ended environment.
#pragma once

#include <node_api.h>

#include <string>
#include <string_view>

namespace com::ulmeda::tavrin::turbomodule {

// Writes `message` at `level` (0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR). Any other level throws
// std::out_of_range and writes nothing. A logger that answers an error loses this line and nothing
// else; only a logger that cannot be found at all ends the process. Callable from any thread.
void turboModuleLog(int level, const std::string& message);

// The check message for a check at `path`:`line` (only the path's last component is used).
std::string formatCheckMessage(const char* path, int line, std::string_view text, std::string_view condition);

// Thrown after a failed check has been logged. It unwinds the operation that met the check up to the
// Node-API boundary, which then returns without a value. Deliberately not a std::exception, so that
// the handlers for a module's own exceptions never take it for one of theirs.
struct CheckFailure final {
  // The check was a Node-API call that failed only because the environment is ending: nothing more
  // can be done for the operation in JavaScript, not even a rejection.
  bool environmentEnding = false;
};

// True when `status`, returned by a call in `env`, means only that JavaScript can no longer run there:
// napi_pending_exception or napi_cannot_run_js while no exception is pending, or any failure whose
// pending "exception" is the termination of the JavaScript it ran (then taken away: nothing is left to
// throw it to). A real pending exception stays pending. JavaScript thread.
bool isEnvironmentEnding(napi_env env, napi_status status) noexcept;

// Reports `status` and returns false when it is not napi_ok; returns true otherwise. The report is the
// Node-API form at ERROR, or a DEBUG line when the environment is ending. With a null `env` (a call
// made off the JavaScript thread, whose last-error record is not ours to read) the report carries the
// status number.
bool checkNapiStatus(napi_env env, napi_status status, const char* text, const char* file, int line) noexcept;

// Ends the process after logging the check message when `condition` is false. Only for invariants of
// the bridge's own state and of the runtime's contract that no input can break.
void assertOrAbort(bool condition, const char* conditionText, const char* text, const char* file, int line) noexcept;

namespace detail {

// Logs the check message and throws CheckFailure.
[[noreturn]] void failCheck(const char* file, int line, std::string_view text, const char* condition);
// Reports `status` as checkNapiStatus does and throws CheckFailure (environmentEnding set as found).
[[noreturn]] void failNapiCall(napi_env env, napi_status status, const char* text, const char* file, int line);
// For report paths, which must not fail what they report on: a line that cannot be built or written
// (no memory, a level outside the table) is dropped, nothing else is lost.
void logNoThrow(int level, std::string_view message) noexcept;
// The check message, logged at ERROR; the same promise.
void reportCheck(const char* file, int line, std::string_view text, std::string_view condition) noexcept;
// The one place a failed Node-API call is reported, so that every road follows the same rule: the
// environment ending is logged at DEBUG and answers true; anything else is the Node-API form of the
// check message at ERROR and answers false. The same promise as logNoThrow.
bool reportNapiFailure(napi_env env, napi_status status, const char* text, const char* file, int line) noexcept;

}  // namespace detail
}  // namespace com::ulmeda::tavrin::turbomodule

// The file and line of the call site go into the message.
#define TURBOMODULE_CHECK_NAPI(env, status, text) \
  ::com::ulmeda::tavrin::turbomodule::checkNapiStatus((env), (status), (text), __FILE__, __LINE__)

// Makes a Node-API call; a failure is reported and stops the operation (throws CheckFailure).
#define TURBOMODULE_NAPI_OR_STOP(env, call, text)                                                         \
  do {                                                                                                    \
    const napi_status turboModuleStatus_ = (call);                                                        \
    if (turboModuleStatus_ != napi_ok) [[unlikely]]                                                       \
      ::com::ulmeda::tavrin::turbomodule::detail::failNapiCall((env), turboModuleStatus_, (text), __FILE__, \
                                                               __LINE__);                                 \
  } while (0)

// A check that input can fail: reported, then the operation stops (throws CheckFailure).
#define TURBOMODULE_CHECK_OR_STOP(condition, text)                                                    \
  do {                                                                                                \
    if (!(condition)) [[unlikely]]                                                                    \
      ::com::ulmeda::tavrin::turbomodule::detail::failCheck(__FILE__, __LINE__, (text), #condition); \
  } while (0)

#define TURBOMODULE_ASSERT_OR_ABORT(condition, text)                                                       \
  ::com::ulmeda::tavrin::turbomodule::assertOrAbort(static_cast<bool>(condition), #condition, (text), __FILE__, \
                                                    __LINE__)
