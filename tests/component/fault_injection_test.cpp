// Every platform call of a view's whole life, failed in turn: the host receives the very error object
// that the failing slot returned, nothing after that call runs, and every reference the life took is
// given back. The life's calls are listed in order below; the clean run checks the list itself.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/component_test.h"

namespace component_test {
namespace {

enum class Peer { kRuntime, kToolkit, kHost };

struct Call {
  Peer peer;
  const char* op;
};

// A step of the life: what the host does, with the calls that the library makes for it, in order.
struct Step {
  const char* name;
  std::vector<Call> calls;
};

constexpr Peer R = Peer::kRuntime;
constexpr Peer T = Peer::kToolkit;
constexpr Peer H = Peer::kHost;

// The table and the list of actions in RunLife go together by position: entry i here names the
// calls that action i makes. Steps without calls must stay, since the failing step is compared by
// index. The order of calls matters as well, because the fault test expects everything after the
// failing entry not to have run.
const std::vector<Step>& Life() {
  static const std::vector<Step> steps = {
      {"load library", {}},
      {"make factory", {}},
      {"make manager", {{R, "getComponent"}, {T, "IViewModule.tryQueryInterface"}}},
      {"give context", {}},
      {"register props",
       {{H, "IContext.makeJsObjectBuilder"}, {H, "IJsObjectBuilder.build"},
        {H, "IPropsRegistryBuilder.objectPropWithDefault"}, {H, "IPropsRegistryBuilder.stringPropWithDefault"},
        {H, "IPropsRegistryBuilder.intPropWithDefault"}, {H, "IPropsRegistryBuilder.build"}}},
      {"make view", {{T, "IViewModule.makeImageView"}}},
      {"layout", {{H, "ILayout.getContentFrame"}, {H, "IFrame.getSize"}, {T, "IView.setSize"}}},
      {"props",
       {{H, "IJsObject.getAllKeys"},
        {H, "IJsObject.getString"},
        {T, "IImageView.tryQueryInterface"},
        {T, "IImageView.setFit"},
        {H, "IJsObject.getObject"},
        // the reload
        {T, "IImageView.tryQueryInterface"},
        {T, "IViewModule.makeImageOptionsBuilder"},
        {H, "IJsObject.getAllKeys"},
        {H, "IJsObject.getString"},
        {H, "IJsObject.getString"},
        {T, "IImageOptionsBuilder.priority"},
        {T, "IImageOptionsBuilder.cachePreference"},
        {T, "IImageView.getFit"},
        {H, "IJsObject.getElementValueType"},
        {H, "IJsObject.getElementValueType"},
        {H, "IJsObject.getDouble"},
        {H, "IJsObject.getDouble"},
        {T, "IImageOptionsBuilder.preferredSize"},
        {T, "IImageOptionsBuilder.aspectRatioMode"},
        {H, "IContext.getEventEmitter"},
        {T, "IViewModule.makeImageLoader"},
        {T, "IImageOptionsBuilder.build"},
        {T, "IImageLoader.load"}}},
      {"onStart", {{H, "IEventEmitter.emit"}}},
      {"onProgress",
       {{H, "IEventEmitter.emitWithPayload"}, {H, "IJsObjectBuilder.setDouble"}, {H, "IJsObjectBuilder.setDouble"},
        {H, "IJsObjectBuilder.build"}}},
      {"onSuccess",
       {{T, "IImageView.setImage"}, {T, "IView.getSize"}, {H, "IEventEmitter.emitWithPayload"},
        {H, "IJsObjectBuilder.setDouble"}, {H, "IJsObjectBuilder.setDouble"}, {H, "IJsObjectBuilder.build"},
        {H, "IEventEmitter.emit"}}},
      {"onFailure", {{H, "IEventEmitter.emit"}, {H, "IEventEmitter.emit"}}},
      {"onCanceled", {}},
      {"onPrefetchComplete", {}},
  };
  return steps;
}

// The call fails on its nth occurrence with a fixed error type. The message carries the row's
// position in the life, so a failure seen by the host can be matched to the row that armed it.
void FailNth(const Call& call, int n, const std::string& message) {
  const char* types = "com.ulmeda.ixor.InvalidArgumentError";
  switch (call.peer) {
    case Peer::kRuntime: ixor_standin::FailNth(call.op, n, types, message); break;
    case Peer::kToolkit: uitoolkit_standin::FailNth(call.op, n, types, message); break;
    case Peer::kHost: reacthost_standin::FailNth(call.op, n, types, message); break;
  }
}

// Gives the addresses of the error objects made by the peer, which lets the test compare identity
// and not just text.
std::vector<const void*> Injected(Peer peer) {
  switch (peer) {
    case Peer::kRuntime: return ixor_standin::InjectedErrors();
    case Peer::kToolkit: return uitoolkit_standin::InjectedErrors();
    case Peer::kHost: return reacthost_standin::InjectedErrors();
  }
  return {};
}

uint64_t CountOf(const Call& call) {
  switch (call.peer) {
    case Peer::kRuntime: return ixor_standin::CallCount(call.op);
    case Peer::kToolkit: return uitoolkit_standin::CallCount(call.op);
    case Peer::kHost: return reacthost_standin::CallCount(call.op);
  }
  return 0;
}

// All three peers are reset together, as the expected counts cover exactly one life across all of
// them.
void ResetCounts() {
  ixor_standin::ResetCounts();
  uitoolkit_standin::ResetCounts();
  reacthost_standin::ResetCounts();
}

// What a step met: success, or the error object that reached the host and its text.
struct Outcome {
  bool ok = true;
  const void* error = nullptr;
  std::string text;
};

Outcome FromHost(const reacthost_standin::HostResult& r) { return {r.ok, r.errorObject, r.error}; }

// A callback reports failure only through an error object, so success is derived from its absence.
template <class F>
Outcome FromCall(F&& call) {
  Outcome o;
  o.error = ErrorObjectOf(std::forward<F>(call), &o.text);
  o.ok = o.error == nullptr;
  return o;
}

class FaultInjectionTest : public ComponentTest {
 protected:
  // With the loads held, no callback comes by itself, and RunLife can make each one as a step of
  // its own in a fixed order.
  void SetUp() override {
    ComponentTest::SetUp();
    uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kManual);
  }

