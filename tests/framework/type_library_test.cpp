/*
 * Checks the serialized type library linked into this binary against the catalogue, the generated
 * interface constants and some values written out by hand. Before each test the fixture verifies
 * the buffer and maps every definition's address to its position. Names, tags and definitions are
 * parallel vectors, so one position identifies a definition in all three. Tests find a position by
 * searching for a name, or by following a reference that holds either an address or an index, and
 * then compare what is stored there. Most checks start from the catalogue; the tree and reference
 * tests walk the buffer itself.
 */
#include "framework/typelib/type_library.h"

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/abi/catalogue-gen.h"
#include "framework/abi/interfaces-gen.h"
#include "framework/detail/hash-impl.h"
#include "framework/typelib/schema_generated.h"

namespace {

namespace cat = ixor::catalogue;
namespace tl = ixor::typelib;
using TR = tl::TypeReference;

// The buffer as this binary carries it, read back through the symbols that the registration hands on.
class TypeLibraryTest : public ::testing::Test {
 protected:
  // The largest size_t lies above any count, so the bound check that callers make on a target also
  // rejects this value.
  static constexpr size_t kNotFound = SIZE_MAX;

  void SetUp() override {
    data_ = pictavo_type_library_start;
    size_ = static_cast<size_t>(pictavo_type_library_end - pictavo_type_library_start);
    ASSERT_GT(size_, 8u);
    // Verified before the first accessor runs, because flatbuffers getters follow offsets without
    // checking them. A fatal failure in SetUp keeps gtest from running the test body, so the tests
    // can use lib_ without a null check.
    flatbuffers::Verifier verifier(data_, size_);
    ASSERT_TRUE(tl::VerifyTypeLibraryBuffer(verifier));
    lib_ = tl::GetTypeLibrary(data_);
    ASSERT_NE(lib_->names(), nullptr);
    ASSERT_NE(lib_->definitions(), nullptr);
    ASSERT_NE(lib_->definitions_type(), nullptr);
    // Count() reads the length of names alone and then bounds access to all three vectors, so the
    // lengths have to agree.
    ASSERT_EQ(lib_->names()->size(), lib_->definitions()->size());
    ASSERT_EQ(lib_->names()->size(), lib_->definitions_type()->size());
    // The key is the address of the definition's table. A reference by offset yields that same
    // address, which turns a followed pointer back into a position.
    for (uint32_t i = 0; i < Count(); ++i) position_of_[lib_->definitions()->Get(i)] = i;
  }

  uint32_t Count() const { return lib_->names()->size(); }
  std::string_view NameAt(size_t i) const { return lib_->names()->Get(static_cast<uint32_t>(i))->string_view(); }
  TR TagAt(size_t i) const { return lib_->definitions_type()->Get(static_cast<uint32_t>(i)); }
  // Untyped, because the definitions are a vector of unions: the tag at the same position says
  // which table type the pointer may be cast to.
  const void* DefAt(size_t i) const { return lib_->definitions()->Get(static_cast<uint32_t>(i)); }

  // The reader's tree search: where it stops, the match or the first position past the end.
  size_t Search(std::string_view name) const {
    // The children of position i are 2i + 1 for smaller names and 2i + 2 for larger ones. With
    // three entries, a name above the root and below entry 2 goes 0, 2, 5; as 5 is not below 3,
    // the caller reads it as a miss.
    size_t i = 0;
    while (i < Count()) {
      const std::string_view here = NameAt(i);
      if (name == here) return i;
      i = name < here ? 2 * i + 1 : 2 * i + 2;
    }
    return i;
  }

  // Returns null after a failure that does not stop the test, so callers assert on the result
  // before using it. The tag is compared before the cast because a definition's pointer carries no
  // type of its own.
  template <class T>
  const T* Lookup(std::string_view name, TR tag) {
    const size_t i = Search(name);
    if (i >= Count()) {
      ADD_FAILURE() << name << " not found";
      return nullptr;
    }
    EXPECT_EQ(TagAt(i), tag) << name;
    return TagAt(i) == tag ? static_cast<const T*>(DefAt(i)) : nullptr;
  }

  // The position that a reference names, by offset (the member is the definition's table) or by index.
  size_t Target(TR tag, const void* member) const {
    // For the first group the union member is the definition's own table, so its address is looked
    // up. For the index group it is a small table holding the position. Primitives and NONE name
    // no definition and give kNotFound.
    switch (tag) {
      case TR::Interface: case TR::Struct: case TR::Enum: case TR::Error:
      case TR::InterfacePointer: case TR::RefStruct: case TR::RefEnum:
      case TR::NullableInterfacePointer: case TR::NullableStruct: case TR::NullableEnum:
      case TR::ArrayOfStruct: case TR::ArrayOfEnum: {
        auto it = position_of_.find(member);
        return it == position_of_.end() ? kNotFound : it->second;
      }
      case TR::Index: case TR::InterfacePointerByIndex: case TR::NullableInterfacePointerByIndex:
        // Returned as stored, without a range check; callers compare it with Count() before they
        // use it as a position.
        return static_cast<const tl::IndexReference*>(member)->index();
      default:
        return kNotFound;
    }
  }

