// Internal header of the framework: the object core.
//
// Core<Impl, I1, ..., In, Options...> turns Impl into a framework object: one table word per
// interface (in template order), then an atomic reference count starting at 1, then Impl's own fields.
// The tables, the three IStandard slots and the entries of every other slot come from the interface
// list; each entry finds the object, runs the member function of the slot's name inside the exception
// barrier and packs its result.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/assert-impl.h"
#include "framework/detail/call-impl.h"
#include "framework/detail/ptr-impl.h"

namespace ixor::detail::ixor_base {

using iface::com::ulmeda::ixor::QiFlags;

// How an interface's methods are bound to the implementation: by default each slot calls the member
// function of the method's name; LAMBDA_MEDIUM serves a one-method interface with the call operator of
// the object's stored callable `fn`, CONST_LVALUE calls it through a const reference.
enum class MethodNameStyle { MEMBER, LAMBDA_MEDIUM };
enum class MethodBindingStyle { LVALUE, CONST_LVALUE };
template <MethodNameStyle S>
struct UseMethodNameStyle {
  static constexpr MethodNameStyle kNameStyle = S;
};
template <MethodBindingStyle S>
struct UseMethodBindingStyle {
  static constexpr MethodBindingStyle kBindingStyle = S;
};

template <class... T>
struct TypeList {
  static constexpr size_t kSize = sizeof...(T);
};

template <class T>
inline constexpr bool kIsOption = requires { T::kNameStyle; } || requires { T::kBindingStyle; };

template <class List, class... Args>
struct FilterInterfaces;
template <class... Is>
struct FilterInterfaces<TypeList<Is...>> {
  using type = TypeList<Is...>;
};
template <class... Is, class A, class... Rest>
struct FilterInterfaces<TypeList<Is...>, A, Rest...> {
  using type = std::conditional_t<kIsOption<A>, typename FilterInterfaces<TypeList<Is...>, Rest...>::type,
                                  typename FilterInterfaces<TypeList<Is..., A>, Rest...>::type>;
};

template <class A>
constexpr MethodNameStyle NameStyleOfOne() {
  if constexpr (requires { A::kNameStyle; }) return A::kNameStyle;
  else return MethodNameStyle::MEMBER;
}
template <class A>
constexpr MethodBindingStyle BindingStyleOfOne() {
  if constexpr (requires { A::kBindingStyle; }) return A::kBindingStyle;
  else return MethodBindingStyle::LVALUE;
}
template <class... Args>
constexpr MethodNameStyle NameStyleOf() {
  return ((NameStyleOfOne<Args>() == MethodNameStyle::LAMBDA_MEDIUM) || ...) ? MethodNameStyle::LAMBDA_MEDIUM
                                                                              : MethodNameStyle::MEMBER;
}
template <class... Args>
constexpr MethodBindingStyle BindingStyleOf() {
  return ((BindingStyleOfOne<Args>() == MethodBindingStyle::CONST_LVALUE) || ...) ? MethodBindingStyle::CONST_LVALUE
                                                                                   : MethodBindingStyle::LVALUE;
}

template <class List, size_t K>
struct TypeAt;
template <class First, class... Rest>
struct TypeAt<TypeList<First, Rest...>, 0> {
  using type = First;
};
template <class First, class... Rest, size_t K>
struct TypeAt<TypeList<First, Rest...>, K> {
  using type = typename TypeAt<TypeList<Rest...>, K - 1>::type;
};

template <class List, class I>
struct IndexOf;
template <class I, class... Rest>
struct IndexOf<TypeList<I, Rest...>, I> {
  static constexpr size_t value = 0;
};
template <class First, class... Rest, class I>
struct IndexOf<TypeList<First, Rest...>, I> {
  static constexpr size_t value = 1 + IndexOf<TypeList<Rest...>, I>::value;
};

// The reference count: raised relaxed, lowered in release order; the thread that takes it to zero
// synchronises with every earlier release before it destroys the object.
template <class CoreT>
class AtomicAddRefReleaseImplementation {
 public:
  AtomicAddRefReleaseImplementation() noexcept : count_(1) {}