  // Runs the life's steps up to the first that fails; returns its index (the step count when none did).
  size_t RunLife(Outcome* failure) {
    // Both are filled while the life runs: "make view" sets v and "props" sets listener. The
    // actions capture them by reference, so they read the values of that moment and not the nulls
    // present when the list is built.
    void* v = nullptr;
    void* listener = nullptr;
    const auto callback = [&](auto&& body) {
      return FromCall([&] { body(As<ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImageLoadListener>(listener)); });
    };
    // One action for each entry of Life(), in the same order. A step added to either list needs
    // its counterpart at the same position in the other.
    const std::vector<std::function<Outcome()>> run = {
        [&] { return FromHost(host.LoadLibrary(PICTAVO_LIBRARY)); },
        [&] { return FromHost(host.MakeFactory()); },
        [&] { return FromHost(host.MakeManager()); },
        [&] { return FromHost(host.GiveContext()); },
        [&] { return FromHost(host.RegisterProps()); },
        [&] { return FromHost(host.MakeView(&v)); },
        [&] { return FromHost(host.SetLayout(v, 300, 200)); },
        [&] {
          // These props are chosen to reach every call listed for the step: resizeMode leads to
          // setFit, uri and priority to the two getString calls of the reload, and width and
          // height to the two getDouble calls and preferredSize.
          Outcome o = FromHost(host.UpdateProps(
              v, JsValue::Obj({{"resizeMode", "contain"},
                               {"source", Source({{"uri", "file:///x.png"}, {"priority", "high"},
                                                  {"width", 64.0}, {"height", 48.0}})}})));
          if (o.ok) {
            const auto calls = uitoolkit_standin::TakeLoadCalls();
            EXPECT_EQ(calls.size(), 1u);
            if (calls.size() == 1 && calls[0].id != 0) listener = const_cast<void*>(calls[0].listener);
            // Without a listener the callback steps would call through null, so the life stops
            // here with a text that says why.
            if (listener == nullptr) return Outcome{false, nullptr, "no load is held"};
          }
          return o;
        },
        [&] { return callback([](auto l) { l->onStart({}); }); },
        [&] { return callback([](auto l) { l->onProgress({}, 0.5f); }); },
        [&] {
          // The test owns this reference and gives it back after the callback. A failure arrives
          // as an Outcome, so the release is reached also when setImage fails; otherwise the live
          // counts would differ after the life.
          void* image = uitoolkit_standin::MakeImage(4, 4);
          Outcome o = callback([image](auto l) { l->onSuccess({}, As<ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImage>(image)); });
          ixor::detail::RawRelease(image);
          return o;
        },
        [&] {
          return callback([](auto l) {
            l->onFailure({}, ixor::iface::com::ulmeda::tavrin::uitoolkit::view::ImageLoadError::DECODING_ERROR);
          });
        },
        [&] { return callback([](auto l) { l->onCanceled({}); }); },
        [&] { return callback([](auto l) { l->onPrefetchComplete({}); }); },
    };
    // Catches a list that has grown without the other before indexes are compared.
    EXPECT_EQ(run.size(), Life().size());
    for (size_t i = 0; i < run.size(); ++i) {
      *failure = run[i]();
      if (!failure->ok) return i;
    }
    return run.size();
  }