  // The own index that the definition at position i stores.
  uint32_t StoredIndex(size_t i) const {
    switch (TagAt(i)) {
      case TR::Interface: return static_cast<const tl::InterfaceDefinition*>(DefAt(i))->index();
      case TR::Struct: return static_cast<const tl::StructDefinition*>(DefAt(i))->index();
      case TR::Enum: return static_cast<const tl::EnumDefinition*>(DefAt(i))->index();
      case TR::Error: return static_cast<const tl::ErrorDefinition*>(DefAt(i))->index();
      // UINT32_MAX cannot equal a position that the loops visit, so an unexpected tag also fails
      // the caller's comparison.
      default: ADD_FAILURE() << "definition tag " << static_cast<int>(TagAt(i)); return UINT32_MAX;
    }
  }

  static bool IsEmptyTable(const void* member) {
    if (member == nullptr) return false;
    // A flatbuffers vtable opens with two uint16 values, its own size in bytes and the table's
    // size, followed by one uint16 per field slot. A table with a single field would show 6 here,
    // not 4.
    const uint8_t* vtable = static_cast<const flatbuffers::Table*>(member)->GetVTable();
    uint16_t vtable_size;
    std::memcpy(&vtable_size, vtable, 2);
    return vtable_size == 4;  // just the two sizes: no fields
  }

  // Checks a parameter's, result's or field's type against the catalogue's, and that all primitive
  // references share one empty table.
  void ExpectType(const cat::TypeDesc& want, TR tag, const void* member, const std::string& where) {
    auto expect_primitive = [&](TR expected) {
      EXPECT_EQ(tag, expected) << where;
      EXPECT_TRUE(IsEmptyTable(member)) << where;
      // The first primitive met becomes the reference for the rest. gtest builds a new fixture
      // object for each test, so sharing is compared within one test, not across tests.
      if (!shared_empty_) shared_empty_ = member;
      EXPECT_EQ(member, shared_empty_) << where << ": primitives share one empty table";
    };
    // Several tags are accepted because an interface pointer may be stored by offset or by index.
    // The fatal assertion leaves just this lambda, so it protects the NameAt and TagAt calls below
    // it while the calling test carries on.
    auto expect_target = [&](std::initializer_list<TR> tags, TR kind) {
      EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << where << ": tag " << static_cast<int>(tag);
      const size_t target = Target(tag, member);
      ASSERT_LT(target, Count()) << where;
      EXPECT_EQ(NameAt(target), want.name) << where;
      EXPECT_EQ(TagAt(target), kind) << where;
    };
    // Every case returns, so the failure after the switch is reached just by a kind that has no
    // case here. A kind added to the catalogue needs its own line.
    switch (want.kind) {
      case cat::TypeKind::Void: return expect_primitive(TR::Void);
      case cat::TypeKind::Bool: return expect_primitive(TR::Bool);
      case cat::TypeKind::Int8: return expect_primitive(TR::Int8);
      case cat::TypeKind::UInt8: return expect_primitive(TR::UInt8);
      case cat::TypeKind::Int32: return expect_primitive(TR::Int32);
      case cat::TypeKind::UInt32: return expect_primitive(TR::UInt32);
      case cat::TypeKind::Int64: return expect_primitive(TR::Int64);
      case cat::TypeKind::Float32: return expect_primitive(TR::Float32);
      case cat::TypeKind::Float64: return expect_primitive(TR::Float64);
      case cat::TypeKind::String: return expect_primitive(TR::String);
      case cat::TypeKind::ArrayOfString: return expect_primitive(TR::ArrayOfString);
      case cat::TypeKind::Interface: return expect_target({TR::InterfacePointer, TR::InterfacePointerByIndex}, TR::Interface);
      case cat::TypeKind::NullableInterface:
        return expect_target({TR::NullableInterfacePointer, TR::NullableInterfacePointerByIndex}, TR::Interface);
      case cat::TypeKind::Struct: return expect_target({TR::Struct}, TR::Struct);
      case cat::TypeKind::Enum: return expect_target({TR::Enum}, TR::Enum);
      case cat::TypeKind::RefStruct: return expect_target({TR::RefStruct}, TR::Struct);
      case cat::TypeKind::RefEnum: return expect_target({TR::RefEnum}, TR::Enum);
    }
    ADD_FAILURE() << where << ": unknown kind";
  }

