// Build-time tool: writes the type library buffer that the shared object carries, from the interface
// catalogue, so that names, hashes and slots in the buffer are those the library's code is built with.
//
//   build_typelib <output file>
//
// Layout decisions the runtime's reader depends on:
// - definitions (with their names and tags) are stored as an implicit binary search tree in level
//   order: position 0 is the root, the children of i are 2i+1 and 2i+2, and an in-order walk visits
//   the names in ascending byte order; each definition records its own position;
// - the builder writes from the end of the buffer towards its start, so a reference to a definition
//   that is already written points at it by offset; one to the definition being written or to one
//   written later goes by index;
// - void and the primitives all share one empty table;
// - bytes 4-7 are zero.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "framework/abi/catalogue-gen.h"
#include "framework/typelib/schema_generated.h"

namespace {

namespace cat = ixor::catalogue;
namespace tl = ixor::typelib;
namespace fb = flatbuffers;

constexpr uint16_t kMajorVersion = 1;
constexpr uint16_t kMinorVersion = 2;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "build_typelib: %s\n", message.c_str());
  std::exit(1);
}

enum class DefKind { Interface, Struct, Enum, Error };

struct Definition {
  std::string name;
  DefKind kind;
  const void* desc;  // the catalogue descriptor of kind `kind`
  uint32_t position = 0;
  bool written = false;
  fb::Offset<void> table;
};

// A union field: its tag and its member.
template <class Tag>
struct UnionRef {
  Tag tag;
  fb::Offset<void> member;
};
using TypeRef = UnionRef<tl::TypeReference>;
using ConstRef = UnionRef<tl::ConstantValue>;

class Writer {
 public:
  Writer() : fbb_(1 << 16) {
    for (const auto& d : cat::kInterfaces) Add(d.name, DefKind::Interface, &d);
    for (const auto& d : cat::kStructs) Add(d.name, DefKind::Struct, &d);
    for (const auto& d : cat::kEnums) Add(d.name, DefKind::Enum, &d);
    for (const auto& d : cat::kErrors) Add(d.name, DefKind::Error, &d);
    PlaceInTree();
  }

  std::vector<uint8_t> Build() {
    empty_ = tl::CreateEmpty(fbb_).Union();
    // Value types first: interfaces then always refer to them by offset, which is the only form a
    // parameter, result or field of value type may take. Bases before derived types, for the same
    // reason (an error's base is by offset only).
    for (auto& d : defs_)
      if (d.kind == DefKind::Struct) WriteStruct(d);
    for (auto& d : defs_)
      if (d.kind == DefKind::Enum) WriteEnum(d);
    for (auto& d : defs_)
      if (d.kind == DefKind::Error) WriteErrorWithBases(d);
    for (auto& d : defs_)
      if (d.kind == DefKind::Interface) WriteInterfaceWithBases(d);

    std::vector<fb::Offset<fb::String>> names;
    std::vector<tl::TypeReference> tags;
    std::vector<fb::Offset<void>> members;
    for (const Definition* d : tree_) {
      names.push_back(fbb_.CreateString(d->name));
      tags.push_back(DefinitionTag(d->kind));
      members.push_back(d->table);
    }
    auto names_vec = fbb_.CreateVector(names);
    auto tags_vec = fbb_.CreateVector(tags);
    auto members_vec = fbb_.CreateVector(members);
    auto reserved = fbb_.CreateVector(std::vector<uint32_t>{});
    auto root = tl::CreateTypeLibrary(fbb_, kMajorVersion, kMinorVersion, names_vec, tags_vec, members_vec, reserved);
    // The format has no file identifier but wants bytes 4-7 zero. Without help they would hold the
    // root table's vtable whenever no alignment padding happens to fall there, so put four zero bytes
    // right after the root offset (any padding Finish adds is zero too).
    fbb_.PushElement<uint32_t>(0);
    fbb_.Finish(root);

    std::vector<uint8_t> out(fbb_.GetBufferPointer(), fbb_.GetBufferPointer() + fbb_.GetSize());
    fb::Verifier verifier(out.data(), out.size());
    if (!tl::VerifyTypeLibraryBuffer(verifier)) Fail("the written buffer does not verify");
    if (out.size() < 8 || out[4] != 0 || out[5] != 0 || out[6] != 0 || out[7] != 0)
      Fail("bytes 4-7 of the buffer are not zero");
    return out;
  }