  void addRef() noexcept {
    // Relaxed: a new reference can only be made from an existing one, which keeps the object alive.
    count_.fetch_add(1, std::memory_order_relaxed);
  }

  void release() noexcept {
    // Release: this holder's writes to the object happen before the destruction by whoever ends it.
    uint64_t old_refcount = count_.fetch_sub(1, std::memory_order_release);
    IXOR_ASSERT(old_refcount > 0);
    if (old_refcount == 1) {
#if defined(__SANITIZE_THREAD__) || (defined(__has_feature) && __has_feature(thread_sanitizer))
      // ThreadSanitizer does not model fences; an acquire load of the count orders the same way.
      (void)count_.load(std::memory_order_acquire);
#else
      std::atomic_thread_fence(std::memory_order_acquire);
#endif
      CoreT::Destroy(reinterpret_cast<CoreT*>(reinterpret_cast<char*>(this) - CoreT::kCountOffset));
    }
  }

  uint64_t Count() const noexcept { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> count_;
};

// Throws AbiBreakError "wrong interface hash for <name>" (framework errors).
[[noreturn]] void ThrowWrongInterfaceHash(StringView interfaceName);

template <class Impl, class... Args>
class Core {
 public:
  using IxorCore = Core;
  using ImplType = Impl;
  using Interfaces = typename FilterInterfaces<TypeList<>, Args...>::type;
  static constexpr size_t kWords = Interfaces::kSize;
  static constexpr size_t kCountOffset = kWords * sizeof(void*);
  static constexpr MethodNameStyle kNameStyle = NameStyleOf<Args...>();
  static constexpr MethodBindingStyle kBindingStyle = BindingStyleOf<Args...>();
  static_assert(kWords >= 1, "an object implements at least one interface");

  Core() noexcept : words_(MakeWords(std::make_index_sequence<kWords>{})) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  void addRef() noexcept { refcount_.addRef(); }
  void release() noexcept { refcount_.release(); }
  uint64_t RefCountForTesting() const noexcept { return refcount_.Count(); }

  // The query: unknown flag bits first, then the names in the order I1, IStandard, I2, ..., In.
  Ptr<IStandard> tryQueryInterface(StringView interfaceName, int32_t hash, int32_t flags) {
    constexpr int32_t kKnown = QiFlags::RETURN_UNKNOWN_FLAGS | QiFlags::MOVE_REFERENCE;
    if ((flags & ~kKnown) != 0) {
      if ((flags & QiFlags::RETURN_UNKNOWN_FLAGS) != 0) {
        // The unknown bits handed back, tagged with bit 0; sign-extended so bit 31 fills the upper half.
        int64_t word = static_cast<int32_t>((flags & ~kKnown) | QiFlags::RETURN_UNKNOWN_FLAGS);
        return Ptr<IStandard>(reinterpret_cast<IStandard*>(static_cast<uint64_t>(word)));
      }
      throw std::runtime_error("unknown flags");
    }
    Ptr<IStandard> ret;
    bool matched = QueryOne<At<0>>(interfaceName, hash, flags, ret) ||
                   QueryOne<IStandard>(interfaceName, hash, flags, ret) ||
                   QueryRest(interfaceName, hash, flags, ret, std::make_index_sequence<kWords - 1>{});
    if (matched) IXOR_ASSERT(ret);
    return ret;
  }

  // The address of the table word of I (the first word for IStandard).
  template <class I>
  I* InterfacePointer() noexcept {
    if constexpr (std::is_same_v<I, IStandard>) {
      return reinterpret_cast<I*>(&words_[0]);
    } else {
      return reinterpret_cast<I*>(&words_[IndexOf<Interfaces, I>::value]);
    }
  }