  // Total slots of an interface from the buffer alone: its own methods plus all of its bases'.
  size_t SlotCount(const tl::InterfaceDefinition* iface) const {
    size_t slots = 0;
    // The limit of 64 levels ends the walk if the bases form a loop, which then yields SIZE_MAX
    // like a base that does not resolve to an interface. For IImageView the sum is its own 5
    // methods plus the 42 slots of IView and its bases, 47 in all.
    for (int depth = 0; iface != nullptr && depth < 64; ++depth) {
      slots += iface->methods() ? iface->methods()->size() : 0;
      // NONE marks the root and is the one way to a valid total. It has to be tested before
      // Target, which would answer kNotFound for it.
      if (iface->base_type() == TR::NONE) return slots;
      const size_t base = Target(iface->base_type(), iface->base());
      if (base >= Count() || TagAt(base) != TR::Interface) return SIZE_MAX;
      iface = static_cast<const tl::InterfaceDefinition*>(DefAt(base));
    }
    return SIZE_MAX;
  }

  // The slot of an interface's own method, from the buffer alone.
  size_t SlotOf(std::string_view iface_name, std::string_view method) {
    const auto* iface = Lookup<tl::InterfaceDefinition>(iface_name, TR::Interface);
    if (!iface || !iface->methods()) return SIZE_MAX;
    // Own methods take the last slots, after all inherited ones. For IImageView that is 47 - 5 +
    // m, so setImage at m = 0 has slot 42 and setFit at m = 3 has slot 45. An inherited method is
    // not found under the derived name and gives SIZE_MAX.
    const size_t own = iface->methods()->size();
    for (uint32_t m = 0; m < own; ++m)
      if (iface->methods()->Get(m)->name()->string_view() == method) return SlotCount(iface) - own + m;
    return SIZE_MAX;
  }

  // Points into the binary's own image; the fixture neither copies nor frees the buffer.
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  const tl::TypeLibrary* lib_ = nullptr;
  std::map<const void*, uint32_t> position_of_;
  const void* shared_empty_ = nullptr;
};

TEST_F(TypeLibraryTest, BufferHeaderAndPlacement) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pictavo_type_library_start) % 16, 0u);
  const uint8_t zero[4] = {0, 0, 0, 0};
  // Flatbuffers keeps an optional file identifier in these four bytes, directly after the root
  // offset.
  EXPECT_EQ(std::memcmp(data_ + 4, zero, 4), 0) << "bytes 4-7 must be zero";
  uint32_t root_offset;
  std::memcpy(&root_offset, data_, 4);
  // An offset of 8 or more puts the root table behind both the offset itself and the four zero
  // bytes.
  EXPECT_GE(root_offset, 8u);
  EXPECT_LT(root_offset, size_);
  EXPECT_EQ(lib_->major_version(), 1);
  EXPECT_EQ(lib_->minor_version(), 2);
  // An absent vector reads as null, so this tells an empty vector that was written from one that
  // was left out.
  ASSERT_NE(lib_->reserved(), nullptr);
  EXPECT_EQ(lib_->reserved()->size(), 0u);
  // The catalogue tests look up each catalogue entry in the buffer, which cannot reveal a
  // definition that the catalogue lacks. Equal totals close that gap.
  EXPECT_EQ(Count(), std::size(cat::kInterfaces) + std::size(cat::kStructs) + std::size(cat::kEnums) + std::size(cat::kErrors));
}

TEST_F(TypeLibraryTest, DefinitionsFormABinarySearchTreeInLevelOrder) {
  std::vector<std::string_view> walk;
  // Visits the smaller subtree, the node and then the larger subtree, so three entries come out as
  // positions 1, 0, 2. If the names are placed for the search, the walk yields them sorted; the
  // strict comparison below also rules out duplicate names.
  std::function<void(size_t)> in_order = [&](size_t i) {
    if (i >= Count()) return;
    in_order(2 * i + 1);
    walk.push_back(NameAt(i));
    in_order(2 * i + 2);
  };
  in_order(0);
  ASSERT_EQ(walk.size(), Count());
  for (size_t i = 1; i < walk.size(); ++i) EXPECT_LT(walk[i - 1], walk[i]) << "in-order walk not strictly ascending at " << i;

  for (size_t i = 0; i < Count(); ++i) {
    // The walk proves the order, while this proves that the search itself ends at each position.
    // The stored index must match as well, since references by index rely on position and index
    // being the same number.
    EXPECT_EQ(Search(NameAt(i)), i) << NameAt(i);
    EXPECT_EQ(StoredIndex(i), i) << NameAt(i);
  }
  // Position 0 leaves its index out (the default) rather than storing a 0.
  ASSERT_EQ(TagAt(0), TR::Interface) << "the root of this catalogue's tree is an interface";
  // A missing scalar reads as its default, so StoredIndex gives 0 whether or not the field was
  // written. CheckField looks in the vtable and can tell the two apart.
  EXPECT_FALSE(static_cast<const flatbuffers::Table*>(DefAt(0))->CheckField(tl::InterfaceDefinition::VT_INDEX));
  // One field constant serves all four definition kinds, which holds just as long as each of their
  // tables keeps its index in the same vtable slot as InterfaceDefinition.
  for (size_t i = 1; i < Count(); ++i)
    EXPECT_TRUE(static_cast<const flatbuffers::Table*>(DefAt(i))->CheckField(tl::InterfaceDefinition::VT_INDEX)) << NameAt(i);
}

