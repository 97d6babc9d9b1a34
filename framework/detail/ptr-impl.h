// Internal header of the framework: interface pointers.
//
// BasePtr is one word over a raw interface pointer (the address of a table word) or over one of the
// library's own implementation objects. Ptr owns exactly one reference and gives it back when it is
// destroyed; View borrows a pointer that somebody else keeps alive and never counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "framework/detail/assert-impl.h"
#include "framework/detail/string_view-impl.h"

namespace ixor::iface::com::ulmeda::ixor {
struct IStandard;
}

namespace ixor::detail {

using IStandard = iface::com::ulmeda::ixor::IStandard;

struct OwningPtrPolicy {};
struct ViewPtrPolicy {};

template <class T, class Policy>
class BasePtr;

// The address of the table word of interface I in one of the library's objects (object core).
template <class I, class Impl>
I* StaticQueryInterface(Impl* implementation) noexcept;

// Throws NoSuchInterfaceError "no such interface: <name>" (framework errors).
[[noreturn]] void ThrowNoSuchInterface(StringView interfaceName);

// Slots 0 and 1 of every table, called through the interface pointer.
inline void RawAddRef(const void* iface) noexcept {
  using Fn = void (*)(const void*) noexcept;
  (*static_cast<Fn const* const*>(iface))[0](iface);
}
inline void RawRelease(const void* iface) noexcept {
  using Fn = void (*)(const void*) noexcept;
  (*static_cast<Fn const* const*>(iface))[1](iface);
}

// Interfaces are the catalogue's structs (all derive from IStandard); anything else held by a BasePtr
// is an implementation class built on the object core.
template <class T>
inline constexpr bool kIsInterface = std::is_base_of_v<IStandard, T> || std::is_same_v<IStandard, T>;

template <class T>
void AddRefOf(T* p) noexcept {
  if constexpr (kIsInterface<T>) {
    RawAddRef(p);
  } else {
    p->addRef();
  }
}
template <class T>
void ReleaseOf(T* p) noexcept {
  if constexpr (kIsInterface<T>) {
    RawRelease(p);
  } else {
    p->release();
  }
}

// How a pointer to U becomes a pointer to T: unchanged from a derived interface to a base (a derived
// table begins with its base's slots), through the object core from an implementation class.
template <class T, class U>
T* ConvertPointer(U* p) noexcept {
  if constexpr (std::is_same_v<T, U>) {
    return p;
  } else if constexpr (kIsInterface<U>) {
    static_assert(std::is_base_of_v<T, U>, "only a derived interface converts to a base interface");
    return p;
  } else {
    return p == nullptr ? nullptr : StaticQueryInterface<T>(p);
  }
}

template <class T, class U>
inline constexpr bool kConvertible =
    std::is_same_v<T, U> || (kIsInterface<T> && kIsInterface<U> && std::is_base_of_v<T, U>) ||
    (kIsInterface<T> && !kIsInterface<U>);

template <class T, class Policy>
class BasePtr {
  static constexpr bool kOwning = std::is_same_v<Policy, OwningPtrPolicy>;
  static constexpr int32_t kMoveReference = 2;  // QiFlags::MOVE_REFERENCE
  template <class, class>
  friend class BasePtr;

 public:
  using element_type = T;

  constexpr BasePtr() noexcept = default;
  constexpr BasePtr(std::nullptr_t) noexcept {}  // NOLINT
  // Stores the word unchanged: a Ptr adopts a reference that the caller already owns.
  explicit BasePtr(T* raw) noexcept : ptr_(raw) {}

  BasePtr(const BasePtr& other) noexcept { CopyFrom(other.ptr_); }
  BasePtr(BasePtr&& other) noexcept { CommonMoveCtor(std::move(other)); }

  // A Ptr made from a View gains a reference; a View made from a Ptr borrows the Ptr's reference.
  // Both also convert a derived interface or an implementation class to an interface.
  template <class U, class P2>
    requires(!std::is_same_v<BasePtr<U, P2>, BasePtr> && kConvertible<T, U>)
  BasePtr(const BasePtr<U, P2>& other) noexcept {  // NOLINT
    CopyFrom(ConvertPointer<T>(other.ptr_));
  }

  // Moves take the reference with the pointer; only between handles of the same policy.
  template <class U>
    requires(!std::is_same_v<U, T> && kConvertible<T, U>)
  BasePtr(BasePtr<U, Policy>&& other) noexcept {  // NOLINT
    CommonMoveCtor(std::move(other));
  }

  // A new reference to interface T of one of the library's objects.
  template <class Impl>
    requires(kOwning && kIsInterface<T> && !kIsInterface<Impl> && requires(Impl& i) { i.addRef(); })
  explicit BasePtr(const Impl& implementation) noexcept
      : ptr_(StaticQueryInterface<T>(const_cast<Impl*>(&implementation))) {
    IXOR_ASSERT(this->get());
    RawAddRef(ptr_);
  }

