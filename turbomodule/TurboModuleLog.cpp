#include "turbomodule/TurboModuleLog.h"

#include <array>
#include <cstdlib>
#include <string>

#include "turbomodule/StaticEnumMap.h"

#if __has_include("framework/log-inl.h")
#include "framework/log-inl.h"
#define TURBOMODULE_FRAMEWORK_LOG 1
#else
#include <cstdio>
#define TURBOMODULE_FRAMEWORK_LOG 0
#endif

namespace com::ulmeda::tavrin::turbomodule {
namespace {

#if TURBOMODULE_FRAMEWORK_LOG
using LogLevel = ::ixor::LogLevel;
#else
// Until the framework logger is part of the build the lines go to standard error.
enum class LogLevel : signed char { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3 };
#endif

// Four entries: the bridge cannot write at FATAL.
constexpr std::array<LogLevel, 4> turboModuleLogLevels = {LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARNING,
                                                          LogLevel::ERROR};

std::string_view fileNameOf(const char* path) {
  std::string_view name(path);
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

void turboModuleLog(int level, const std::string& message) {
  // Converted to an unsigned index first, so a negative level is refused like a large one.
  const LogLevel logLevel = turboModuleLogLevels.at(static_cast<size_t>(level));
#if TURBOMODULE_FRAMEWORK_LOG
  ::ixor::LogMessage line(::ixor::turboModuleLogger, logLevel);
  if (line.IsEnabled()) line.GetStream() << message;
#else
  static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
  std::fprintf(stderr, "[TavrinScript.TurboModule] %s %.*s\n", kNames[static_cast<int>(logLevel)],
               static_cast<int>(message.size()), message.data());
#endif
}

std::string formatCheckMessage(const char* path, int line, std::string_view text, std::string_view condition) {
  std::string message;
  message.reserve(text.size() + condition.size() + 64);
  message += '(';
  message += fileNameOf(path);
  message += ':';
  message += std::to_string(line);
  message += ") - ";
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
    detail = info->error_message;
  } else {
    detail = std::to_string(static_cast<int>(status));
  }
  return "napi_status: " + detail + ", " + text;
}

}  // namespace

void logNoThrow(int level, const std::string& message) noexcept {
  try {
    turboModuleLog(level, message);
  } catch (...) {
  }
}

void failCheck(const char* file, int line, std::string_view text, const char* condition) {
  logNoThrow(3, formatCheckMessage(file, line, text, condition));
  throw CheckFailure{};
}

void failNapiCall(napi_env env, napi_status status, const char* text, const char* file, int line) {
  logNoThrow(3, formatCheckMessage(file, line, napiFailureText(env, status, text), "false"));
  throw CheckFailure{};
}

}  // namespace detail

bool checkNapiStatus(napi_env env, napi_status status, const char* text, const char* file, int line) noexcept {
  if (status == napi_ok) return true;
  try {
    detail::logNoThrow(3, formatCheckMessage(file, line, detail::napiFailureText(env, status, text), "false"));
  } catch (...) {
  }
  return false;
}

void assertOrAbort(bool condition, const char* conditionText, const char* text, const char* file, int line) noexcept {
  if (condition) return;
  try {
    detail::logNoThrow(3, formatCheckMessage(file, line, text, conditionText));
  } catch (...) {
  }
  std::abort();
}

}  // namespace com::ulmeda::tavrin::turbomodule
