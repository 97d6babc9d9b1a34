// Internal header of the framework: typed arrays and the framework string over the 32-byte record
// shared with the runtime. The library never allocates or frees a heap block of a record: it asks the
// runtime to change the capacity and to finish destroying, and moves elements only inside a block.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "framework/abi/array-inl.h"
#include "framework/abi/runtime.h"
#include "framework/detail/assert-impl.h"
#include "framework/detail/error_throw-impl.h"
#include "framework/detail/int_cast-inl.h"
#include "framework/detail/ptr-impl.h"
#include "framework/detail/string_view-impl.h"

namespace ixor::detail {

// Untyped operations on a record, each given the element schema. Typed arrays derive from it and add
// no fields, so an array object is its record and can be handed to the runtime by address.
struct ArrayTe : IxorAbiArray {
  ArrayStorage Storage(ArraySchema schema) const noexcept {
    const ArrayStorage stype = IxorArrayGetStorage(this);
    IXOR_ASSERT(stype == ArrayStorage::SMALL || stype == ArrayStorage::LARGE);
    return stype;
  }

  uint64_t Size(ArraySchema schema) const noexcept {
    if (Storage(schema) == ArrayStorage::SMALL) return bytes[0] >> 1;
    return ArrayWord(this, 0) >> 1;
  }

  void* Data(ArraySchema schema) noexcept {
    void* const data = IxorArrayGetData(this, schema.bits);
    if (data == nullptr) IXOR_ASSERT(this->Size(schema) == 0);
    return data;
  }
  const void* Data(ArraySchema schema) const noexcept { return const_cast<ArrayTe*>(this)->Data(schema); }

  // Elements (terminator included) that fit inline from byte A: 31 characters, no strings.
  static constexpr uint64_t SmallCapacityRaw(ArraySchema schema) noexcept {
    IXOR_ASSERT(schema.elsz >= 1);
    if (schema.align - 1 + schema.elsz >= sizeof(IxorAbiArray)) return 0;
    return (sizeof(IxorAbiArray) - schema.align) / schema.elsz;
  }

  uint64_t CapacityRaw(ArraySchema schema) const noexcept {
    if (Storage(schema) == ArrayStorage::LARGE) return ArrayWord(this, 2) + schema.z;
    return SmallCapacityRaw(schema);
  }

  // Elements that fit without a capacity change, the terminator not counted.
  uint64_t Capacity(ArraySchema schema) const noexcept {
    const uint64_t raw_capacity = CapacityRaw(schema);
    IXOR_ASSERT(raw_capacity >= schema.z);
    return raw_capacity - schema.z;
  }

  // Lengths cross interfaces as 32-bit values on some peers, hence the last bound.
  static constexpr uint64_t MaxSize(ArraySchema schema) noexcept {
    IXOR_ASSERT(schema.elsz >= 1);
    constexpr uint64_t kMax63 = static_cast<uint64_t>(INT64_MAX);
    return std::min({kMax63, kMax63 / schema.elsz - schema.z, static_cast<uint64_t>(INT32_MAX)});
  }

  // Writes the length, keeping the storage bit.
  void SetSize(ArraySchema schema, uint64_t size) noexcept {
    const ArrayStorage stype = Storage(schema);
    const uint64_t word = IxorArrayMakeLengthWord(size, IntCastAssume<uint64_t>(stype));
    if (stype == ArrayStorage::SMALL) {
      bytes[0] = IntCastAssume<uint8_t>(word);
    } else {
      SetArrayWord(this, 0, word);
    }
  }

  // An empty SMALL record: byte 0 and, with a terminator, the zero element at byte A. Nothing else
  // is written.
  void InitEmpty(ArraySchema schema) noexcept {
    IXOR_ASSERT(schema.elsz >= 1);
    bytes[0] = 0;
    if (schema.z != 0 && schema.align + schema.elsz <= sizeof(IxorAbiArray)) {
      std::memset(bytes + schema.align, 0, schema.elsz);
    }
  }

  // The runtime keeps the elements (moving them through `callback` when it has a function) and the
  // terminator; the record is as the runtime left it when it fails.
  void ChangeCapacity(ArraySchema schema, IxorArrayElementCallback callback, uint64_t new_capacity, uint32_t flag,
                      IxorArrayHole* hole) {
    if (new_capacity >= MaxSize(schema)) throw std::length_error("");
    ThrowIfError(IxorArrayChangeCapacity(this, schema.bits, callback, new_capacity, hole, flag));
  }

