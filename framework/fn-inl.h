// One-shot lambda objects: a lambda handed to a platform call whose parameter is an interface.
//
//   emitter->emitWithPayload(view, "onPictavoProgress",
//                            FnImpl([progress](View<IJsObjectBuilder> builder) { ... return object; }));
//
// The FnImpl is a temporary of the calling expression. Its conversion (once, as an rvalue) to View<T>
// makes a reference-counted object that implements T with a copy of the lambda as T's one method,
// keeps the only reference and hands out a non-owning pointer. The object lives as long as the FnImpl,
// and longer only if the callee takes a reference of its own. A second conversion throws
// InvalidOperationError.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/assert-impl.h"
#include "framework/detail/error-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "framework/detail/ptr-impl.h"

namespace ixor::detail {

namespace fn_impl {

// The object a conversion makes: the table word of T, the count, and the lambda's copy, called as a
// const lvalue for T's one method.
template <class T, class Lambda>
class FnImpl
    : public Core<FnImpl<T, Lambda>, T, ixor_base::UseMethodNameStyle<ixor_base::MethodNameStyle::LAMBDA_MEDIUM>,
                  ixor_base::UseMethodBindingStyle<ixor_base::MethodBindingStyle::CONST_LVALUE>> {
 public:
  explicit FnImpl(const Lambda& lambda) : fn(lambda) {}

  Lambda fn;
};

}  // namespace fn_impl

template <class OptionsAndInterfaces, class... Callables>
class FnImpl;

// No options, no interface named up front (the conversion's target decides), one lambda.
template <class Lambda>
class FnImpl<std::tuple<>, Lambda> {
  static_assert(std::is_copy_constructible_v<Lambda>, "the lambda is copied into the object");

 public:
  explicit FnImpl(const Lambda& lambda) : fn(lambda) {}
  FnImpl(const FnImpl&) = delete;
  FnImpl& operator=(const FnImpl&) = delete;
  ~FnImpl() = default;  // `object` gives back the creation reference

  template <class T>
    requires kIsInterface<T>
  operator View<T>() && {  // NOLINT: converts where the call's parameter is a View<T>
    static_assert(!std::is_same_v<T, IStandard> && std::is_same_v<typename T::Base, IStandard> && T::kSlotCount == 4,
                  "an interface lambda serves an interface with exactly one method of its own");
    if (is_used) throw errors::InvalidOperationError<>("interface lambda used more than once");
    // An allocation failure leaves this FnImpl unused.
    Ptr<T> ptr(make<fn_impl::FnImpl<T, Lambda>>(std::as_const(fn)));
    is_used = true;
    IXOR_ASSERT(this->is_used);
    IXOR_ASSERT(!this->object);
    object = ptr;
    return View<T>(ptr);
  }

 private:
  Lambda fn;
  Ptr<IStandard> object;
  bool is_used = false;
};

template <class Lambda>
FnImpl(Lambda) -> FnImpl<std::tuple<>, Lambda>;

}  // namespace ixor::detail

namespace ixor {
using detail::FnImpl;
}  // namespace ixor
