// The control side of the stand-in host: every operation counted and failed on demand, queries, live
// objects and reference counts.
#include "host_test.h"

namespace reacthost_test {
namespace {

using reacthost_standin::CallCount;
using reacthost_standin::FailNth;
using reacthost_standin::InjectedErrors;
using reacthost_standin::LiveObjects;

// Only the address is used, as the view argument of the two emit operations; it must be non-null
// because the emitter refuses a null view.
int gView;

// Objects an operation is called on; made fresh for each case, released after.
struct Objects {
  void* context = reacthost_standin::MakeContext();
  // One key for each typed getter: s for getString, d for getDouble, o for getObject.
  void* object = reacthost_standin::MakeJsObject(JsValue::Obj({{"s", "x"}, {"d", 1.0}, {"o", JsValue::Obj()}}));
  void* builder = reacthost_standin::MakeJsObjectBuilder();
  void* registryBuilder = reacthost_standin::MakePropsRegistryBuilder();
  void* layout = reacthost_standin::MakeLayout(1, 2);
  void* frame = nullptr;
  // The frame comes from slot 3 of the layout, so it is fetched in the body, once the member
  // initializers have run. Its reference belongs to this struct and is released with the others.
  Objects() { frame = AsPtr(CallSlot<WordPair>(layout, 3).value); }
  ~Objects() {
    for (void* p : {context, object, builder, registryBuilder, layout, frame}) standin::Release(p);
  }
};

// The error of a two-word result; a value is released.
void* ErrorOf(WordPair r) {
  // The reference in a successful result belongs to the caller, so it is dropped here; otherwise
  // each passing call would leave an object alive for TearDown to find.
  if (r.error == nullptr && r.value != 0) standin::Release(AsPtr(r.value));
  return r.error;
}

// Static storage, so it outlives every emit that is handed its address.
Delegate gDelegate(TwoKeyPayload(1, 2));

// The name must be spelled as the host counts it, since it goes to FailNth and CallCount. The call
// returns the error object, owned by the caller, or null, and gives back whatever else it
// received.
struct Operation {
  const char* name;
  std::function<void*(Objects&)> call;
};
// Each entry makes exactly one call of the operation it names, which the count of 3 in the test
// below relies on. The payload entry also runs builder calls through gDelegate, but those count
// under their own names.
const Operation kOperations[] = {
    {"IContext.getEventEmitter", [](Objects& o) { return ErrorOf(CallSlot<WordPair>(o.context, 3)); }},
    {"IContext.makeJsObjectBuilder", [](Objects& o) { return ErrorOf(CallSlot<WordPair>(o.context, 5)); }},
    {"IEventEmitter.emit",
     [](Objects&) { return CallSlot<void*>(reacthost_standin::EventEmitter(), 3, &gView, "e", uint64_t{1}); }},
    {"IEventEmitter.emitWithPayload",
     [](Objects&) {
       return CallSlot<void*>(reacthost_standin::EventEmitter(), 4, &gView, "e", uint64_t{1}, gDelegate.iface());
     }},
    {"IJsObject.getAllKeys",
     [](Objects& o) {
       // Zeroed first and destroyed on both paths, so a call that fails before filling the record
       // needs no branch.
       IxorAbiArray record{};
       void* e = CallSlot<void*>(o.object, 3, &record);
       standin::DestroyStringArray(&record);
       return e;
     }},
    {"IJsObject.getElementValueType", [](Objects& o) { return TypeOf(o.object, "s").error; }},
    {"IJsObject.getString",
     [](Objects& o) {
       // StringOf would turn the error into text; the raw call keeps the pointer, which the test
       // compares by address.
       IxorAbiArray record{};
       void* e = CallSlot<void*>(o.object, 7, &record, "s", uint64_t{1});
       IxorArrayFinishDestroy(&record, standin::kStringSchema);
       return e;
     }},
    {"IJsObject.getDouble", [](Objects& o) { return DoubleOf(o.object, "d").error; }},
    {"IJsObject.getObject", [](Objects& o) { return ErrorOf(ObjectOf(o.object, "o")); }},
    {"IJsObjectBuilder.setDouble", [](Objects& o) { return ErrorOf(SetDouble(o.builder, "k", 1)); }},
    {"IJsObjectBuilder.build", [](Objects& o) { return ErrorOf(Build(o.builder)); }},
    {"IPropsRegistryBuilder.stringPropWithDefault",
     [](Objects& o) { return ErrorOf(CallSlot<WordPair>(o.registryBuilder, 4, "n", uint64_t{1}, "", uint64_t{0})); }},
    {"IPropsRegistryBuilder.intPropWithDefault",
     [](Objects& o) { return ErrorOf(CallSlot<WordPair>(o.registryBuilder, 10, "n", uint64_t{1}, int64_t{0})); }},
    {"IPropsRegistryBuilder.objectPropWithDefault",
     [](Objects& o) { return ErrorOf(CallSlot<WordPair>(o.registryBuilder, 14, "n", uint64_t{1}, o.object)); }},
    {"IPropsRegistryBuilder.build", [](Objects& o) { return ErrorOf(CallSlot<WordPair>(o.registryBuilder, 15)); }},
    {"ILayout.getContentFrame", [](Objects& o) { return ErrorOf(CallSlot<WordPair>(o.layout, 3)); }},
    {"IFrame.getSize", [](Objects& o) { return CallSlot<standin::SizePair>(o.frame, 4).error; }},
};

class ControlTest : public HostTest {};

// Calls each operation three times with the second armed to fail: pass, fail, pass. The calls on
// either side show that the failure hits neither too early nor twice.
TEST_F(ControlTest, EveryOperationFailsOnItsNthCallWithTheInjectedErrorObject) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    reacthost_standin::ResetAll();
    Objects objects;
    // Building Objects has already called ILayout.getContentFrame once. Without this reset that
    // operation would end at 4 calls instead of 3.
    reacthost_standin::ResetCounts();
    FailNth(op.name, 2, "com.example.Injected", std::string("failing ") + op.name);
    EXPECT_EQ(TakeError(op.call(objects)), "") << "the first call goes through";
    void* error = op.call(objects);
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(InjectedErrors().size(), 1u);
    // Compares addresses, so it comes before TakeError gives the reference back.
    EXPECT_EQ(error, InjectedErrors()[0]);
    EXPECT_EQ(TakeError(error), std::string("[com.example.Injected]: failing ") + op.name);
    EXPECT_EQ(TakeError(op.call(objects)), "") << "one failure armed, one given";
    // The failed call counts like the other two.
    EXPECT_EQ(CallCount(op.name), 3u);
  }
  // Holds because later entries follow the emits in kOperations and each round begins with
  // ResetAll. An emit placed last would leave its events here.
  EXPECT_TRUE(reacthost_standin::TakeEvents().empty()) << "ResetAll cleared what the emits recorded";
}