  void Destroy(ArraySchema schema, IxorArrayElementCallback callback) noexcept {
    if (!schema.no_destroy && callback.fn != nullptr) {
      callback.fn(Data(schema), nullptr, Size(schema), callback.user);
    }
    // A block the runtime cannot free is its own affair, and nothing can be thrown from here; an
    // error object it hands back still carries a reference for us to give back.
    if (Storage(schema) == ArrayStorage::LARGE) {
      if (auto* const error = IxorArrayFinishDestroy(this, schema.bits)) RawRelease(error);
    }
  }
};

// Whether a terminator element follows the elements.
struct ArrayPolicyZ {
  static constexpr uint32_t z = 1;
};
struct ArrayPolicyNonZ {
  static constexpr uint32_t z = 0;
};

template <class T, class Policy>
constexpr IxorArraySchema MakeArraySchema() noexcept {
  static_assert(sizeof(T) >= 1 && sizeof(T) <= 0xffff, "an element must fit the 16-bit size field");
  static_assert(alignof(T) <= 128, "an element alignment must fit the 3-bit field");
  uint32_t log2_align = 0;
  while ((size_t{1} << log2_align) < alignof(T)) ++log2_align;
  return static_cast<IxorArraySchema>(sizeof(T)) | (log2_align << 16) |
         (std::is_same_v<T, char> ? (1u << 19) : 0u) | (std::is_trivially_destructible_v<T> ? (1u << 20) : 0u) |
         (Policy::z << 21);
}

// An owned record of elements T. Iterators are element addresses; a capacity change may move the
// elements, so addresses taken before a growing operation are stale after it.
template <class T, class Policy>
class BaseArray : private ArrayTe {
  static_assert(Policy::z == 0 || std::is_trivially_copyable_v<T>,
                "a terminated array holds plain values: its terminator is an all-zero element");
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_default_constructible_v<T>,
                "elements are moved inside a block and by the runtime's callback, where nothing may throw");

 public:
  using value_type = T;
  using size_type = uint64_t;
  using iterator = T*;
  using const_iterator = const T*;

  static constexpr IxorArraySchema kSchema = MakeArraySchema<T, Policy>();
  static constexpr ArraySchema kArraySchema{kSchema};

  BaseArray() noexcept { InitEmpty(kArraySchema); }
  ~BaseArray() { ArrayTe::Destroy(kArraySchema, Callback()); }

  // The heap block changes hands; the source is left empty.
  BaseArray(BaseArray&& other) noexcept {
    std::memcpy(bytes, other.bytes, sizeof bytes);
    other.InitEmpty(kArraySchema);
  }
  BaseArray& operator=(BaseArray&& other) noexcept {
    if (this == &other) return *this;
    ArrayTe::Destroy(kArraySchema, Callback());
    std::memcpy(bytes, other.bytes, sizeof bytes);
    other.InitEmpty(kArraySchema);
    return *this;
  }

  // Copies; an insertion that throws destroys what was built (the delegated-to constructor has
  // completed, so the destructor runs).
  template <std::forward_iterator It>
  BaseArray(It first, It last) : BaseArray() {
    insert(cend(), first, last);
  }
  BaseArray(std::initializer_list<T> items) : BaseArray(items.begin(), items.end()) {}
  BaseArray(const BaseArray& other) : BaseArray(other.begin(), other.end()) {}
  BaseArray& operator=(const BaseArray& other) {
    if (this != &other) *this = BaseArray(other);
    return *this;
  }

  // The record itself, for the runtime and for out parameters of interface calls (an empty record
  // that the callee fills).
  IxorAbiArray* Abi() noexcept { return this; }
  const IxorAbiArray* Abi() const noexcept { return this; }

  T* data() noexcept { return static_cast<T*>(Data(kArraySchema)); }
  const T* data() const noexcept { return static_cast<const T*>(Data(kArraySchema)); }
  uint64_t size() const noexcept { return Size(kArraySchema); }
  bool empty() const noexcept { return size() == 0; }
  uint64_t capacity() const noexcept { return Capacity(kArraySchema); }
  static constexpr uint64_t max_size() noexcept { return MaxSize(kArraySchema); }
  ArrayStorage storage() const noexcept { return Storage(kArraySchema); }

  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  const_iterator cbegin() const noexcept { return data(); }
  const_iterator cend() const noexcept { return data() + size(); }
  T& operator[](uint64_t index) noexcept { return data()[index]; }
  const T& operator[](uint64_t index) const noexcept { return data()[index]; }

  // `flag` is always 0 today; the runtime reserves it.
  void ChangeCapacity(uint64_t new_capacity, uint32_t flag, IxorArrayHole* hole) {
    ArrayTe::ChangeCapacity(kArraySchema, Callback(), new_capacity, flag, hole);
  }

  // Never shrinks.
  void reserve(uint64_t n) {
    if (capacity() < n) ChangeCapacity(n, 0, nullptr);
  }

