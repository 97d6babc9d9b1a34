// Logging: the first-use lookup of a named logger, writing a line, and the line buffer's growth.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/detail/encoding-inl.h"
#include "framework/detail/int_cast-inl.h"
#include "framework/detail/process-impl.h"
#include "framework/log-inl.h"

namespace ixor {

constinit const CxxLogger imageLogger{"com.ulmeda.tavrin.uitoolkit.react.pictavo"};
constinit const CxxLogger turboModuleLogger{"TavrinScript.TurboModule"};

View<ILogger> CxxLogger::LookUp() const {
  Ptr<ILogger> new_logger;
  {
    Ptr<ILogger> root = GetProcess().QueryInterface<ILogger>();
    new_logger = root->getChild(StringView(name));
  }
  // The value the compare-and-swap expects: still no logger.
  ILogger* logger = nullptr;
  IXOR_ASSERT(new_logger);
  IXOR_ASSERT(!logger);
  // Release on success publishes the child to every later acquire load; acquire on failure makes the
  // winner's child visible before this thread uses it.
  if (this->logger.compare_exchange_strong(logger, new_logger.get(), std::memory_order_release,
                                           std::memory_order_acquire)) {
    // The record keeps this reference for the life of the process.
    logger = new_logger.Detach();
  }
  // Otherwise another thread stored its child first; ours is released on leaving.
  IXOR_ASSERT(logger);
  return View<ILogger>(logger);
}

void LogMessage::WriteLog() noexcept {
  IXOR_ASSERT_AS(HasStream(), "this->stream");
  try {
    const ArrayView<const char> text = this->line.stream.GetBuffer().GetAv();
    if (detail::IsValidUtf8(text)) {
      logger->log(level, StringView(text.data(), text.size()), this->line.error);
    } else {
      const String repaired = detail::CopyReplacingInvalidUtf8(text);
      logger->log(level, repaired, this->line.error);
    }
  } catch (...) {
    // The line is lost; nothing else is.
  }
  this->line.~Line();  // frees the buffer's heap block, if any
  state &= static_cast<uint8_t>(~kHasStream);
}

void LogMessage::DropError(detail::IError* error) noexcept { detail::RawRelease(error); }

void LogMessage::End() noexcept {
  if (HasStream()) {
    WriteLog();
    IXOR_ASSERT_AS(!HasStream(), "!this->stream");
  }
  if ((state & kFatal) != 0) std::abort();
}

namespace detail {

LogStreamBuffer::~LogStreamBuffer() {
  if (this->pbase() != inline_) std::free(this->pbase());
}

ArrayView<const char> LogStreamBuffer::GetAv() const {
  const ptrdiff_t ssize = this->pptr() - this->pbase();
  IXOR_ASSERT(ssize >= 0);
  return ArrayView<const char>(this->pbase(), static_cast<size_t>(ssize));
}

LogStreamBuffer::int_type LogStreamBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return c;
  IXOR_ASSERT(this->pptr() == nullptr || this->pptr() == this->epptr());
  char* const old_base = this->pbase();
  IXOR_ASSERT(old_base < this->pptr());
  const int64_t old_size = this->pptr() - old_base;
  IXOR_ASSERT(old_size > 0);
  const CheckedResult<int64_t> doubled = CheckedMul(old_size, 2);
  if (doubled.overflow) return traits_type::eof();
  const int64_t new_size = doubled.value;
  IXOR_ASSERT(new_size > 0);
  const bool was_inline = old_base == inline_;
  // The inline area is not the allocator's: the first growth starts a new block and copies.
  char* const block = static_cast<char*>(std::realloc(was_inline ? nullptr : old_base, static_cast<size_t>(new_size)));
  if (block == nullptr) return traits_type::eof();  // the text so far stays as it is
  if (was_inline) std::memcpy(block, inline_, static_cast<size_t>(old_size));
  this->setp(block, block + new_size);
  // pbump takes an int.
  int64_t nr_to_bump = old_size;
  while (nr_to_bump > 0) {
    const int bump_chunk = nr_to_bump > INT_MAX ? INT_MAX : static_cast<int>(nr_to_bump);
    IXOR_ASSERT(bump_chunk <= nr_to_bump);
    this->pbump(bump_chunk);
    nr_to_bump -= bump_chunk;
  }
  // sputc gives the byte back as an unsigned value, so 0xFF is not mistaken for end-of-file.
  return this->sputc(traits_type::to_char_type(c));
}

}  // namespace detail

}  // namespace ixor