TEST_F(ControlTest, FailuresQueueCountsResetAndUnknownNamesAreHarmless) {
  Objects objects;
  // Failures armed for one operation wait their turn: A takes the first call, B counts from there
  // and takes the second, and the third goes through.
  FailNth("IJsObject.getDouble", 1, "com.example.A", "first");
  FailNth("IJsObject.getDouble", 1, "com.example.B", "second");
  // A count of 0 never comes due, and a name no operation has is accepted and stays at zero calls.
  FailNth("IJsObject.getDouble", 0, "com.example.C", "never");
  FailNth("No.suchOperation", 1, "com.example.D", "never");
  EXPECT_EQ(TakeError(DoubleOf(objects.object, "d").error), "[com.example.A]: first");
  EXPECT_EQ(TakeError(DoubleOf(objects.object, "d").error), "[com.example.B]: second");
  EXPECT_EQ(TakeError(DoubleOf(objects.object, "d").error), "");
  EXPECT_EQ(CallCount("IJsObject.getDouble"), 3u);
  EXPECT_EQ(CallCount("No.suchOperation"), 0u);
  reacthost_standin::ResetCounts();
  EXPECT_EQ(CallCount("IJsObject.getDouble"), 0u);
  FailNth("IJsObject.getDouble", 1, "com.example.A", "cleared");
  reacthost_standin::ClearFailures();
  EXPECT_EQ(TakeError(DoubleOf(objects.object, "d").error), "");
  // A and B were handed out earlier, so the empty list shows that ClearFailures forgets past
  // errors as well as armed ones.
  EXPECT_TRUE(InjectedErrors().empty());
}