  // Makes room for `count` elements at `pos` (at most size()) and calls fill(hole start), which
  // constructs elements from there and returns how many it made (at most `count`); the rest of the
  // hole is closed again. When fill throws, having destroyed what it made, the whole hole is closed
  // and the length stays. Returns the hole start.
  template <class Fill>
  T* OpenHole(uint64_t pos, uint64_t count, Fill&& fill) {
    const uint64_t size = this->size();
    const uint64_t desired_size = CheckedAddOrThrow(size, count);
    IxorArrayHole hole{pos, count, 0, {}};
    if (this->capacity() < desired_size) {
      ChangeCapacity(desired_size, 0, &hole);
      IXOR_ASSERT(this->capacity() >= desired_size);
    }
    T* const base = data();
    T* const hole_start = base + pos;
    const uint64_t tail_end = size + Policy::z;  // the terminator moves with the tail
    if (hole.done == 0) MoveUp(base, pos, tail_end, count);
    const uint64_t initial_hole_size = count;
    uint64_t final_hole_size;
    try {
      final_hole_size = fill(hole_start);
    } catch (...) {
      MoveDown(base, pos + count, tail_end + count, count);
      throw;
    }
    IXOR_ASSERT(final_hole_size <= initial_hole_size);
    MoveDown(base, pos + count, tail_end + count, initial_hole_size - final_hole_size);
    SetSize(kArraySchema, size + final_hole_size);
    return hole_start;
  }

  // Removes [first, last); returns the iterator at first's position.
  iterator erase(const_iterator first, const_iterator last) {
    IXOR_ASSERT(this->cbegin() <= first);
    IXOR_ASSERT(first <= last);
    IXOR_ASSERT(last <= this->cend());
    T* const base = data();
    const uint64_t index = static_cast<uint64_t>(first - base);
    const uint64_t n = static_cast<uint64_t>(last - first);
    if (n == 0) return base + (last - base);
    const uint64_t size = this->size();
    std::destroy(base + index, base + index + n);
    MoveDown(base, index + n, size + Policy::z, n);
    SetSize(kArraySchema, size - n);
    return base + index;
  }

  // A larger size leaves plain new elements (characters) without defined content until written.
  void resize(uint64_t n) {
    const uint64_t size = this->size();
    if (n < size) {
      erase(cbegin() + n, cend());
    } else if (n > size) {
      const uint64_t count = n - size;
      OpenHole(size, count, [count](T* hole) noexcept {
        if constexpr (!std::is_trivially_default_constructible_v<T>) {
          for (uint64_t i = 0; i < count; ++i) new (hole + i) T();
        }
        return count;
      });
    }
  }

  // Copies [first, last), which must not lie in this array, to `pos`; returns data() + its index.
  template <std::forward_iterator It>
  iterator insert(const_iterator pos, It first, It last) {
    const uint64_t index = static_cast<uint64_t>(pos - cbegin());
    if (first == last) return data() + index;
    const auto count = static_cast<uint64_t>(std::distance(first, last));
    OpenHole(index, count, [&first, count](T* hole) { return CopyConstruct(hole, first, count); });
    return data() + index;
  }

  // The element callback handed to the runtime: plain elements need none (the runtime copies bytes).
  static IxorArrayElementCallback Callback() noexcept {
    if constexpr (std::is_trivially_copyable_v<T>) {
      return {nullptr, nullptr};
    } else {
      return {&RelocateElements, nullptr};
    }
  }

  // Moves `count` elements to an uninitialised destination and destroys the sources; with a null
  // destination only destroys them. The runtime calls it with elements of a record it is moving.
  static void RelocateElements(void* source, void* destination, uint64_t count, void* /*user*/) noexcept {
    T* const src = static_cast<T*>(source);
    if (destination != nullptr) {
      T* const dst = static_cast<T*>(destination);
      for (uint64_t i = 0; i < count; ++i) {
        new (dst + i) T();
        dst[i] = std::move(src[i]);
      }
    }
    std::destroy(src, src + count);
  }

 private:
  template <class It>
  static uint64_t CopyConstruct(T* hole, It first, uint64_t count) {
    if constexpr (std::is_trivially_copyable_v<T> && std::contiguous_iterator<It> &&
                  std::is_same_v<std::remove_cv_t<std::iter_value_t<It>>, T>) {
      std::memcpy(hole, std::to_address(first), count * sizeof(T));
    } else {
      uint64_t made = 0;
      try {
        for (; made < count; ++made, ++first) new (hole + made) T(*first);
      } catch (...) {
        std::destroy(hole, hole + made);
        throw;
      }
    }
    return count;
  }

