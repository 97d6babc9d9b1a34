#include "turbomodule/TurboModuleLog.h"

#include <array>
#include <cstdlib>
#include <string>

#include "framework/log-inl.h"
#include "turbomodule/StaticEnumMap.h"

namespace com::ulmeda::tavrin::turbomodule {
namespace {

using LogLevel = ::ixor::LogLevel;

// Four entries: the bridge cannot write at FATAL.
constexpr std::array<LogLevel, 4> turboModuleLogLevels = {LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARNING,
                                                          LogLevel::ERROR};

// The result points into path, which must outlive it: "a/b/Foo.cpp" gives "Foo.cpp", and a path
// without a slash is returned whole.
std::string_view fileNameOf(const char* path) {
  std::string_view name(path);
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// "(<file>:<line>) - ", the start of every line that names its check.
std::string checkSite(const char* path, int line) {
  std::string site;
  site += '(';
  site += fileNameOf(path);
  site += ':';
  site += std::to_string(line);
  site += ") - ";
  return site;
}

}  // namespace

void turboModuleLog(int level, const std::string& message) {
  // Converted to an unsigned index first, so a negative level is refused like a large one.
  const LogLevel logLevel = turboModuleLogLevels.at(static_cast<size_t>(level));
  // A logger that cannot be found ends the process here; one that answers an error loses this line.
  ::ixor::LogMessage line(::ixor::turboModuleLogger, logLevel);
  // The level lookup stays outside this guard, so a bad level still reaches the caller as
  // std::out_of_range, while a failed write is swallowed.
  try {
    if (line.IsEnabled()) line.GetStream() << message;
  } catch (...) {
  }
}

std::string formatCheckMessage(const char* path, int line, std::string_view text, std::string_view condition) {
  std::string message = checkSite(path, line);
  message.reserve(message.size() + text.size() + condition.size() + 24);
  message += text;
  message += " (failed assertion: ";
  message += condition;
  message += ')';
  return message;
}

namespace detail {
namespace {

std::string napiFailureText(napi_env env, napi_status status, const char* text) {
  // The runtime's message is used only when it describes exactly this failure.
  const napi_extended_error_info* info = nullptr;
  std::string detail;
  if (env != nullptr && napi_get_last_error_info(env, &info) == napi_ok && info != nullptr &&
      info->error_code == status && info->error_message != nullptr) {
    // Copied at once, because the runtime owns this text and a later Node-API call may change it.
    detail = info->error_message;
  } else {
    // A null env always ends here: status 1 with text "x" gives "napi_status: 1, x".
    detail = std::to_string(static_cast<int>(status));
  }
  return "napi_status: " + detail + ", " + text;
}

}  // namespace

void logNoThrow(int level, std::string_view message) noexcept {
  try {
    turboModuleLog(level, std::string(message));
  } catch (...) {
  }
}

void reportCheck(const char* file, int line, std::string_view text, std::string_view condition) noexcept {
  try {
    turboModuleLog(3, formatCheckMessage(file, line, text, condition));
  } catch (...) {
  }
}

void failCheck(const char* file, int line, std::string_view text, const char* condition) {
  // Reporting swallows its own failures, so CheckFailure is what the caller sees even when the
  // line is lost.
  reportCheck(file, line, text, condition);
  throw CheckFailure{};
}

void failNapiCall(napi_env env, napi_status status, const char* text, const char* file, int line) {
  throw CheckFailure{reportNapiFailure(env, status, text, file, line)};
}

bool reportNapiFailure(napi_env env, napi_status status, const char* text, const char* file, int line) noexcept {
  // Read first: telling whether the environment is ending makes calls that overwrite the runtime's
  // last-error record.
  std::string failure;
  try {
    failure = napiFailureText(env, status, text);
  } catch (...) {
  }
  const bool ending = isEnvironmentEnding(env, status);
  try {
    if (ending) {
      // Not the runtime's message: it says an exception is pending where none is.
      turboModuleLog(0, checkSite(file, line) + text + ": the JavaScript environment is ending (napi_status " +
                            std::to_string(static_cast<int>(status)) + "); dropped");
    } else if (!failure.empty()) {
      turboModuleLog(3, formatCheckMessage(file, line, failure, "false"));
    }
  } catch (...) {
  }
  return ending;
}

}  // namespace detail

bool isEnvironmentEnding(napi_env env, napi_status status) noexcept {
  if (env == nullptr || status == napi_ok) return false;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) return false;
  if (!pending) return status == napi_pending_exception || status == napi_cannot_run_js;
  // A real exception, or the termination that cut short JavaScript the call ran (a getter, say), which
  // node keeps as if it had been thrown. Only whether JavaScript can still run tells them apart: the
  // exception is taken aside for a call that runs none, and a real one is put back.
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok) return false;
  bool same = false;
  const napi_status probe = napi_strict_equals(env, exception, exception, &same);
  if (probe == napi_pending_exception || probe == napi_cannot_run_js) {
    if (napi_is_exception_pending(env, &pending) == napi_ok && !pending) return true;
  }
  napi_throw(env, exception);
  return false;
}

bool checkNapiStatus(napi_env env, napi_status status, const char* text, const char* file, int line) noexcept {
  if (status == napi_ok) return true;
  detail::reportNapiFailure(env, status, text, file, line);
  return false;
}

void assertOrAbort(bool condition, const char* conditionText, const char* text, const char* file, int line) noexcept {
  if (condition) return;
  // Logged first, since abort runs no destructors and nothing after it executes.
  detail::reportCheck(file, line, text, conditionText);
  std::abort();
}

}  // namespace com::ulmeda::tavrin::turbomodule
