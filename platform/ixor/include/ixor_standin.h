// Control API of the stand-in framework runtime (libixor.so): test and demo infrastructure, never shipped.
//
// The stand-in implements the runtime's C functions and the process object, its error objects and its
// loggers behind hand-laid function tables. Tests steer it through the functions below: they read the
// captured log, switch log levels, make the next calls of an operation fail, count calls and live
// objects, and register components for `getComponent`. Every function may be called from any thread.
//
// Interface pointers cross this API as `void*` (the address of an object's table word). A function that
// hands one out says whether it carries a reference for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define IXOR_STANDIN_API __attribute__((visibility("default")))

namespace ixor_standin {

// One line that a stand-in logger was given through `log`. `errorTypes` and `errorMessage` were read
// through the associated error's own table when the line had one.
struct LogLine {
  std::string logger;  // "" for the root logger; a child's suffix; "parent.suffix" further down
  int level;
  std::string text;  // the bytes as handed over, not repaired or cut
  bool hasError;
  std::string errorTypes;
  std::string errorMessage;
};

// Returns the captured lines, oldest first, and clears them. Only the latest 65,536 lines are kept.
IXOR_STANDIN_API std::vector<LogLine> TakeLog();
IXOR_STANDIN_API void ClearLog();

// Enables or disables one level on the named logger; logger "" sets the level on every logger (and
// drops what was set for that level on single loggers). A line at a disabled level is not captured.
IXOR_STANDIN_API void SetLogLevelEnabled(const std::string& logger, int level, bool enabled);
// All levels enabled on every logger again (also those that IXOR_STANDIN_LOG_LEVEL disabled).
IXOR_STANDIN_API void ResetLogLevels();
// Makes isEnabled of every logger, at every level, answer this raw byte (0..255) instead of asking the
// levels, e.g. 0x02: "no", with a stray high bit. The levels still decide what `log` captures. Failures
// armed for "isEnabled" still come first, and calls are still counted. A byte outside 0..255, or
// ClearIsEnabledAnswer, lets the levels answer again.
IXOR_STANDIN_API void SetIsEnabledAnswer(int byte);
IXOR_STANDIN_API void ClearIsEnabledAnswer();

// While false, IxorGetProcessObject answers null.
IXOR_STANDIN_API void SetProcessAvailable(bool available);
// While false, the process object's query for ILogger answers null (no error).
IXOR_STANDIN_API void SetProcessOffersLogger(bool offers);

// Makes the n-th next call (n = 1: the next one) of the named operation fail with a new error object of
// these types and message. Operations: "IxorErrorSearch", "IxorArrayChangeCapacity", "getComponent",
// "makeError", "getTypes", "getMessage", "log", "isEnabled", "getChild", "tryQueryInterface". Several
// failures may be pending for one operation; n < 1 or an unknown operation arms nothing.
IXOR_STANDIN_API void FailNth(const std::string& op, int n, const std::string& errorTypes,
                              const std::string& message = "injected failure");
// Make the n-th next makeError misbehave: answer no error object and no error (n = 1: the next one).
// ClearFailures disarms it.
IXOR_STANDIN_API void AnswerNullMakeErrorNth(int n);
IXOR_STANDIN_API void ClearFailures();
// The error objects that armed failures returned, in order (not referenced: for identity checks only);
// ClearFailures forgets them.
IXOR_STANDIN_API std::vector<const void*> InjectedErrors();

// Calls of the operation since the last reset, failed ones included; also "IxorRegisterDso",
// "IxorGetProcessObject" and "IxorArrayFinishDestroy". An unknown name counts 0.
IXOR_STANDIN_API uint64_t CallCount(const std::string& op);
IXOR_STANDIN_API void ResetCounts();

// Stand-in objects alive now: error objects and child loggers (the process object is not counted).
IXOR_STANDIN_API int64_t LiveObjects();

// Whether IxorArrayChangeCapacity opens a requested hole itself (moves the tail up and sets `done`).
// Default: true.
IXOR_STANDIN_API void SetHoleDone(bool done);

// A new error object (IError*) with one reference for the caller; not counted as a makeError call.
IXOR_STANDIN_API void* MakeErrorObject(const std::string& types, const std::string& message);

// Reference count of one of the stand-in's own objects (the process object, through either of its
// interface pointers, an error object or a child logger); 0 for any other pointer.
IXOR_STANDIN_API uint64_t RefCount(void* iface);

// Registers an IStandard* under a path for `getComponent`, adding a reference; a path registered again
// releases the object it held. Unregistering releases it; an unknown path does nothing.
IXOR_STANDIN_API void RegisterComponent(const std::string& path, void* istandard);
IXOR_STANDIN_API void UnregisterComponent(const std::string& path);

// The record of the latest IxorRegisterDso call (null before any), and how many calls were made since
// the process started; neither is reset by ResetCounts or ResetAll, since a load cannot be repeated.
IXOR_STANDIN_API const void* LastDsoRegistration();
IXOR_STANDIN_API uint64_t DsoRegistrationCount();

// One trace of the stand-ins' work, in one order across all of them (off by default): while on, the UI
// toolkit and the React host add each counted operation ("IImageLoader.load") and each release of one
// of their objects ("<kind> release", e.g. "ImageOptions release", "IEventEmitter release"), so that a
// test sees the order of calls and releases that the library makes. Reads of a JavaScript object name
// their key ("IJsObject.getString uri"); the host names its object builders by generation, #0 handed
// out fresh and each setDouble's result one more than its maker ("IJsObjectBuilder #1 setDouble
// total", "IJsObjectBuilder #2 release"). TakeTrace returns the entries, oldest first, and clears
// them; ResetAll turns tracing off and clears it.
IXOR_STANDIN_API void SetTracing(bool on);
IXOR_STANDIN_API bool IsTracing() noexcept;
// For the stand-ins: adds one entry while tracing is on.
IXOR_STANDIN_API void TraceEntry(std::string_view entry) noexcept;
IXOR_STANDIN_API std::vector<std::string> TakeTrace();

// Every setting back to its default (levels all enabled and answering isEnabled, process available and
// offering the logger, hole-done on, tracing off), log and trace cleared, counts zeroed, failures
// cleared, registered components released.
IXOR_STANDIN_API void ResetAll();

// Loads a library as the platform would: dlopen(path, RTLD_NOW|RTLD_LOCAL); checks that it called
// IxorRegisterDso once with a well-formed record (size 80, count >= 1, past-last == first + 8*count,
// bytes 32-79 zero); calls its IxorGetDsoObject2(&out, 0x3ffd22f1, 0xa27169e6); returns the IDso pointer
// (one reference) or null, with a reason in *whyNot. The library stays loaded.
IXOR_STANDIN_API void* LoadDso(const std::string& path, std::string* whyNot);

// Asks an IDso (slot 3: (self, name, len, int32 hash) -> {IStandard*, IError*}) for a component. Returns
// the component (one reference), or null: with "[types]: message" of the returned error in *errorOut,
// or with *errorOut empty when the DSO has no such component.
IXOR_STANDIN_API void* MakeComponent(void* idso, const std::string& name, uint32_t hash, std::string* errorOut);

}  // namespace ixor_standin
