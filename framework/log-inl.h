// Log lines through the framework's named loggers.
//
// A CxxLogger is a constant-initialised record per logger name; the ILogger for the name (a child of
// the process object's root logger) is found on first use and kept, with its one reference, for the
// life of the process. A LogMessage is one line: made on a logger with a level, asked IsEnabled, and
// only then given a stream to format into; the line is written when the message ends. Every log site
// follows one pattern:
//
//   LogMessage m(imageLogger, LogLevel::INFO);
//   if (m.IsEnabled()) m.GetStream() << "text " << value;
//
// Nothing is formatted for a disabled level, a line of up to 64 bytes costs no heap memory, a logger
// that fails (isEnabled or log returning an error) loses that one line and nothing else, and a
// message at FATAL ends the process when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <ostream>
#include <streambuf>

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/assert-impl.h"
#include "framework/detail/ptr-impl.h"
#include "framework/detail/string_view-impl.h"

namespace ixor {

using LogLevel = iface::com::ulmeda::ixor::LogLevel;
using ILogger = iface::com::ulmeda::ixor::ILogger;

// One logger name and the logger found for it. Constant-initialised and never destroyed: define
// records as `constinit const CxxLogger name{"dotted.name"};` with static storage.
class CxxLogger {
 public:
  constexpr explicit CxxLogger(const char* logger_name) noexcept : name(logger_name), logger(nullptr) {}
  CxxLogger(const CxxLogger&) = delete;
  CxxLogger& operator=(const CxxLogger&) = delete;

  // The logger for `name`, looked up on first use. Takes no lock: threads that race on the first use
  // each make a child, one of them is kept and the others are released. Throws when the lookup fails
  // (no process object, no logger interface, getChild failing); the next call tries again.
  View<ILogger> GetLogger() const { return View<ILogger>(GetLoggerPointer()); }

  // The same as a plain pointer, which a caller keeps in a register (a View comes back through memory).
  ILogger* GetLoggerPointer() const {
    // Acquire: pairs with the release of the successful compare-and-swap in LookUp.
    ILogger* const stored = logger.load(std::memory_order_acquire);
    if (stored != nullptr) [[likely]] return stored;
    return LookUp().get();
  }

  // NUL-terminated, static.
  const char* const name;
  // Null until the first lookup completes; then it owns one reference for good and never changes.
  mutable std::atomic<ILogger*> logger;

 private:
  View<ILogger> LookUp() const;
};

// The image view component's logger and the TurboModule bridge's.
extern const CxxLogger imageLogger;
extern const CxxLogger turboModuleLogger;

namespace detail {

// The buffer of a log line's stream (LogMessage::Stream::Buffer): a 64-byte inline area first, then a
// heap block from realloc that doubles whenever it is full. Written, never read through its get area.
class LogStreamBuffer : public std::streambuf {
 public:
  static constexpr size_t kInlineSize = 64;

  LogStreamBuffer() noexcept { this->setp(inline_, inline_ + kInlineSize); }
  ~LogStreamBuffer() override;
  LogStreamBuffer(const LogStreamBuffer&) = delete;
  LogStreamBuffer& operator=(const LogStreamBuffer&) = delete;

  // The text collected so far.
  ArrayView<const char> GetAv() const;

 protected:
  int_type overflow(int_type c) override;

 private:
  char inline_[kInlineSize];
};

// Holds the buffer in a base that is constructed before the stream that uses it.
struct LogStreamBufferHolder {
  LogStreamBuffer buffer;
};

}  // namespace detail

// One log line, living for one statement on the thread that made it.
class LogMessage {
 public:
  // The message's stream: a standard output stream (default formatting state) over its own buffer.
  class Stream : private detail::LogStreamBufferHolder, public std::ostream {
   public:
    using Buffer = detail::LogStreamBuffer;

    Stream() : std::ostream(&this->LogStreamBufferHolder::buffer) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    const Buffer& GetBuffer() const noexcept { return this->LogStreamBufferHolder::buffer; }
  };

  // Finds the logger (first use only); a failure to find it ends the process through std::terminate.
  LogMessage(const CxxLogger& logger, LogLevel level) noexcept
      : logger(logger.GetLoggerPointer()), level(level), state(InitialState(level)) {}
  LogMessage(View<ILogger> logger, LogLevel level) : logger(logger), level(level), state(InitialState(level)) {
    IXOR_ASSERT(this->logger);
  }
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // Writes the line when a stream was taken; at FATAL then ends the process, whether or not anything
  // was written. A disabled line costs one test here.
  ~LogMessage() {
    if (state != 0) [[unlikely]] End();
  }

  // Whether the logger writes lines of this level. A logger that answers with an error loses this
  // line and nothing else: the answer is no, and the code that logs goes on.
  bool IsEnabled() noexcept {
    // The slot is called directly: a disabled line costs the call and one test, with no facade around
    // it that could throw.
    const auto answer = detail::CallSlot<detail::AbiPair<uint8_t>>(logger.get(), ILogger::k_isEnabled_slot,
                                                                   static_cast<int32_t>(level));
    if (answer.error != nullptr) [[unlikely]] {
      DropError(answer.error);
      return false;
    }
    return (answer.value & 1) != 0;
  }

  // The stream to format the line into, at most once per message. `associatedError` is handed to the
  // logger with the line; the caller keeps it alive until the message ends.
  std::ostream& GetStream(View<iface::com::ulmeda::ixor::IError> associatedError = {}) {
    IXOR_ASSERT_AS(!HasStream(), "!this->stream");
    new (&this->line) Line(associatedError);
    state |= kHasStream;
    return this->line.stream;
  }

 private:
  static constexpr uint8_t kHasStream = 1;
  static constexpr uint8_t kFatal = 2;
  static constexpr uint8_t InitialState(LogLevel level) noexcept { return level == LogLevel::FATAL ? kFatal : 0; }
  bool HasStream() const noexcept { return (state & kHasStream) != 0; }

  // The destructor's work when a line was taken or the level is FATAL.
  void End() noexcept;
  // Gives back the error object of a failed isEnabled; the line it was for is lost.
  static void DropError(detail::IError* error) noexcept;
  // Hands the text to the logger (repaired to valid UTF-8 when it is not) and destroys the stream. A
  // failure loses this line and nothing else.
  void WriteLog() noexcept;

  // What GetStream adds: the associated error (null when the line has none) and the stream.
  struct Line {
    explicit Line(View<iface::com::ulmeda::ixor::IError> associated_error) : error(associated_error) {}
    View<iface::com::ulmeda::ixor::IError> error;
    Stream stream;
  };

  View<ILogger> logger;
  LogLevel level;
  uint8_t state;  // kHasStream: `line` is constructed; kFatal: the process ends with the message
  // Constructed in place by GetStream; its presence is kHasStream, so that the destructor of a
  // disabled line tests one byte and nothing is stored for a line never taken.
  union {
    Line line;
  };
};

}  // namespace ixor