TEST_F(TypeLibraryTest, NamesNotInTheBufferEndPastTheEnd) {
  // The near misses are a bare prefix, a name one letter short, one letter long and one in other
  // case. Against names that begin with "com.", "a" goes left at each step (0, 1, 3, 7) and "zzz"
  // goes right (0, 2, 6, 14). string_view compares bytes as unsigned, so \xff sorts above ASCII.
  for (std::string_view name : {"", "a", "com.ulmeda.ixor", "com.ulmeda.ixor.IStandar", "com.ulmeda.ixor.IStandardX",
                                "com.ulmeda.ixor.istandard", "zzz", "\xff"}) {
    EXPECT_GE(Search(name), Count()) << name;
  }
}

TEST_F(TypeLibraryTest, EveryInterfaceMatchesTheCatalogue) {
  for (const cat::InterfaceDesc& want : cat::kInterfaces) {
    SCOPED_TRACE(want.name);
    const auto* iface = Lookup<tl::InterfaceDefinition>(want.name, TR::Interface);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->type_hash(), want.typeHash);
    if (want.base == nullptr) {
      EXPECT_EQ(iface->base_type(), TR::NONE);
    } else {
      // Target resolves either form of base, so this test does not care which one was written; the
      // reference test below checks that choice.
      ASSERT_TRUE(iface->base_type() == TR::Interface || iface->base_type() == TR::Index);
      const size_t base = Target(iface->base_type(), iface->base());
      ASSERT_LT(base, Count());
      EXPECT_EQ(NameAt(base), want.base);
      EXPECT_EQ(TagAt(base), TR::Interface);
    }
    EXPECT_EQ(SlotCount(iface), want.slotCount);
    // An interface without methods of its own may have no vector at all, which reads as null and
    // counts as zero. The assertion on the count also bounds the index into want.methods.
    const uint32_t own = iface->methods() ? iface->methods()->size() : 0;
    ASSERT_EQ(own, want.methodCount);
    // Inherited methods come first in the table, so the first own slot is the total less the own
    // count: 3 - 3 = 0 for IStandard, 47 - 5 = 42 for IImageView.
    const size_t first_slot = want.slotCount - own;
    for (uint32_t m = 0; m < own; ++m) {
      const tl::MethodDefinition* method = iface->methods()->Get(m);
      const cat::MethodDesc& wm = want.methods[m];
      const std::string where = std::string(want.name) + "." + wm.name;
      EXPECT_EQ(method->name()->string_view(), wm.name);
      EXPECT_EQ(first_slot + m, wm.slot) << where;
      EXPECT_EQ(method->infallible(), wm.infallible) << where;
      // The result goes through the same type check as each parameter, so a method without a
      // result must refer to the shared empty table with the Void tag.
      ExpectType(wm.result, method->result_type(), method->result(), where + " result");
      const uint32_t params = method->parameters() ? method->parameters()->size() : 0;
      ASSERT_EQ(params, wm.paramCount) << where;
      for (uint32_t p = 0; p < params; ++p) {
        const tl::ParameterDefinition* param = method->parameters()->Get(p);
        EXPECT_EQ(param->name()->string_view(), wm.params[p].name) << where;
        EXPECT_EQ(param->direction(), 0) << where;
        ExpectType(wm.params[p].type, param->type_type(), param->type(), where + "(" + wm.params[p].name + ")");
      }
    }
  }
}