  ~BasePtr() {
    if constexpr (kOwning) {
      if (ptr_ != nullptr) ReleaseOf(ptr_);
    }
  }

  BasePtr& operator=(const BasePtr& other) noexcept {
    Assign(other.ptr_);
    return *this;
  }
  template <class U, class P2>
    requires(!std::is_same_v<BasePtr<U, P2>, BasePtr> && kConvertible<T, U>)
  BasePtr& operator=(const BasePtr<U, P2>& other) noexcept {
    Assign(ConvertPointer<T>(other.ptr_));
    return *this;
  }
  BasePtr& operator=(BasePtr&& other) noexcept {
    if (this != &other) MoveAssign(std::move(other));
    return *this;
  }
  template <class U>
    requires(!std::is_same_v<U, T> && kConvertible<T, U>)
  BasePtr& operator=(BasePtr<U, Policy>&& other) noexcept {
    MoveAssign(std::move(other));
    return *this;
  }
  BasePtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  bool operator!() const noexcept { return ptr_ == nullptr; }

  // Hands the word and its reference to the caller; the handle becomes null.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(ptr_, nullptr); }

  void Reset() noexcept {
    if constexpr (kOwning) {
      if (ptr_ != nullptr) ReleaseOf(std::exchange(ptr_, nullptr));
    } else {
      ptr_ = nullptr;
    }
  }

  // The source handle must be null before and takes the source's pointer (and reference) over.
  template <class U>
  void CommonMoveCtor(BasePtr<U, Policy>&& source) noexcept {
    IXOR_ASSERT(!*this);
    ptr_ = ConvertPointer<T>(source.ptr_);
    source.ptr_ = nullptr;
  }

  // Asks the object for interface T2; a null result means that it does not offer it. The handle is
  // not touched.
  template <class T2>
  BasePtr<T2, OwningPtrPolicy> TryQueryInterface() const& {
    IXOR_ASSERT(*this);
    // Flags 0: the word is adopted as it comes.
    auto word = this->Standard()->tryQueryInterface(T2::kName, static_cast<int32_t>(T2::kTypeHash), 0);
    return BasePtr<T2, OwningPtrPolicy>(reinterpret_cast<T2*>(word.Detach()));
  }

  // Offers this handle's reference with the query: when the object takes it over, this handle
  // becomes null without a release.
  template <class T2>
  BasePtr<T2, OwningPtrPolicy> TryQueryInterface() && {
    static_assert(kOwning, "only an owning handle can offer its reference");
    IXOR_ASSERT(*this);
    // An error from the object is thrown before anything changes: the source keeps its reference.
    auto result = this->Standard()->tryQueryInterface(T2::kName, static_cast<int32_t>(T2::kTypeHash), kMoveReference);
    uint64_t raw_ret = reinterpret_cast<uint64_t>(result.Detach());
    IXOR_ASSERT((raw_ret & 1) == 0);
    if ((raw_ret & kMoveReference) != 0) {
      // The object took this handle's reference over.
      (void)Detach();
      raw_ret &= ~uint64_t{kMoveReference};
    }
    return BasePtr<T2, OwningPtrPolicy>(reinterpret_cast<T2*>(raw_ret));
  }

  template <class T2>
  BasePtr<T2, OwningPtrPolicy> QueryInterface() const& {
    auto ret = TryQueryInterface<T2>();
    if (!ret) ThrowNoSuchInterface(T2::kName);
    return ret;
  }

  friend bool operator==(const BasePtr& a, const BasePtr& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const BasePtr& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

 private:
  // The object seen as IStandard: the pointer itself for an interface, the first table word for an
  // implementation object.
  IStandard* Standard() const noexcept { return ConvertPointer<IStandard>(ptr_); }

  void CopyFrom(T* p) noexcept {
    ptr_ = p;
    if constexpr (kOwning) {
      if (ptr_ != nullptr) AddRefOf(ptr_);
    }
  }
  // The new reference is taken before the old one is given back, so assigning the object a handle
  // already holds leaves its count unchanged.
  void Assign(T* p) noexcept {
    if constexpr (kOwning) {
      if (p != nullptr) AddRefOf(p);
      T* old = std::exchange(ptr_, p);
      if (old != nullptr) ReleaseOf(old);
    } else {
      ptr_ = p;
    }
  }

  // The source's pointer is taken before the old object is released: the source may live inside
  // that object, which this handle's reference alone keeps alive.
  template <class U>
  void MoveAssign(BasePtr<U, Policy>&& source) noexcept {
    T* const taken = ConvertPointer<T>(std::exchange(source.ptr_, nullptr));
    T* const old = std::exchange(ptr_, taken);
    if constexpr (kOwning) {
      if (old != nullptr) ReleaseOf(old);
    }
  }

  T* ptr_ = nullptr;
};

template <class T>
using Ptr = BasePtr<T, OwningPtrPolicy>;
template <class T>
using View = BasePtr<T, ViewPtrPolicy>;

}  // namespace ixor::detail

namespace ixor {
using detail::Ptr;
using detail::View;
}  // namespace ixor