  // Moves [from, to) up by `by`, the last element first; what lies above `to` is uninitialised.
  static void MoveUp(T* base, uint64_t from, uint64_t to, uint64_t by) noexcept {
    if (by == 0 || from >= to) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(base + from + by, base + from, (to - from) * sizeof(T));
    } else {
      for (uint64_t i = to; i-- > from;) {
        new (base + i + by) T(std::move(base[i]));
        base[i].~T();
      }
    }
  }

  // Moves [from, to) down by `by`, the first element first; the `by` elements below `from` are
  // uninitialised.
  static void MoveDown(T* base, uint64_t from, uint64_t to, uint64_t by) noexcept {
    if (by == 0 || from >= to) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(base + from - by, base + from, (to - from) * sizeof(T));
    } else {
      for (uint64_t i = from; i < to; ++i) {
        new (base + i - by) T(std::move(base[i]));
        base[i].~T();
      }
    }
  }
};

// A terminated array: data() is always followed by a zero element, so it doubles as a C text.
template <class T>
class BaseString : public BaseArray<T, ArrayPolicyZ> {
  using Base = BaseArray<T, ArrayPolicyZ>;

 public:
  using typename Base::const_iterator;
  using typename Base::iterator;

  BaseString() noexcept {}  // user-provided: a new record writes only its two bytes
  explicit BaseString(StringView text) : BaseString() { insert(0, text); }
  explicit BaseString(const char* text) : BaseString(StringView(text)) {}
  BaseString(const BaseString& other) : BaseString(StringView(other)) {}
  BaseString(BaseString&&) noexcept = default;
  BaseString& operator=(BaseString&&) noexcept = default;

  BaseString& operator=(const BaseString& other) { return *this = StringView(other); }
  BaseString& operator=(const char* text) { return *this = StringView(text); }
  BaseString& operator=(StringView text) {
    if (Overlaps(text)) {
      const BaseString copy(text);
      return *this = StringView(copy);
    }
    this->erase(this->cbegin(), this->cend());
    insert(0, text);
    return *this;
  }

  using Base::insert;
  // Inserts the bytes of `text` at index `pos`; a view into this string is copied first, since
  // growing moves the bytes it points to.
  iterator insert(uint64_t pos, StringView text) {
    if (pos > this->size()) throw std::out_of_range("index out of range");
    if (Overlaps(text)) {
      const BaseString copy(text);
      return insert(pos, StringView(copy));
    }
    return Base::insert(this->cbegin() + pos, text.begin(), text.end());
  }

  BaseString& append(StringView text) {
    insert(this->size(), text);
    return *this;
  }
  BaseString& operator+=(StringView text) { return append(text); }

  const T* c_str() const noexcept { return this->data(); }
  operator StringView() const noexcept { return StringView(this->data(), this->size()); }  // NOLINT
  StringView view() const noexcept { return *this; }

  friend bool operator==(const BaseString& a, StringView b) noexcept { return StringView(a) == b; }
  friend bool operator==(const BaseString& a, const BaseString& b) noexcept { return StringView(a) == StringView(b); }

 private:
  bool Overlaps(StringView text) const noexcept {
    if (text.empty()) return false;
    const char* const first = this->data();
    const char* const last = first + this->size() + 1;  // the terminator counts as ours
    return std::less<const char*>{}(text.data(), last) && std::less<const char*>{}(first, text.data() + text.size());
  }
};

using String = BaseString<char>;
// An array of whole string records, as interfaces return key lists.
using StringArray = BaseArray<String, ArrayPolicyNonZ>;

static_assert(sizeof(String) == sizeof(IxorAbiArray) && alignof(String) == alignof(IxorAbiArray));
static_assert(String::kSchema == 0x00380001u, "the runtime knows strings by this schema");
static_assert(StringArray::kSchema == 0x00030020u, "the runtime knows string arrays by this schema");
static_assert(ArrayTe::SmallCapacityRaw(String::kArraySchema) == 31 && String::max_size() == 2147483647u);
static_assert(ArrayTe::SmallCapacityRaw(StringArray::kArraySchema) == 0);

// a + b + c in one growth: the three lengths are measured first.
inline String Concat(const char* a, const char* b, const char* c) {
  const uint64_t la = std::strlen(a);
  const uint64_t lb = std::strlen(b);
  const uint64_t lc = std::strlen(c);
  String result;
  result.reserve(CheckedAddOrThrow(CheckedAddOrThrow(CheckedAddOrThrow(la, lb), lc), uint64_t{1}));
  result.append(StringView(a, la));
  result.append(StringView(b, lb));
  result.append(StringView(c, lc));
  return result;
}

}  // namespace ixor::detail

namespace ixor {
using detail::String;
}  // namespace ixor