 private:
  void Add(const char* name, DefKind kind, const void* desc) {
    if (!by_name_.emplace(name, defs_.size()).second) Fail(std::string("duplicate definition ") + name);
    defs_.push_back(Definition{name, kind, desc, 0, false, {}});
  }

  // Level-order positions of a complete binary tree, filled by an in-order walk with the names in
  // ascending byte order (std::string compares as unsigned bytes).
  void PlaceInTree() {
    std::vector<Definition*> sorted;
    for (auto& d : defs_) sorted.push_back(&d);
    std::sort(sorted.begin(), sorted.end(), [](const Definition* a, const Definition* b) { return a->name < b->name; });
    tree_.assign(sorted.size(), nullptr);
    size_t next = 0;
    FillInOrder(0, sorted, next);
    for (size_t i = 0; i < tree_.size(); ++i) tree_[i]->position = static_cast<uint32_t>(i);
  }

  void FillInOrder(size_t pos, const std::vector<Definition*>& sorted, size_t& next) {
    if (pos >= sorted.size()) return;
    FillInOrder(2 * pos + 1, sorted, next);
    tree_[pos] = sorted[next++];
    FillInOrder(2 * pos + 2, sorted, next);
  }

  static tl::TypeReference DefinitionTag(DefKind kind) {
    switch (kind) {
      case DefKind::Interface: return tl::TypeReference::Interface;
      case DefKind::Struct: return tl::TypeReference::Struct;
      case DefKind::Enum: return tl::TypeReference::Enum;
      case DefKind::Error: return tl::TypeReference::Error;
    }
    Fail("unknown definition kind");
  }

  Definition& Find(const char* name, DefKind kind, std::string_view context) {
    auto it = name ? by_name_.find(name) : by_name_.end();
    if (it == by_name_.end() || defs_[it->second].kind != kind)
      Fail(std::string(context) + ": no definition of the right kind named " + (name ? name : "(null)"));
    return defs_[it->second];
  }

  // An empty list is left out, like any field at its default.
  template <class T>
  fb::Offset<fb::Vector<T>> VectorOrAbsent(const std::vector<T>& items) {
    return items.empty() ? fb::Offset<fb::Vector<T>>() : fbb_.CreateVector(items);
  }

  fb::Offset<void> Index(const Definition& d) {
    return fbb_.CreateStruct(tl::IndexReference(d.position)).Union();
  }

  // A primitive as a TypeReference: tags 2-13 in the order bool ... string.
  static tl::TypeReference PrimitiveTag(cat::TypeKind kind, std::string_view context) {
    switch (kind) {
      case cat::TypeKind::Void: return tl::TypeReference::Void;
      case cat::TypeKind::Bool: return tl::TypeReference::Bool;
      case cat::TypeKind::Int8: return tl::TypeReference::Int8;
      case cat::TypeKind::UInt8: return tl::TypeReference::UInt8;
      case cat::TypeKind::Int32: return tl::TypeReference::Int32;
      case cat::TypeKind::UInt32: return tl::TypeReference::UInt32;
      case cat::TypeKind::Int64: return tl::TypeReference::Int64;
      case cat::TypeKind::Float32: return tl::TypeReference::Float32;
      case cat::TypeKind::Float64: return tl::TypeReference::Float64;
      case cat::TypeKind::String: return tl::TypeReference::String;
      case cat::TypeKind::ArrayOfString: return tl::TypeReference::ArrayOfString;
      default: Fail(std::string(context) + ": not a primitive type");
    }
  }

  // The type of a parameter, result or field.
  TypeRef MemberType(const cat::TypeDesc& type, std::string_view context) {
    switch (type.kind) {
      case cat::TypeKind::Interface:
      case cat::TypeKind::NullableInterface: {
        const bool nullable = type.kind == cat::TypeKind::NullableInterface;
        Definition& d = Find(type.name, DefKind::Interface, context);
        if (d.written)
          return {nullable ? tl::TypeReference::NullableInterfacePointer : tl::TypeReference::InterfacePointer, d.table};
        return {nullable ? tl::TypeReference::NullableInterfacePointerByIndex : tl::TypeReference::InterfacePointerByIndex,
                Index(d)};
      }
      case cat::TypeKind::Struct:
        return {tl::TypeReference::Struct, WrittenValueType(type.name, DefKind::Struct, context)};
      case cat::TypeKind::RefStruct:
        return {tl::TypeReference::RefStruct, WrittenValueType(type.name, DefKind::Struct, context)};
      case cat::TypeKind::Enum:
        return {tl::TypeReference::Enum, WrittenValueType(type.name, DefKind::Enum, context)};
      case cat::TypeKind::RefEnum:
        return {tl::TypeReference::RefEnum, WrittenValueType(type.name, DefKind::Enum, context)};
      default:
        return {PrimitiveTag(type.kind, context), empty_};
    }
  }