TEST_F(TypeLibraryTest, SlotsAgreeWithTheGeneratedInterfaces) {
  namespace core = ixor::iface::com::ulmeda::ixor;
  namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;
  namespace react = ixor::iface::com::ulmeda::tavrin::uitoolkit::react;
  // One method to locate in the buffer, with the numbers that the generated header holds for it.
  // The method has to be declared by the interface itself, since SlotOf does not look in its
  // bases.
  struct Case {
    ixor::StringView iface;
    uint32_t hash;
    size_t slot_count;
    const char* method;
    size_t slot;
  };
  const Case cases[] = {
      {core::IDso::kName, core::IDso::kTypeHash, core::IDso::kSlotCount, "tryMakeComponent", core::IDso::k_tryMakeComponent_slot},
      {core::IProcess::kName, core::IProcess::kTypeHash, core::IProcess::kSlotCount, "makeError", core::IProcess::k_makeError_slot},
      {core::ILogger::kName, core::ILogger::kTypeHash, core::ILogger::kSlotCount, "getChild", core::ILogger::k_getChild_slot},
      {view::IView::kName, view::IView::kTypeHash, view::IView::kSlotCount, "getSize", view::IView::k_getSize_slot},
      {view::IImageView::kName, view::IImageView::kTypeHash, view::IImageView::kSlotCount, "setImage", view::IImageView::k_setImage_slot},
      {view::IImageView::kName, view::IImageView::kTypeHash, view::IImageView::kSlotCount, "getFit", view::IImageView::k_getFit_slot},
      {view::IViewModule::kName, view::IViewModule::kTypeHash, view::IViewModule::kSlotCount, "getImageCacheManager",
       view::IViewModule::k_getImageCacheManager_slot},
      {view::IImageLoadListener::kName, view::IImageLoadListener::kTypeHash, view::IImageLoadListener::kSlotCount,
       "onPrefetchComplete", view::IImageLoadListener::k_onPrefetchComplete_slot},
      {react::IPropsRegistryBuilder::kName, react::IPropsRegistryBuilder::kTypeHash, react::IPropsRegistryBuilder::kSlotCount,
       "build", react::IPropsRegistryBuilder::k_build_slot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.iface.sv()) + "." + c.method);
    const auto* iface = Lookup<tl::InterfaceDefinition>(c.iface.sv(), TR::Interface);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->type_hash(), c.hash);
    // Checked apart from the method's slot: a method added at the end of the interface changes
    // this total and leaves the slot of an earlier method alone.
    EXPECT_EQ(SlotCount(iface), c.slot_count);
    EXPECT_EQ(SlotOf(c.iface.sv(), c.method), c.slot);
  }
  // Slots named outright, independent of the generator.
  EXPECT_EQ(SlotOf("com.ulmeda.tavrin.uitoolkit.view.IImageView", "setImage"), 42u);
  EXPECT_EQ(SlotOf("com.ulmeda.tavrin.uitoolkit.view.IImageView", "setFit"), 45u);
  EXPECT_EQ(SlotOf("com.ulmeda.tavrin.uitoolkit.view.IView", "setSize"), 10u);
  EXPECT_EQ(SlotOf("com.ulmeda.tavrin.uitoolkit.view.IViewModule", "makeImageView"), 12u);
  EXPECT_EQ(SlotOf("com.ulmeda.tavrin.uitoolkit.view.IImageLoader", "prefetch"), 4u);
  EXPECT_EQ(SlotOf("com.ulmeda.tavrin.uitoolkit.view.IView", "reserved13"), 13u) << "placeholders keep the slots";
}

TEST_F(TypeLibraryTest, IStandardIsTheRootInterface) {
  // Kept for the end of the test, where the query's result must hold this very position.
  const size_t pos = Search("com.ulmeda.ixor.IStandard");
  ASSERT_LT(pos, Count());
  const auto* iface = Lookup<tl::InterfaceDefinition>("com.ulmeda.ixor.IStandard", TR::Interface);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->type_hash(), 0xb9e8c75cu);
  EXPECT_EQ(iface->base_type(), TR::NONE);
  // The tag alone says that there is no base. The member is still set, so a reader that follows it
  // finds a table and not null.
  EXPECT_TRUE(IsEmptyTable(iface->base())) << "the absent base still points at an empty table";
  ASSERT_NE(iface->methods(), nullptr);
  ASSERT_EQ(iface->methods()->size(), 3u);
  const char* names[] = {"addRef", "release", "tryQueryInterface"};
  const bool infallible[] = {true, true, false};
  for (uint32_t m = 0; m < 3; ++m) {
    EXPECT_EQ(iface->methods()->Get(m)->name()->string_view(), names[m]);
    EXPECT_EQ(iface->methods()->Get(m)->infallible(), infallible[m]) << names[m];
  }
  // The query's result names IStandard itself, which is being written then: by index.
  const tl::MethodDefinition* query = iface->methods()->Get(2);
  ASSERT_EQ(query->result_type(), TR::NullableInterfacePointerByIndex);
  EXPECT_EQ(static_cast<const tl::IndexReference*>(query->result())->index(), pos);
}

TEST_F(TypeLibraryTest, IImageViewExtendsIView) {
  const auto* iface = Lookup<tl::InterfaceDefinition>("com.ulmeda.tavrin.uitoolkit.view.IImageView", TR::Interface);
  ASSERT_NE(iface, nullptr);
  const size_t base = Target(iface->base_type(), iface->base());
  ASSERT_LT(base, Count());
  EXPECT_EQ(NameAt(base), "com.ulmeda.tavrin.uitoolkit.view.IView");
  ASSERT_NE(iface->methods(), nullptr);
  EXPECT_EQ(iface->methods()->size(), 5u);
  EXPECT_EQ(iface->methods()->Get(0)->name()->string_view(), "setImage");
  // 42 slots from IView and its bases plus the 5 counted above.
  EXPECT_EQ(SlotCount(iface), 47u);
}