  // Ends the life: the host lets go of everything and the toolkit of its held loads.
  void EndLife() {
    // The held loads have to end as well, because the caller compares live objects right after
    // this, and a load still held would count as a kept reference.
    host.Stop();
    uitoolkit_standin::FinishAllLoads();
    (void)uitoolkit_standin::TakeLoadCalls();
    reacthost_standin::ClearEvents();
  }
};

// This run proves the table that the fault test relies on. Occurrences are summed over the whole
// life: IJsObjectBuilder.setDouble, for instance, is listed twice under onProgress and twice under
// onSuccess, so its count must be 4.
TEST_F(FaultInjectionTest, TheCleanLifeMakesExactlyTheListedCalls) {
  ResetCounts();
  Outcome failure;
  EXPECT_EQ(RunLife(&failure), Life().size()) << failure.text;
  std::map<std::pair<Peer, std::string>, uint64_t> expected;
  for (const auto& step : Life()) {
    for (const auto& call : step.calls) ++expected[{call.peer, call.op}];
  }
  for (const auto& [key, count] : expected) {
    EXPECT_EQ(CountOf({key.first, key.second.c_str()}), count) << key.second;
  }
  EndLife();
}

// Each row plays a whole new life with a single failing call. The failing step, the identity of
// the error, the calls made up to then and the references left over are all checked before the
// next row starts.
TEST_F(FaultInjectionTest, EveryCallFailedInTurnReachesTheHostAndStopsThere) {
  // Flatten the life: each call with its step and which occurrence of its operation it is.
  struct Row {
    size_t step;
    size_t index;  // position in the flattened life
    Call call;
    // Counted from 1 over the whole life, not within the step.
    int occurrence;
  };
  std::vector<Row> rows;
  std::vector<Call> flat;
  std::map<std::pair<Peer, std::string>, int> seen;
  for (size_t s = 0; s < Life().size(); ++s) {
    for (const auto& call : Life()[s].calls) {
      // flat.size() is read before the push below, so it is this call's own position. The
      // increment comes first, so occurrences start at 1: the IJsObjectBuilder.build of onProgress
      // is number 2, after the one in "register props".
      rows.push_back({s, flat.size(), call, ++seen[{call.peer, call.op}]});
      flat.push_back(call);
    }
  }
  for (const auto& row : rows) {
    const std::string where = std::string(Life()[row.step].name) + ": " + row.call.op + " #" +
                              std::to_string(row.occurrence);
    // Taken anew for each row, so a reference lost in one life is reported for that row and not
    // for all that follow.
    const LiveCounts before = LiveNow();
    ResetCounts();
    FailNth(row.call, row.occurrence, "injected at " + where);
    Outcome failure;
    const size_t failedStep = RunLife(&failure);
    EXPECT_EQ(failedStep, row.step) << where << ": " << failure.text;
    const auto injected = Injected(row.call.peer);
    ASSERT_EQ(injected.size(), 1u) << where;
    // An error that was caught and made again with the same text would fail here, as its address
    // would differ.
    EXPECT_EQ(failure.error, injected[0]) << where << ": the same error object, " << failure.text;
    EXPECT_NE(failure.text.find("injected at " + where), std::string::npos) << where << ": " << failure.text;
    // Nothing after the failing call ran: each operation was called as often as up to that call.
    std::map<std::pair<Peer, std::string>, uint64_t> upTo;
    // The failing call counts as made, hence <=. If IView.setSize fails, at index 11, the twelve
    // operations at 0 to 11 are each expected once and those that appear only later not at all.
    for (size_t i = 0; i <= row.index; ++i) ++upTo[{flat[i].peer, flat[i].op}];
    for (const auto& call : flat) {
      // Going through the whole life, not just the part that ran, brings in the later operations;
      // the map gives 0 for those, so any extra call shows.
      EXPECT_EQ(CountOf(call), (upTo[{call.peer, call.op}])) << where << ": calls of " << call.op;
    }
    EndLife();
    ixor_standin::ClearFailures();
    uitoolkit_standin::ClearFailures();
    reacthost_standin::ClearFailures();
    // Compared only after EndLife, when neither the host nor a held load has a reason to keep
    // anything.
    EXPECT_EQ(LiveNow(), before) << where << ": a reference was kept or lost";
  }
}

}  // namespace
}  // namespace component_test