  fb::Offset<void> WrittenValueType(const char* name, DefKind kind, std::string_view context) {
    Definition& d = Find(name, kind, context);
    if (!d.written) Fail(std::string(context) + ": value type " + d.name + " referred to before it is written");
    return d.table;
  }

  // A scalar constant of the given type, out of line.
  ConstRef Scalar(cat::TypeKind type, int64_t value, std::string_view context) {
    auto in_range = [&](auto lo, auto hi) {
      if (value < static_cast<int64_t>(lo) || value > static_cast<int64_t>(hi))
        Fail(std::string(context) + ": constant " + std::to_string(value) + " out of range of its type");
    };
    switch (type) {
      case cat::TypeKind::Bool:
        in_range(0, 1);
        return {tl::ConstantValue::Bool, fbb_.CreateStruct(tl::BoolValue(value != 0)).Union()};
      case cat::TypeKind::Int8:
        in_range(INT8_MIN, INT8_MAX);
        return {tl::ConstantValue::Int8, fbb_.CreateStruct(tl::Int8Value(static_cast<int8_t>(value))).Union()};
      case cat::TypeKind::UInt8:
        in_range(0, UINT8_MAX);
        return {tl::ConstantValue::UInt8, fbb_.CreateStruct(tl::UInt8Value(static_cast<uint8_t>(value))).Union()};
      case cat::TypeKind::Int32:
        in_range(INT32_MIN, INT32_MAX);
        return {tl::ConstantValue::Int32, fbb_.CreateStruct(tl::Int32Value(static_cast<int32_t>(value))).Union()};
      case cat::TypeKind::UInt32:
        in_range(0, UINT32_MAX);
        return {tl::ConstantValue::UInt32, fbb_.CreateStruct(tl::UInt32Value(static_cast<uint32_t>(value))).Union()};
      case cat::TypeKind::Int64:
        return {tl::ConstantValue::Int64, fbb_.CreateStruct(tl::Int64Value(value)).Union()};
      default:
        Fail(std::string(context) + ": no integer constant of this type");
    }
  }

  fb::Offset<fb::Vector<fb::Offset<tl::MethodDefinition>>> Methods(const cat::InterfaceDesc& iface) {
    std::vector<fb::Offset<tl::MethodDefinition>> methods;
    for (size_t m = 0; m < iface.methodCount; ++m) {
      const cat::MethodDesc& method = iface.methods[m];
      const std::string context = std::string(iface.name) + "." + method.name;
      std::vector<fb::Offset<tl::ParameterDefinition>> params;
      for (size_t p = 0; p < method.paramCount; ++p) {
        const cat::ParamDesc& param = method.params[p];
        auto name = fbb_.CreateString(param.name);
        TypeRef type = MemberType(param.type, context + "(" + param.name + ")");
        params.push_back(tl::CreateParameterDefinition(fbb_, name, type.tag, type.member));
      }
      auto name = fbb_.CreateString(method.name);
      TypeRef result = MemberType(method.result, context);
      auto params_vec = VectorOrAbsent(params);
      methods.push_back(tl::CreateMethodDefinition(fbb_, name, result.tag, result.member, params_vec, method.infallible));
    }
    return VectorOrAbsent(methods);
  }

  void WriteInterfaceWithBases(Definition& d) {
    if (d.written) return;
    const auto& iface = *static_cast<const cat::InterfaceDesc*>(d.desc);
    if (iface.base) {
      Definition& base = Find(iface.base, DefKind::Interface, iface.name);
      if (visiting_.count(&base)) Fail(std::string("interface base cycle at ") + iface.name);
      visiting_.insert(&d);
      WriteInterfaceWithBases(base);
      visiting_.erase(&d);
    }
    auto methods = Methods(iface);
    // The root interface has no base: tag 0, with the member present and pointing at the empty table.
    TypeRef base{tl::TypeReference::NONE, empty_};
    if (iface.base) {
      Definition& b = Find(iface.base, DefKind::Interface, iface.name);
      base = b.written ? TypeRef{tl::TypeReference::Interface, b.table} : TypeRef{tl::TypeReference::Index, Index(b)};
    }
    d.table = tl::CreateInterfaceDefinition(fbb_, iface.typeHash, d.position, base.tag, base.member, methods).Union();
    d.written = true;
  }