TEST_F(TypeLibraryTest, ValueTypesMatchTheCatalogue) {
  for (const cat::StructDesc& want : cat::kStructs) {
    SCOPED_TRACE(want.name);
    // Needed below, where a constant of an extensible enumeration refers back to its structure by
    // this position.
    const size_t pos = Search(want.name);
    const auto* st = Lookup<tl::StructDefinition>(want.name, TR::Struct);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->type_hash(), want.typeHash);
    const uint32_t fields = st->fields() ? st->fields()->size() : 0;
    ASSERT_EQ(fields, want.fieldCount);
    for (uint32_t f = 0; f < fields; ++f) {
      const tl::FieldDefinition* field = st->fields()->Get(f);
      EXPECT_EQ(field->name()->string_view(), want.fields[f].name);
      // The description is built from the kind alone with a null name. That is enough for
      // primitive fields, whose check does not read the name; a field of a named type would need
      // the name here too.
      ExpectType({want.fields[f].type, nullptr}, field->type_type(), field->type(), want.fields[f].name);
    }
    const uint32_t constants = st->constants() ? st->constants()->size() : 0;
    ASSERT_EQ(constants, want.constantCount);
    for (uint32_t c = 0; c < constants; ++c) {
      const tl::ConstantDefinition* constant = st->constants()->Get(c);
      SCOPED_TRACE(want.constants[c].name);
      EXPECT_EQ(constant->name()->string_view(), want.constants[c].name);
      if (want.constantType == cat::TypeKind::Int32) {
        // value_as_Int32 returns null when the union holds another type, so the tag is asserted
        // before the value is read.
        ASSERT_EQ(constant->value_type(), tl::ConstantValue::Int32);
        EXPECT_EQ(constant->value_as_Int32()->value(), want.constants[c].value);
        continue;
      }
      // An extensible enumeration's constant: a value of the structure itself, which it names by its
      // own index, with the one uint8 field.
      ASSERT_EQ(constant->value_type(), tl::ConstantValue::Struct);
      const tl::StructValue* value = constant->value_as_Struct();
      ASSERT_EQ(value->type_type(), TR::Index);
      EXPECT_EQ(static_cast<const tl::IndexReference*>(value->type())->index(), pos);
      ASSERT_NE(value->fields(), nullptr);
      ASSERT_EQ(value->fields()->size(), 1u);
      // The fields of a structure value are a vector of unions with their tags alongside. The tag
      // has to be asserted first, as the static_cast below checks nothing.
      ASSERT_EQ(value->fields_type()->Get(0), tl::ConstantValue::UInt8);
      EXPECT_EQ(static_cast<const tl::UInt8Value*>(value->fields()->Get(0))->value(), want.constants[c].value);
    }
  }

  // A few values written out, so that a wrong catalogue cannot agree with itself.
  const auto* qi = Lookup<tl::StructDefinition>("com.ulmeda.ixor.QiFlags", TR::Struct);
  ASSERT_NE(qi, nullptr);
  EXPECT_EQ(qi->type_hash(), 0xbddb45aau);
  // QiFlags has constants and no fields, and the vector is then left out, not written empty. Size
  // below is the reverse case, with fields and no constants.
  EXPECT_EQ(qi->fields(), nullptr);
  ASSERT_EQ(qi->constants()->size(), 2u);
  EXPECT_EQ(qi->constants()->Get(1)->name()->string_view(), "MOVE_REFERENCE");
  EXPECT_EQ(qi->constants()->Get(1)->value_as_Int32()->value(), 2);
  const auto* fit = Lookup<tl::StructDefinition>("com.ulmeda.tavrin.uitoolkit.view.Fit", TR::Struct);
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(fit->fields()->Get(0)->name()->string_view(), "value");
  EXPECT_EQ(fit->fields()->Get(0)->type_type(), TR::UInt8);
  ASSERT_EQ(fit->constants()->size(), 5u);
  EXPECT_EQ(fit->constants()->Get(4)->name()->string_view(), "CENTER");
  // Two steps lead to the number: the constant is a structure value, and its one field holds the
  // uint8. CENTER is the fifth constant and holds 4.
  const auto* center = fit->constants()->Get(4)->value_as_Struct();
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(static_cast<const tl::UInt8Value*>(center->fields()->Get(0))->value(), 4);
  const auto* size = Lookup<tl::StructDefinition>("com.ulmeda.tavrin.uitoolkit.graphics.Size", TR::Struct);
  ASSERT_NE(size, nullptr);
  ASSERT_EQ(size->fields()->size(), 2u);
  EXPECT_EQ(size->fields()->Get(0)->type_type(), TR::Float32);
  EXPECT_EQ(size->fields()->Get(1)->name()->string_view(), "height");
  EXPECT_EQ(size->constants(), nullptr);
}