TEST_F(ControlTest, ObjectsAnswerTheirInterfaceAndIStandardAndNothingElse) {
  Objects objects;
  struct Case {
    const char* name;
    void* object;
    uint32_t hash;
  };
  const Case cases[] = {
      {"IContext", objects.context, kIContextHash},
      {"IJsObject", objects.object, kIJsObjectHash},
      {"IJsObjectBuilder", objects.builder, kIJsObjectBuilderHash},
      {"IPropsRegistryBuilder", objects.registryBuilder, kIPropsRegistryBuilderHash},
      {"ILayout", objects.layout, kILayoutHash},
      {"IFrame", objects.frame, kIFrameHash},
      {"IEventEmitter", reacthost_standin::EventEmitter(), kIEventEmitterHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(kReact) + c.name;
    // Taken as a baseline because the shared emitter may have other holders; every query below
    // must bring the count back to it.
    uint64_t refs = reacthost_standin::RefCount(c.object);
    WordPair own = standin::Query(c.object, name, c.hash);
    EXPECT_EQ(AsPtr(own.value), c.object);
    EXPECT_EQ(reacthost_standin::RefCount(c.object), refs + 1);
    standin::Release(AsPtr(own.value));
    WordPair base = standin::Query(c.object, standin::kIStandardName, standin::kIStandardHash);
    EXPECT_EQ(AsPtr(base.value), c.object);
    standin::Release(AsPtr(base.value));
    // An interface the object does not offer gives neither value nor error, unlike a known name
    // with the wrong hash, which is an error.
    WordPair other = standin::Query(c.object, std::string(kReact) + "IViewManager", 0x15d240ea);
    EXPECT_EQ(other.value, 0u);
    EXPECT_EQ(other.error, nullptr);
    // Flipping the lowest bit always gives a different hash, for example 0x1fe6ac97 becomes
    // 0x1fe6ac96.
    EXPECT_EQ(TakeError(standin::Query(c.object, name, c.hash ^ 1).error),
              "[com.ulmeda.ixor.AbiBreakError]: wrong interface hash for " + name);
    EXPECT_EQ(reacthost_standin::RefCount(c.object), refs);
  }
}

TEST_F(ControlTest, LiveObjectsAreCountedByKindUntilTheirLastRelease) {
  EXPECT_EQ(LiveObjects(), 0);
  {
    Objects objects;
    EXPECT_EQ(LiveObjects("IContext"), 1);
    EXPECT_EQ(LiveObjects("IJsObject"), 1);
    EXPECT_EQ(LiveObjects("IFrame"), 1);
    // Context, object, builder, registry builder, layout and frame. The nested value under o is no
    // object of its own until getObject asks for it, and the emitter is not counted.
    EXPECT_EQ(LiveObjects(), 6);
    standin::AddRef(objects.object);
    EXPECT_EQ(reacthost_standin::RefCount(objects.object), 2u);
    standin::Release(objects.object);
    EXPECT_EQ(LiveObjects("IJsObject"), 1);
  }
  EXPECT_EQ(LiveObjects(), 0);
  int other = 0;
  // RefCount answers 0 for an address that is none of the host's objects.
  EXPECT_EQ(reacthost_standin::RefCount(&other), 0u);
  EXPECT_EQ(reacthost_standin::RefCount(nullptr), 0u);
}

TEST_F(ControlTest, CallingAnUnimplementedSlotAbortsNamingIt) {
  void* object = reacthost_standin::MakeJsObject(JsValue::Obj());
  // The death statement runs in a child process, so the object is still alive in this one and has
  // to be released below.
  EXPECT_DEATH(CallSlot<void>(object, 5), "IJsObject slot 5 is not implemented");
  standin::Release(object);
  EXPECT_DEATH(CallSlot<void>(reacthost_standin::EventEmitter(), 6), "IEventEmitter slot 6 is not implemented");
}

}  // namespace
}  // namespace reacthost_test