  void WriteStruct(Definition& d) {
    const auto& st = *static_cast<const cat::StructDesc*>(d.desc);
    std::vector<fb::Offset<tl::FieldDefinition>> fields;
    for (size_t f = 0; f < st.fieldCount; ++f) {
      auto name = fbb_.CreateString(st.fields[f].name);
      auto tag = PrimitiveTag(st.fields[f].type, std::string(st.name) + "." + st.fields[f].name);
      fields.push_back(tl::CreateFieldDefinition(fbb_, name, tag, empty_));
    }
    std::vector<fb::Offset<tl::ConstantDefinition>> constants;
    for (size_t c = 0; c < st.constantCount; ++c) {
      const cat::ConstantDesc& constant = st.constants[c];
      const std::string context = std::string(st.name) + "." + constant.name;
      ConstRef value{};
      if (st.constantType == cat::TypeKind::Struct) {
        // A constant of the structure's own type (an extensible enumeration): a value of each field,
        // and the structure names itself by index since it is the definition being written.
        if (st.fieldCount != 1) Fail(context + ": a structure constant needs exactly one field");
        ConstRef field = Scalar(st.fields[0].type, constant.value, context);
        auto field_tags = fbb_.CreateVector(std::vector<tl::ConstantValue>{field.tag});
        auto field_values = fbb_.CreateVector(std::vector<fb::Offset<void>>{field.member});
        value = {tl::ConstantValue::Struct,
                 tl::CreateStructValue(fbb_, tl::TypeReference::Index, Index(d), field_tags, field_values).Union()};
      } else {
        value = Scalar(st.constantType, constant.value, context);
      }
      auto name = fbb_.CreateString(constant.name);
      constants.push_back(tl::CreateConstantDefinition(fbb_, name, value.tag, value.member));
    }
    auto fields_vec = VectorOrAbsent(fields);
    auto constants_vec = VectorOrAbsent(constants);
    d.table = tl::CreateStructDefinition(fbb_, st.typeHash, d.position, fields_vec, constants_vec).Union();
    d.written = true;
  }

  void WriteEnum(Definition& d) {
    const auto& en = *static_cast<const cat::EnumDesc*>(d.desc);
    std::vector<fb::Offset<tl::EnumMemberDefinition>> members;
    for (size_t m = 0; m < en.memberCount; ++m) {
      ConstRef value = Scalar(en.underlying, en.members[m].value, std::string(en.name) + "." + en.members[m].name);
      auto name = fbb_.CreateString(en.members[m].name);
      members.push_back(tl::CreateEnumMemberDefinition(fbb_, name, value.tag, value.member));
    }
    auto members_vec = fbb_.CreateVector(members);
    d.table = tl::CreateEnumDefinition(fbb_, en.typeHash, d.position, PrimitiveTag(en.underlying, en.name), empty_,
                                       members_vec)
                  .Union();
    d.written = true;
  }

  void WriteErrorWithBases(Definition& d) {
    if (d.written) return;
    const auto& err = *static_cast<const cat::ErrorDesc*>(d.desc);
    TypeRef base{tl::TypeReference::NONE, 0};
    if (err.base) {
      Definition& b = Find(err.base, DefKind::Error, err.name);
      if (visiting_.count(&b)) Fail(std::string("error base cycle at ") + err.name);
      visiting_.insert(&d);
      WriteErrorWithBases(b);
      visiting_.erase(&d);
      base = {tl::TypeReference::Error, b.table};
    }
    auto short_name = fbb_.CreateString(err.shortName);
    d.table = tl::CreateErrorDefinition(fbb_, err.typeHash, d.position, short_name, base.tag, base.member).Union();
    d.written = true;
  }

  fb::FlatBufferBuilder fbb_;
  fb::Offset<void> empty_;
  std::vector<Definition> defs_;
  std::map<std::string, size_t> by_name_;
  std::vector<Definition*> tree_;          // definitions by position
  std::set<const Definition*> visiting_;  // bases being written: catches a cycle
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: build_typelib <output file>");
  const std::vector<uint8_t> buffer = Writer().Build();
  const std::string path = argv[1];
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) Fail("cannot open " + temp + ": " + std::strerror(errno));
  const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
  if (std::fclose(f) != 0 || !ok) Fail("cannot write " + temp);
  // Replace the old buffer only once the new one is complete.
  if (std::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot rename " + temp + " to " + path);
  return 0;
}
