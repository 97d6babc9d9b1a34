// Internal header of the framework: the table forms of arguments and results, the slot callers that
// call another component's function table, and the entries through which others call the library.
//
// Calling side: a facade wraps each argument in an AbiArg (its address only), CallInterfaceMethod
// converts to the table form, calls the slot and turns a returned error object into an exception.
// Implementing side: Entry runs a member inside the exception barrier and packs its result.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/detail/array-impl.h"
#include "framework/detail/barrier-impl.h"
#include "framework/detail/error_throw-impl.h"
#include "framework/detail/ptr-impl.h"
#include "framework/detail/string_view-impl.h"

namespace ixor::iface::com::ulmeda::ixor {
struct IError;
}

namespace ixor::detail {

using IError = iface::com::ulmeda::ixor::IError;

// A fallible method's two-word result {value, error}: value first. The value's class decides the
// registers (integer pair, or vector register plus integer register for float, double and Size).
template <class V>
struct AbiPair {
  V value;
  IError* error;
};

// --- argument forms ---------------------------------------------------------------------------------

// The facade's argument, by address: nothing is copied, and the call is synchronous.
template <class Kind>
struct AbiArg {
  const typename Kind::Param* arg;
};

// A string crosses as pointer and byte length, without terminator.
struct AStr {
  using Param = StringView;
  static std::tuple<const char*, uint64_t> ToAbi(const StringView* s) noexcept { return {s->data(), s->size()}; }
};
// An interface crosses as its raw pointer; no reference passes with it.
template <class I>
struct AIface {
  using Param = View<I>;
  static std::tuple<I*> ToAbi(const View<I>* v) noexcept { return {v->get()}; }
};
// A value the table passes by reference travels as its address.
template <class T>
struct ARef {
  using Param = T;
  static std::tuple<const T*> ToAbi(const T* v) noexcept { return {v}; }
};
// Numbers, bool and small structures (Size) travel by value.
template <class T>
struct AVal {
  using Param = T;
  static std::tuple<T> ToAbi(const T* v) noexcept { return {*v}; }
};
// An enumeration travels as its underlying value, sign-extended to 32 bits.
template <class E>
struct AEnum {
  using Param = E;
  static std::tuple<int32_t> ToAbi(const E* v) noexcept { return {static_cast<int32_t>(*v)}; }
};

// --- result forms -----------------------------------------------------------------------------------

// A method without result returns its error word alone.
struct RVoid {
  using Abi = IError*;
  using Facade = void;
};
// A returned interface carries one reference for the caller.
template <class I>
struct RIface {
  using Abi = AbiPair<I*>;
  using Facade = Ptr<I>;
  template <class P>
  static I* ToAbi(P&& result) noexcept {
    Ptr<I> p(std::forward<P>(result));
    return p.Detach();
  }
  static Facade FromAbi(I* value) noexcept { return Facade(value); }
};
// The query's tagged word: an interface pointer whose bits 0 and 1 may be tags.
struct RQiWord {
  using Abi = AbiPair<uint64_t>;
  using Facade = Ptr<IStandard>;
  static uint64_t ToAbi(Ptr<IStandard>&& result) noexcept { return reinterpret_cast<uint64_t>(result.Detach()); }
  static Facade FromAbi(uint64_t value) noexcept { return Facade(reinterpret_cast<IStandard*>(value)); }
};
// A bool comes back as a byte; its low bit is the answer.
struct RBool {
  using Abi = AbiPair<uint8_t>;
  using Facade = bool;
  static uint8_t ToAbi(bool b) noexcept { return b ? 1 : 0; }
  static Facade FromAbi(uint8_t value) noexcept { return (value & 1) != 0; }
};
template <class T>
struct RVal {
  using Abi = AbiPair<T>;
  using Facade = T;
  static T ToAbi(T v) noexcept { return v; }
  static Facade FromAbi(T value) noexcept { return value; }
};
// String and array results are filled by the callee into a record passed right after self.
struct RString {
  using Abi = IError*;
  using Facade = String;
  using OutParam = String;
};
struct RStringArray {
  using Abi = IError*;
  using Facade = StringArray;
  using OutParam = StringArray;
};

template <class R>
concept OutParamResult = requires { typename R::OutParam; };

// --- the slot caller --------------------------------------------------------------------------------

template <class R, class... A>
R CallSlot(const void* self, size_t slot, A... args) noexcept {
  using Fn = R (*)(const void*, A...) noexcept;
  Fn fn = (*static_cast<Fn const* const*>(self))[slot];
  return fn(self, args...);
}

template <size_t Slot, class R, class... Args>
struct CallInterfaceMethod {
  static typename R::Facade Call(const void* self, AbiArg<Args>... args) {
    auto abi = std::tuple_cat(Args::ToAbi(args.arg)...);
    if constexpr (OutParamResult<R>) {
      typename R::OutParam out;
      IError* error = std::apply(
          [&](auto... a) { return CallSlot<IError*>(self, Slot, out.Abi(), a...); },
          abi);
      ThrowIfError(error);
      return out;
    } else {
      auto result = std::apply([&](auto... a) { return CallSlot<typename R::Abi>(self, Slot, a...); }, abi);
      if constexpr (std::is_same_v<R, RVoid>) {
        ThrowIfError(result);
      } else {
        // The value word is not read when the call failed.
        ThrowIfError(result.error);
        return R::FromAbi(result.value);
      }
    }
  }
};

// --- the implementing side --------------------------------------------------------------------------

// Runs `body` (the member call) inside the exception barrier: on success the result goes into the
// value word with its reference; an exception becomes the error word and the value word stays zero.
template <class R, class F>
typename R::Abi Entry(F&& body) noexcept {
  if constexpr (std::is_same_v<R, RVoid>) {
    try {
      body();
      return nullptr;
    } catch (...) {
      return CurrentExceptionAsError().Detach();
    }
  } else {
    typename R::Abi result{};
    try {
      result.value = R::ToAbi(body());
    } catch (...) {
      result.error = CurrentExceptionAsError().Detach();
    }
    return result;
  }
}

}  // namespace ixor::detail
