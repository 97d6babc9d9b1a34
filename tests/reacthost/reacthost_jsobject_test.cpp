// JavaScript objects as the host hands them to the library, their builder, and the value model tests
// read them with.
#include <cmath>

#include "host_test.h"

namespace reacthost_test {
namespace {

using reacthost_standin::MakeJsObject;
using reacthost_standin::MakeJsObjectBuilder;
using reacthost_standin::ReadJsObject;
using Kind = JsValue::Kind;

class JsObjectTest : public HostTest {};

// One entry for each kind of value, with null and undefined kept apart, and 200 stored as an int
// beside the double 300.5. The key order test and the printing test spell out this whole object,
// so adding, renaming or moving an entry means changing both.
const JsValue kSample = JsValue::Obj({
    {"uri", "https://example.com/a.png"},
    {"width", 300.5},
    {"height", int64_t{200}},
    {"cached", true},
    {"nothing", JsValue::Null()},
    {"missing", JsValue::Undefined()},
    {"list", JsValue::Arr({1, "two"})},
    {"nested", JsValue::Obj({{"priority", "high"}, {"deep", JsValue::Obj({{"x", 1.0}})}})},
});

TEST_F(JsObjectTest, KeysComeInTheOrderTheyWereSet) {
  void* object = MakeJsObject(kSample);
  EXPECT_EQ(Keys(object),
            (std::vector<std::string>{"uri", "width", "height", "cached", "nothing", "missing", "list", "nested"}));
  standin::Release(object);

  void* empty = MakeJsObject(JsValue::Obj());
  EXPECT_TRUE(Keys(empty).empty());
  standin::Release(empty);
  // A long key goes out as a LARGE string record.
  std::string longKey(100, 'k');
  void* one = MakeJsObject(JsValue::Obj({{longKey, 1}}));
  EXPECT_EQ(Keys(one), std::vector<std::string>{longKey});
  standin::Release(one);
}

TEST_F(JsObjectTest, EachKeyAnswersItsTypeAndValue) {
  struct Case {
    const char* key;
    Kind type;
    std::string asString;  // getString's text, or "error [types]: ..." prefix
    bool number;
    double asDouble;
  };
  // This is only the start of the expected answer. The comparison with getString's text cuts the
  // real answer to the same length, so the words after the error types are left unchecked here.
  const std::string wrong = std::string("error [") + reacthost_standin::kInvalidArgumentTypes + "]";
  const Case cases[] = {
      {"uri", Kind::String, "https://example.com/a.png", false, 0},
      {"width", Kind::Double, "300.5", true, 300.5},
      {"height", Kind::Int, "200", true, 200},
      {"cached", Kind::Bool, "true", false, 0},
      {"nothing", Kind::Null, wrong, false, 0},
      {"missing", Kind::Undefined, wrong, false, 0},
      {"list", Kind::Array, wrong, false, 0},
      {"nested", Kind::Object, wrong, false, 0},
  };
  void* object = MakeJsObject(kSample);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    standin::BytePair type = TypeOf(object, c.key);
    EXPECT_EQ(type.error, nullptr) << TakeError(type.error);
    // The type comes back as a single byte that must equal the number of the Kind enumerator, so
    // the order of Kind is part of what is tested.
    EXPECT_EQ(type.value, static_cast<uint8_t>(c.type));
    EXPECT_EQ(StringOf(object, c.key).substr(0, c.asString.size()), c.asString);
    DoublePair d = DoubleOf(object, c.key);
    // An int also answers as a double (200 gives 200.0), but a bool is refused here even though it
    // answers as the string "true".
    if (c.number) {
      EXPECT_EQ(d.error, nullptr) << TakeError(d.error);
      EXPECT_EQ(d.value, c.asDouble);
    } else {
      // TakeError's text has no leading "error ", so its six characters are dropped from the
      // prefix. A result of 0 from rfind with start position 0 means "starts with".
      EXPECT_EQ(TakeError(d.error).rfind(wrong.substr(6), 0), 0u);
    }
    WordPair o = ObjectOf(object, c.key);
    if (c.type == Kind::Object) {
      void* nested = ValueOf(o);
      EXPECT_EQ(ReadJsObject(nested), *kSample.find("nested"));
      // The nested object comes with a reference of its own, which must be released apart from the
      // outer object's.
      standin::Release(nested);
    } else {
      EXPECT_EQ(o.value, 0u);
      EXPECT_NE(TakeError(o.error), "");
    }
  }
  standin::Release(object);
}

TEST_F(JsObjectTest, AMissingKeyIsKeyNotFoundNamingTheKey) {
  void* object = MakeJsObject(kSample);
  // The sample holds "uri", so asking for "Uri" also shows that case matters. The message is
  // compared whole, through all four ways of reading.
  const std::string expected = std::string("[") + reacthost_standin::kKeyNotFoundTypes + "]: no key \"Uri\" in the object";
  EXPECT_EQ(TakeError(TypeOf(object, "Uri").error), expected);
  EXPECT_EQ(StringOf(object, "Uri"), "error " + expected);
  EXPECT_EQ(TakeError(DoubleOf(object, "Uri").error), expected);
  WordPair o = ObjectOf(object, "Uri");
  EXPECT_EQ(o.value, 0u);
  EXPECT_EQ(TakeError(o.error), expected);
  // Keys are exact bytes: an empty key, or one with a blank, is another key.
  EXPECT_NE(TakeError(TypeOf(object, "").error), "");
  EXPECT_NE(TakeError(TypeOf(object, "uri ").error), "");
  standin::Release(object);
}

TEST_F(JsObjectTest, ANullKeyWithALengthIsRefused) {
  void* object = MakeJsObject(kSample);
  // Slot 4 is the type query. It is called directly to pair a null pointer with length 3, and the
  // casts spell out the pointer and 64-bit length types that are passed.
  standin::BytePair type = CallSlot<standin::BytePair>(object, 4, static_cast<const char*>(nullptr), uint64_t{3});
  EXPECT_EQ(TakeError(type.error), "[com.ulmeda.ixor.InvalidArgumentError]: null key with a non-zero length");
  standin::Release(object);
}

TEST_F(JsObjectTest, TheObjectIsACopyOfTheValue) {
  JsValue value = JsValue::Obj({{"a", 1}});
  void* object = MakeJsObject(value);
  // Changed after the object was made: a read through the object must still give 1, not 2.
  value.set("a", 2);
  EXPECT_EQ(ReadJsObject(object), JsValue::Obj({{"a", 1}}));
  standin::Release(object);
  // Anything but an object gives an empty object.
  void* fromString = MakeJsObject(JsValue("text"));
  EXPECT_EQ(ReadJsObject(fromString), JsValue::Obj());
  standin::Release(fromString);
}

TEST_F(JsObjectTest, AFreshBuilderBuildsAnEmptyObject) {
  void* builder = MakeJsObjectBuilder();
  void* built = ValueOf(Build(builder));
  EXPECT_TRUE(Keys(built).empty());
  EXPECT_EQ(ReadJsObject(built), JsValue::Obj());
  standin::Release(built);
  standin::Release(builder);
}

TEST_F(JsObjectTest, SetDoubleOnTheReturnedBuilderReachesTheSameObject) {
  void* builder = MakeJsObjectBuilder();
  void* second = ValueOf(SetDouble(builder, "width", 300));
  EXPECT_NE(second, builder) << "a builder of its own, so that a caller's leak shows";
  void* third = ValueOf(SetDouble(second, "height", 200));
  // Both returned builders are let go before the build, so the keys they set must live on through
  // the first builder alone.
  standin::Release(third);
  standin::Release(second);
  // Build on the first builder sees both keys.
  void* built = ValueOf(Build(builder));
  EXPECT_EQ(ReadJsObject(built), JsValue::Obj({{"width", 300.0}, {"height", 200.0}}));
  // The whole number 300 must stay a double. Equality is kind sensitive, so an int 300 would fail
  // the comparison above as well.
  EXPECT_EQ(TypeOf(built, "width").value, static_cast<uint8_t>(Kind::Double));
  standin::Release(built);

  // A key set again keeps its place and takes the new value; a later build sees it, the earlier object not.
  void* again = ValueOf(SetDouble(builder, "width", 1.5));
  standin::Release(again);
  void* rebuilt = ValueOf(Build(builder));
  EXPECT_EQ(ReadJsObject(rebuilt), JsValue::Obj({{"width", 1.5}, {"height", 200.0}}));
  standin::Release(rebuilt);
  standin::Release(builder);
}

// A hand-laid IJsObject that forwards to a stand-in one, so that ReadJsObject must go through a table.
void* gInner = nullptr;
// Fills slots 0 and 1, so a call there leaves the forwarder, a local variable of the test,
// untouched.
void FwdNoop(void*) {}
// Like the other forwarders, it ignores the object it was called on and calls the same slot of
// gInner. gInner must therefore hold a live object whenever the table is used.
void* FwdKeys(void*, IxorAbiArray* out) { return CallSlot<void*>(gInner, 3, out); }
standin::BytePair FwdType(void*, const char* k, uint64_t n) { return CallSlot<standin::BytePair>(gInner, 4, k, n); }
void* FwdString(void*, IxorAbiArray* out, const char* k, uint64_t n) { return CallSlot<void*>(gInner, 7, out, k, n); }
DoublePair FwdDouble(void*, const char* k, uint64_t n) { return CallSlot<DoublePair>(gInner, 9, k, n); }
// Hands out gInner's own nested object rather than another forwarder, so only the outermost level
// is read through this table.
WordPair FwdObject(void*, const char* k, uint64_t n) { return CallSlot<WordPair>(gInner, 12, k, n); }
// The position is the slot number: keys at 3, type at 4, string at 7, double at 9, object at 12.
// The null entries are slots the reader must not call, as a call there would go through a null
// pointer.
const void* const kForwarderTable[13] = {
    STANDIN_SLOT(FwdNoop), STANDIN_SLOT(FwdNoop), nullptr, STANDIN_SLOT(FwdKeys), STANDIN_SLOT(FwdType),
    nullptr, nullptr, STANDIN_SLOT(FwdString), nullptr, STANDIN_SLOT(FwdDouble), nullptr, nullptr,
    STANDIN_SLOT(FwdObject),
};

TEST_F(JsObjectTest, ReadJsObjectReadsAForeignObjectThroughItsSlots) {
  // A pointer to the table as the first word is all this object consists of.
  struct Forwarder {
    const void* const* table;
  } forwarder{kForwarderTable};
  JsValue value = JsValue::Obj({{"s", "x"}, {"d", 2.5}, {"i", 7}, {"o", JsValue::Obj({{"n", JsValue::Null()}})}});
  gInner = MakeJsObject(value);
  // Starts non-empty to show that a complete read clears the text instead of leaving the old one.
  std::string why = "stale";
  EXPECT_EQ(ReadJsObject(&forwarder, &why), value);
  EXPECT_EQ(why, "");

  // What the slots cannot give (a bool) is kept as undefined and said.
  standin::Release(gInner);
  // The forwarder stays the same and only the object behind it changes. The key "b" must survive
  // even though its value cannot be read.
  gInner = MakeJsObject(JsValue::Obj({{"b", true}}));
  EXPECT_EQ(ReadJsObject(&forwarder, &why), JsValue::Obj({{"b", JsValue::Undefined()}}));
  EXPECT_NE(why, "");
  standin::Release(gInner);
}

TEST(JsValue, EqualityIsStructuralAndKindSensitive) {
  EXPECT_EQ(JsValue::Obj({{"a", 1}, {"b", "x"}}), JsValue::Obj({{"a", 1}, {"b", "x"}}));
  EXPECT_NE(JsValue::Obj({{"a", 1}, {"b", "x"}}), JsValue::Obj({{"b", "x"}, {"a", 1}})) << "key order counts";
  EXPECT_NE(JsValue(1), JsValue(1.0)) << "an int is no double";
  EXPECT_NE(JsValue::Null(), JsValue::Undefined());
  EXPECT_NE(JsValue("1"), JsValue(1));
  // NaN differs even from itself, so a value holding one cannot be checked with EXPECT_EQ against
  // an expected value.
  EXPECT_NE(JsValue(std::nan("")), JsValue(std::nan("")));
  EXPECT_EQ(JsValue::Arr({1, JsValue::Arr({})}), JsValue::Arr({1, JsValue::Arr({})}));
  // A repeated key keeps its first place and its last value.
  EXPECT_EQ(JsValue::Obj({{"a", 1}, {"b", 2}, {"a", 3}}), JsValue::Obj({{"a", 3}, {"b", 2}}));
}

// Objects of many keys look their keys up in an index of their own: the same answers as a look along
// the keys, through the sizes where the index comes, and after replacing, erasing, copying and moving.
TEST(JsValue, AnObjectOfManyKeysKeepsItsOrderAndFindsEachKey) {
  std::vector<std::pair<std::string, int>> model;  // what the object should hold, in order
  // Mirrors the rule for set with a plain search: a known key keeps its position and takes the new
  // value, a new key goes last.
  auto modelSet = [&](const std::string& key, int v) {
    for (auto& [k, old] : model) {
      if (k == key) {
        old = v;
        return;
      }
    }
    model.emplace_back(key, v);
  };
  // Checks each key by lookup and then the whole order, since either could go wrong alone. A
  // failed ASSERT leaves only this lambda, and the test goes on.
  auto matches = [&](const JsValue& value, const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::string> keys;
    for (const auto& [k, v] : model) {
      keys.push_back(k);
      const JsValue* found = value.find(k);
      ASSERT_NE(found, nullptr) << k;
      EXPECT_EQ(found->integer(), v) << k;
    }
    EXPECT_EQ(value.keys(), keys);
    // Near misses of real keys. Keys added later in the test must avoid these names, which is why
    // the last loop starts at 50 and not at 40.
    for (const char* absent : {"k-1", "k40", "", "K0"}) EXPECT_EQ(value.find(absent), nullptr) << absent;
  };

  JsValue value = JsValue::Obj();
  for (int i = 0; i < 40; ++i) {
    value.set("k" + std::to_string(i), i);
    modelSet("k" + std::to_string(i), i);
    // Checked after each insertion, so the sizes just before and just after the index appears are
    // both covered without naming that size here.
    matches(value, "growing");
  }
  for (int i = 0; i < 40; i += 3) {
    value.set("k" + std::to_string(i), 100 + i);  // replaced in place
    modelSet("k" + std::to_string(i), 100 + i);
  }
  matches(value, "replaced");
  // The first, a middle and the last key. Erasing any but the last moves the keys behind it, and
  // later lookups must still find them.
  for (const char* key : {"k0", "k20", "k39"}) {
    EXPECT_TRUE(value.erase(key));
    std::erase_if(model, [&](const auto& entry) { return entry.first == key; });
  }
  EXPECT_FALSE(value.erase("k0"));
  matches(value, "erased");
  value.set("k20", 7);  // back, now last
  modelSet("k20", 7);
  matches(value, "set again");

  JsValue copy = value;
  copy.set("k1", -1);
  matches(value, "the original after its copy changed");
  EXPECT_EQ(copy.find("k1")->integer(), -1);
  JsValue assigned = JsValue::Obj({{"x", 1}});
  // Assigned over an object that already has a key: "x" must be gone, or the order check fails.
  assigned = value;
  matches(assigned, "assigned");
  JsValue moved = std::move(copy);
  EXPECT_EQ(moved.find("k1")->integer(), -1);
  EXPECT_EQ(moved.find("k20")->integer(), 7);

  // Erased back below the index's size, and grown again.
  while (model.size() > 3) {
    // Erases from the front, so all remaining keys move each time. The 38 keys shrink to k37, k38
    // and k20. The model is erased second because its front still supplies the key.
    EXPECT_TRUE(value.erase(model.front().first));
    model.erase(model.begin());
  }
  matches(value, "shrunk");
  for (int i = 50; i < 70; ++i) {
    value.set("k" + std::to_string(i), i);
    modelSet("k" + std::to_string(i), i);
  }
  matches(value, "grown again");
  EXPECT_EQ(JsValue(value), value);
}

TEST(JsValue, PrintsAsJsonWithDoublesAndUndefinedRecognisable) {
  // The whole double prints as 1.0 while the int prints as 200, so the two kinds can be told apart
  // in a failure message. undefined is printed bare, which is not valid JSON.
  EXPECT_EQ(kSample.ToString(),
            "{\"uri\":\"https://example.com/a.png\",\"width\":300.5,\"height\":200,\"cached\":true,"
            "\"nothing\":null,\"missing\":undefined,\"list\":[1,\"two\"],"
            "\"nested\":{\"priority\":\"high\",\"deep\":{\"x\":1.0}}}");
  EXPECT_EQ(JsValue(0.1).ToString(), "0.1");
  // The exponent already marks this as a double, so no ".0" is added.
  EXPECT_EQ(JsValue(1e300).ToString(), "1e+300");
  EXPECT_EQ(JsValue("a\"b\\\n").ToString(), "\"a\\\"b\\\\\\n\"");
}

}  // namespace
}  // namespace reacthost_test