TEST_F(TypeLibraryTest, LogLevelIsAnInt8Enumeration) {
  // The details below cover one enumeration; a second one in the catalogue fails here until it
  // gets checks of its own.
  ASSERT_EQ(std::size(cat::kEnums), 1u);
  const auto* en = Lookup<tl::EnumDefinition>("com.ulmeda.ixor.LogLevel", TR::Enum);
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(en->type_hash(), 0xc2b8d64eu);
  EXPECT_EQ(en->underlying_type(), TR::Int8);
  const char* names[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
  ASSERT_NE(en->members(), nullptr);
  ASSERT_EQ(en->members()->size(), std::size(names));
  for (uint32_t m = 0; m < std::size(names); ++m) {
    EXPECT_EQ(en->members()->Get(m)->name()->string_view(), names[m]);
    ASSERT_EQ(en->members()->Get(m)->value_type(), tl::ConstantValue::Int8);
    // Values run upward from 0 in the order of the names, so DEBUG is 0 and FATAL is 4.
    EXPECT_EQ(en->members()->Get(m)->value_as_Int8()->value(), static_cast<int8_t>(m));
  }
}

TEST_F(TypeLibraryTest, ErrorTypesHangFromBaseError) {
  for (const cat::ErrorDesc& want : cat::kErrors) {
    SCOPED_TRACE(want.name);
    const auto* err = Lookup<tl::ErrorDefinition>(want.name, TR::Error);
    ASSERT_NE(err, nullptr);
    // Errors have no platform hash: theirs is the FNV-1a hash of the dotted name.
    EXPECT_EQ(err->type_hash(), ixor::detail::Fnv1aHash32(want.name));
    // Together with the line above, this ties three sources to one number: the buffer, the
    // catalogue and the hash computed here.
    EXPECT_EQ(err->type_hash(), want.typeHash);
    const std::string_view name = want.name;
    // For com.ulmeda.ixor.BaseError this leaves BaseError. Without a dot, rfind gives npos, which
    // wraps to 0 when 1 is added, and the whole name remains.
    EXPECT_EQ(err->short_name()->string_view(), name.substr(name.rfind('.') + 1));
    if (want.base == nullptr) {
      // BaseError is the one error allowed to have no base; any other that lost its base in the
      // catalogue fails here.
      EXPECT_EQ(name, "com.ulmeda.ixor.BaseError");
      EXPECT_EQ(err->base_type(), TR::NONE);
      continue;
    }
    ASSERT_EQ(err->base_type(), TR::Error) << "an error's base is always by offset";
    const size_t base = Target(err->base_type(), err->base());
    ASSERT_LT(base, Count());
    EXPECT_EQ(NameAt(base), want.base);
  }

  // The deepest chain, written out.
  std::vector<std::string_view> chain;
  const auto* err = Lookup<tl::ErrorDefinition>("com.ulmeda.ixor.ForeignOutOfBoundsError", TR::Error);
  // The limit of 8 ends the walk if the bases form a loop. The expected chain has four entries, so
  // a longer one is still collected far enough to show up in the comparison.
  while (err && chain.size() < 8) {
    chain.push_back(err->short_name()->string_view());
    err = err->base_type() == TR::Error ? err->base_as_Error() : nullptr;
  }
  EXPECT_EQ(chain, (std::vector<std::string_view>{"ForeignOutOfBoundsError", "OutOfBoundsError", "InvalidArgumentError",
                                                   "BaseError"}));
  const auto* key_not_found = Lookup<tl::ErrorDefinition>("com.ulmeda.tavrin.uitoolkit.react.KeyNotFoundError", TR::Error);
  ASSERT_NE(key_not_found, nullptr);
  // This base lies in another namespace, so the reference crosses from the react errors to the
  // core ones.
  ASSERT_NE(key_not_found->base_as_Error(), nullptr);
  EXPECT_EQ(key_not_found->base_as_Error()->short_name()->string_view(), "InvalidArgumentError");
}

// Every reference in the buffer names a definition of the right kind. One by offset points at a
// definition written before the referring one (at a higher address); one by index at the referring
// definition itself or one written after it (at a lower or equal address).
TEST_F(TypeLibraryTest, EveryReferenceResolvesToTheRightKind) {
  // Counted over the whole buffer and tested at the end, so that the address rules cannot pass
  // merely because one form of reference does not occur.
  size_t offset_refs = 0, index_refs = 0;
  auto check = [&](size_t from, TR tag, const void* member, TR want_kind, const std::string& where) {
    // Tags that name no definition have nothing to resolve. The range test relies on the primitive
    // tags from Void to String being contiguous in the enumeration; ArrayOfString lies outside
    // that range and is named on its own.
    if (tag == TR::NONE || (tag >= TR::Void && tag <= TR::String) || tag == TR::ArrayOfString) return;
    const size_t target = Target(tag, member);
    ASSERT_LT(target, Count()) << where << ": tag " << static_cast<int>(tag);
    if (want_kind != TR::NONE) EXPECT_EQ(TagAt(target), want_kind) << where;
    // Flatbuffers offsets to tables are unsigned and lead to higher addresses, and the buffer is
    // built from its end towards its start. A definition can therefore be named by offset just
    // after it is finished; one still open, or not yet begun, needs an index.
    const bool by_index = tag == TR::Index || tag == TR::InterfacePointerByIndex || tag == TR::NullableInterfacePointerByIndex;
    const auto* from_addr = static_cast<const uint8_t*>(DefAt(from));
    const auto* target_addr = static_cast<const uint8_t*>(DefAt(target));
    if (by_index) {
      ++index_refs;
      // Equality is the self-reference, as in IStandard, whose tryQueryInterface returns
      // IStandard.
      EXPECT_LE(target_addr, from_addr) << where << ": by index, yet already written";
    } else {
      ++offset_refs;
      // Strict, because a definition cannot hold an offset to itself while it is being written.
      EXPECT_GT(target_addr, from_addr) << where << ": by offset, yet not written before";
    }
  };
  // Derives the expected kind from the reference's own tag. For Index it gives NONE, as that tag
  // does not say what it names, and check then tests just the range and the address order.
  auto kind_of = [](TR tag) {
    switch (tag) {
      case TR::InterfacePointer: case TR::InterfacePointerByIndex: case TR::NullableInterfacePointer:
      case TR::NullableInterfacePointerByIndex: case TR::Interface:
        return TR::Interface;
      case TR::Struct: case TR::RefStruct: case TR::NullableStruct: case TR::ArrayOfStruct: return TR::Struct;
      case TR::Enum: case TR::RefEnum: case TR::NullableEnum: case TR::ArrayOfEnum: return TR::Enum;
      case TR::Error: return TR::Error;
      default: return TR::NONE;
    }
  };
  for (size_t i = 0; i < Count(); ++i) {
    const std::string name(NameAt(i));
    switch (TagAt(i)) {
      case TR::Interface: {
        const auto* d = static_cast<const tl::InterfaceDefinition*>(DefAt(i));
        check(i, d->base_type(), d->base(), TR::Interface, name + " base");
        if (!d->methods()) break;
        for (const tl::MethodDefinition* m : *d->methods()) {
          // A result names an interface through one of the pointer tags. The check below would
          // accept a bare Interface tag and, for Index, would not look at the kind, so both are
          // ruled out here.
          EXPECT_NE(m->result_type(), TR::Interface) << name << "." << m->name()->str();
          EXPECT_NE(m->result_type(), TR::Index) << name << "." << m->name()->str();
          check(i, m->result_type(), m->result(), kind_of(m->result_type()), name + "." + m->name()->str());
          if (!m->parameters()) continue;
          for (const tl::ParameterDefinition* p : *m->parameters())
            check(i, p->type_type(), p->type(), kind_of(p->type_type()), name + "." + m->name()->str() + "(" + p->name()->str() + ")");
        }
        break;
      }
      case TR::Struct: {
        const auto* d = static_cast<const tl::StructDefinition*>(DefAt(i));
        // Both vectors may be absent, and a range-based loop over a null vector would dereference
        // it.
        if (d->fields())
          for (const tl::FieldDefinition* f : *d->fields()) check(i, f->type_type(), f->type(), kind_of(f->type_type()), name);
        // Of a structure's constants, just those holding a structure value carry a type reference;
        // an Int32 constant has nothing to resolve.
        if (d->constants())
          for (const tl::ConstantDefinition* c : *d->constants())
            if (c->value_type() == tl::ConstantValue::Struct)
              check(i, c->value_as_Struct()->type_type(), c->value_as_Struct()->type(), TR::Struct, name + "." + c->name()->str());
        break;
      }
      case TR::Enum: {
        const auto* d = static_cast<const tl::EnumDefinition*>(DefAt(i));
        // An enumeration refers to no other definition, so its underlying tag is all there is to
        // check.
        EXPECT_TRUE(d->underlying_type() == TR::Int8 || d->underlying_type() == TR::UInt8 || d->underlying_type() == TR::Int32);
        break;
      }
      case TR::Error: {
        const auto* d = static_cast<const tl::ErrorDefinition*>(DefAt(i));
        check(i, d->base_type(), d->base(), TR::Error, name + " base");
        break;
      }
      default:
        ADD_FAILURE() << name << ": definition tag " << static_cast<int>(TagAt(i));
    }
  }
  // Both forms occur: the rule is exercised, not vacuous.
  EXPECT_GT(offset_refs, 0u);
  // IStandard's query result alone is enough to make this count positive.
  EXPECT_GT(index_refs, 0u);
}

}  // namespace
