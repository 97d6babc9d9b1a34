// The JavaScript value model of the stand-in host: construction, object access, equality, text.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ostream>

#include "reacthost_standin.h"

namespace reacthost_standin {
namespace {

// Below this many keys a look along them is as quick as a hash.
constexpr size_t kIndexedFrom = 16;

}  // namespace

JsValue::JsValue() = default;
// Needed beside the std::string overload: a literal would otherwise convert to bool in preference
// to a string. Null becomes an empty String, not Null.
JsValue::JsValue(const char* text) : kind_(Kind::String), str_(text == nullptr ? "" : text) {}
JsValue::JsValue(std::string text) : kind_(Kind::String), str_(std::move(text)) {}
JsValue::JsValue(double number) : kind_(Kind::Double), dbl_(number) {}
// Without this overload JsValue(1) would be ambiguous between double, int64_t and bool.
JsValue::JsValue(int number) : kind_(Kind::Int), int_(number) {}
JsValue::JsValue(int64_t number) : kind_(Kind::Int), int_(number) {}
JsValue::JsValue(bool flag) : kind_(Kind::Bool), bool_(flag) {}

JsValue::JsValue(const JsValue& other)
    : kind_(other.kind_), str_(other.str_), dbl_(other.dbl_), int_(other.int_), bool_(other.bool_),
      arr_(other.arr_), obj_(other.obj_) {
  // The copy gets an index of its own, because set and erase change the index along with the
  // entries of one value.
  if (other.index_) Reindex();
}

JsValue::JsValue(JsValue&& other) noexcept = default;

JsValue& JsValue::operator=(const JsValue& other) {
  // Copies first and moves after, so a copy that throws leaves this value as it was, and assigning
  // a value from inside this one works.
  if (this != &other) *this = JsValue(other);
  return *this;
}

JsValue& JsValue::operator=(JsValue&& other) noexcept = default;

JsValue::~JsValue() = default;

// The index maps each key to its place in obj_. The old one is dropped first and the new one is
// built aside, so if building throws there is no index and find walks the entries, which still
// gives the right answer.
void JsValue::Reindex() {
  index_.reset();
  if (obj_.size() < kIndexedFrom) return;
  auto index = std::make_unique<KeyIndex>();
  index->reserve(obj_.size());
  for (size_t i = 0; i < obj_.size(); ++i) index->emplace(obj_[i].first, i);
  index_ = std::move(index);
}

JsValue JsValue::Null() {
  JsValue v;
  v.kind_ = Kind::Null;
  return v;
}

JsValue JsValue::Undefined() { return JsValue(); }

JsValue JsValue::Arr(ArrayItems items) {
  JsValue v;
  v.kind_ = Kind::Array;
  v.arr_ = std::move(items);
  return v;
}

// The items a:1, b:2, a:3 give {"a":3,"b":2}.
JsValue JsValue::Obj(ObjectItems items) {
  JsValue v;
  v.kind_ = Kind::Object;
  // Through set, so that a repeated key keeps its first place and its last value.
  for (auto& [key, value] : items) v.set(key, std::move(value));
  return v;
}

JsValue JsValue::Obj(std::initializer_list<std::pair<std::string, JsValue>> items) {
  return Obj(ObjectItems(items.begin(), items.end()));
}

std::vector<std::string> JsValue::keys() const {
  std::vector<std::string> out;
  out.reserve(obj_.size());
  for (const auto& entry : obj_) out.push_back(entry.first);
  return out;
}

// The pointer is good until the next set or erase, which may move the entries. Null means the key
// is absent; a key that holds undefined gives a non-null pointer.
const JsValue* JsValue::find(const std::string& key) const {
  if (kind_ != Kind::Object) return nullptr;
  if (index_) {
    const auto it = index_->find(key);
    return it == index_->end() ? nullptr : &obj_[it->second].second;
  }
  for (const auto& entry : obj_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

JsValue& JsValue::set(const std::string& key, JsValue value) {
  // Anything that isn't an object is replaced by an empty one, and what it held is lost.
  if (kind_ != Kind::Object) *this = Obj();
  if (index_) {
    // obj_.size() is the place the new entry is about to take: with 16 keys present, the next one
    // is indexed at 16. If the key exists, its stored place is left alone.
    const auto [it, added] = index_->try_emplace(key, obj_.size());
    if (!added) return obj_[it->second].second = std::move(value);
    try {
      obj_.emplace_back(key, std::move(value));
    } catch (...) {
      // Takes the key back out, or the index would name a place past the end of obj_.
      index_->erase(it);
      throw;
    }
    return obj_.back().second;
  }
  for (auto& entry : obj_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return entry.second;
    }
  }
  obj_.emplace_back(key, std::move(value));
  // The 16th key brings the index into being; from then on the branch above handles each set.
  if (obj_.size() >= kIndexedFrom) Reindex();
  return obj_.back().second;
}

// Walks the entries even when there is an index, as the later ones have to move anyway. Going from
// 16 keys to 15 drops the index.
bool JsValue::erase(const std::string& key) {
  if (kind_ != Kind::Object) return false;
  for (auto it = obj_.begin(); it != obj_.end(); ++it) {
    if (it->first == key) {
      obj_.erase(it);
      // The keys after it moved up one place.
      if (index_) Reindex();
      return true;
    }
  }
  return false;
}

bool operator==(const JsValue& a, const JsValue& b) {
  // Kinds must match first, so Int 1 and Double 1.0 are not equal.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsValue::Kind::Null:
    case JsValue::Kind::Undefined:
      return true;
    case JsValue::Kind::String:
      return a.str_ == b.str_;
    case JsValue::Kind::Bool:
      return a.bool_ == b.bool_;
    case JsValue::Kind::Double:
      // As usual for doubles, NaN is not equal to itself.
      return a.dbl_ == b.dbl_;
    case JsValue::Kind::Int:
      return a.int_ == b.int_;
    case JsValue::Kind::Array:
      return a.arr_ == b.arr_;
    case JsValue::Kind::Object:
      // Order counts: {"a":1,"b":2} differs from {"b":2,"a":1}. The index takes no part.
      return a.obj_ == b.obj_;
  }
  return false;
}

namespace {

void Quote(std::string& out, const std::string& text) {
  out += '"';
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, don't look negative and fall
  // under the 0x20 test.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Appends to out and calls itself for nested values. The text is like JSON, without spaces, but
// undefined, NaN and Infinity appear as bare words.
void Write(std::string& out, const JsValue& v) {
  switch (v.kind()) {
    case JsValue::Kind::Null: out += "null"; return;
    case JsValue::Kind::Undefined: out += "undefined"; return;
    case JsValue::Kind::String: Quote(out, v.str()); return;
    case JsValue::Kind::Bool: out += v.boolean() ? "true" : "false"; return;
    case JsValue::Kind::Int: out += std::to_string(v.integer()); return;
    case JsValue::Kind::Double: {
      double d = v.dbl();
      // Must be handled before the loop below, where NaN would never compare equal to the text
      // read back.
      if (std::isnan(d)) { out += "NaN"; return; }
      if (std::isinf(d)) { out += d > 0 ? "Infinity" : "-Infinity"; return; }
      char buf[32];
      // The shortest text that reads back the same double.
      for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        // 0.1 stops at precision 1, while 12 needs 2 because the first try reads back as 10.
        // Seventeen digits are enough for any double, so the last try always fits.
        if (std::strtod(buf, nullptr) == d) break;
      }
      std::string text = buf;
      // A double stays recognisable as one: 300 prints as 300.0.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      out += text;
      return;
    }
    case JsValue::Kind::Array: {
      out += '[';
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i > 0) out += ',';
        Write(out, v.items()[i]);
      }
      out += ']';
      return;
    }
    case JsValue::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.entries()) {
        if (!first) out += ',';
        first = false;
        Quote(out, key);
        out += ':';
        Write(out, value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// A String comes out quoted and escaped even at the top level; use str() for the bare text.
std::string JsValue::ToString() const {
  std::string out;
  Write(out, *this);
  return out;
}

std::ostream& operator<<(std::ostream& out, const JsValue& value) { return out << value.ToString(); }

}  // namespace reacthost_standin