  // Calls the member bound to method tag M.
  template <class M, class... A>
  static decltype(auto) Invoke(Impl& object, A&&... args) {
    if constexpr (kNameStyle == MethodNameStyle::LAMBDA_MEDIUM) {
      if constexpr (kBindingStyle == MethodBindingStyle::CONST_LVALUE) {
        return std::as_const(object).fn(std::forward<A>(args)...);
      } else {
        return object.fn(std::forward<A>(args)...);
      }
    } else {
      return M::Invoke(object, std::forward<A>(args)...);
    }
  }

  static void Destroy(Core* core) noexcept {
    Impl* impl = static_cast<Impl*>(core);
    impl->~Impl();
    ::operator delete(static_cast<void*>(impl));
  }

 private:
  template <size_t K>
  using At = typename TypeAt<Interfaces, K>::type;

  // Finds the object from the interface pointer of word K.
  template <size_t K>
  struct Binder {
    static Impl* Object(void* self) noexcept {
      return static_cast<Impl*>(reinterpret_cast<Core*>(static_cast<char*>(self) - K * sizeof(void*)));
    }
    static void AddRef(void* self) noexcept { Object(self)->Core::addRef(); }
    static void Release(void* self) noexcept { Object(self)->Core::release(); }
    static typename RQiWord::Abi TryQueryInterface(void* self, const char* name, uint64_t size, int32_t hash,
                                                   int32_t flags) noexcept {
      return Entry<RQiWord>([&] { return Object(self)->Core::tryQueryInterface(StringView(name, size), hash, flags); });
    }
    template <class M, class... A>
    static decltype(auto) Call(void* self, A&&... args) {
      return Core::template Invoke<M>(*Object(self), std::forward<A>(args)...);
    }
  };

  template <size_t... K>
  static std::array<const void*, kWords> MakeWords(std::index_sequence<K...>) noexcept {
    return {static_cast<const void*>(&InterfaceTable<At<K>>::template Entries<Binder<K>>::kTable)...};
  }

  template <class J>
  bool QueryOne(StringView interfaceName, int32_t hash, int32_t flags, Ptr<IStandard>& ret) {
    if (!(interfaceName == J::kName)) return false;
    if (static_cast<uint32_t>(hash) != J::kTypeHash) ThrowWrongInterfaceHash(interfaceName);
    Impl* self = static_cast<Impl*>(this);
    if ((flags & QiFlags::MOVE_REFERENCE) != 0) {
      // The caller's reference now stands for the result.
      uint64_t raw_ret = reinterpret_cast<uint64_t>(StaticQueryInterface<J>(self));
      IXOR_ASSERT(raw_ret != 0);
      ret = Ptr<IStandard>(reinterpret_cast<IStandard*>(raw_ret | QiFlags::MOVE_REFERENCE));
    } else {
      ret = Ptr<IStandard>(Ptr<J>(*self));
    }
    return true;
  }
  template <size_t... K>
  bool QueryRest(StringView interfaceName, int32_t hash, int32_t flags, Ptr<IStandard>& ret, std::index_sequence<K...>) {
    return (QueryOne<At<K + 1>>(interfaceName, hash, flags, ret) || ...);
  }

  std::array<const void*, kWords> words_;
  AtomicAddRefReleaseImplementation<Core> refcount_;
};

}  // namespace ixor::detail::ixor_base

namespace ixor::detail {

template <class I, class Impl>
I* StaticQueryInterface(Impl* implementation) noexcept {
  IXOR_ASSERT(implementation != nullptr);
  return implementation->Impl::IxorCore::template InterfacePointer<I>();
}

// Makes an object with its count at 1; the creator holds that first reference. A class without a
// constructor of its own is value-initialised (its storage cleared first).
template <class T, class... A>
Ptr<T> make(A&&... args) {
  static_assert(!std::is_polymorphic_v<T>, "the object core must be the start of the object");
  void* storage = ::operator new(sizeof(T));
  T* object;
  try {
    object = new (storage) T(std::forward<A>(args)...);
  } catch (...) {
    ::operator delete(storage);
    throw;
  }
  return Ptr<T>(object);
}

using ixor_base::Core;

}  // namespace ixor::detail

namespace ixor {
using detail::make;
}  // namespace ixor
