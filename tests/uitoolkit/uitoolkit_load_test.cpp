// REAL loads: decoding from files, the failure codes, scaling to a preferred size, the order of the
// queue, prefetches, and what happens to errors that a listener returns.
#include <fstream>

#include "uitoolkit_support.h"

namespace uitoolkit_test {
namespace {

// Most tests here go through LoadAll, which builds options, starts a load or prefetch, waits for
// it to end and returns the listener's events in order. Tests about the queue, references or
// recorded calls use Start directly, often with the workers paused, so that they can look at a
// load before it runs. They then wait for idle themselves, since their listeners are locals that
// must outlive the callbacks.
class Loads : public UitoolkitTest {
 protected:
  void SetUp() override {
    UitoolkitTest::SetUp();
    loader_ = Make(module_, kMakeImageLoader);
  }
  void TearDown() override {
    // The loader is released only once no worker has a load left to run.
    EXPECT_TRUE(uitoolkit_standin::WaitIdle());
    standin::Release(loader_);
    UitoolkitTest::TearDown();
  }
  // Loads and waits for the final callback; the listener's events are returned.
  std::vector<Event> LoadAll(const std::string& uri, const OptionsToSet& toSet = {}, int slot = kLoad) {
    Listener listener;
    void* options = BuildOptions(module_, toSet);
    EXPECT_EQ(Start(loader_, slot, uri, listener, options), "");
    standin::Release(options);
    listener.Final();
    // The worker may still hold the listener just after the final callback. The reference count
    // below is steady only once the workers are idle.
    EXPECT_TRUE(uitoolkit_standin::WaitIdle());
    // The one remaining reference belongs to this function, whose return destroys the listener.
    EXPECT_EQ(listener.refs(), 1) << "the stand-in kept the listener";
    return listener.Events();
  }

  void* loader_ = nullptr;
};

TEST_F(Loads, PngAndJpegDecodeToTheirSizeAndPixels) {
  // PNG is lossless, so its pixels must match exactly. JPEG is lossy, so each channel of the photo
  // may be off by up to 12.
  const struct {
    const char* file;
    int width, height;
    int x, y;
    uint8_t rgb[3];
    int tolerance;
  } cases[] = {{"pattern.png", 128, 96, 10, 10, {255, 0, 0}, 0},
               {"pattern.png", 128, 96, 100, 70, {255, 255, 0}, 0},
               {"photo.jpg", 320, 240, 319, 0, {255, 0, 128}, 12}};
  for (const auto& c : cases) {
    std::vector<Event> events = LoadAll(DataUri(c.file));
    // Calling back() on an empty vector is undefined, so the test stops here if no callback came.
    ASSERT_FALSE(events.empty());
    const Event& last = events.back();
    ASSERT_EQ(last.name, "onSuccess") << c.file;
    EXPECT_EQ(last.width, c.width);
    EXPECT_EQ(last.height, c.height);
    // The image itself went to the memory cache; read its pixels there through its identity.
    int w, h;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(uitoolkit_standin::ReadImage(const_cast<void*>(last.image), &w, &h, &rgba));
    // Rows are packed at four bytes a pixel. For (10, 10) in an image 128 wide, the offset is (10
    // * 128 + 10) * 4 = 5160. Alpha is not compared.
    const uint8_t* px = &rgba[(size_t(c.y) * w + c.x) * 4];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], c.rgb[i], c.tolerance) << c.file << " channel " << i;
  }
}

TEST_F(Loads, CallbacksComeInOrderWithProgressUpToOneHundred) {
  uitoolkit_standin::SetReadChunkSize(1000);
  std::vector<Event> events = LoadAll(DataUri("photo.jpg"));
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().name, "onStart");
  EXPECT_EQ(events.back().name, "onSuccess");
  float last = 0;
  size_t progress = 0;
  // The loop skips onStart at the front and onSuccess at the back. Writing i + 1 < size, not i <
  // size - 1, keeps the unsigned size from wrapping on a short list.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "onProgress");
    // Progress must rise strictly, and since `last` starts at 0 the first report must already be
    // above zero.
    EXPECT_GT(events[i].progress, last);
    last = events[i].progress;
    ++progress;
  }
  EXPECT_EQ(last, 100.0f);
  EXPECT_EQ(progress, 5u);  // 4575 bytes in chunks of 1000
  // Every callback of one load must hand over the same request object.
  for (const Event& e : events) EXPECT_EQ(e.request, events.front().request);
}

TEST_F(Loads, FailuresCarryTheirCode) {
  const std::string dir = DataPath("");
  // The code tells how far a load got. A URI that is malformed, not supported or leads to no
  // readable file gives kInvalidInput, bytes of no known image format give kUnsupportedFormat, and
  // a known format with broken data gives kDecodingError.
  const struct {
    std::string uri;
    int code;
  } cases[] = {
      {"", uitoolkit_standin::kInvalidInput},
      {DataUri("missing.png"), uitoolkit_standin::kInvalidInput},
      {"file://" + dir, uitoolkit_standin::kInvalidInput},  // a directory
      {"http://example.com/a.png", uitoolkit_standin::kInvalidInput},
      {"file://otherhost/a.png", uitoolkit_standin::kInvalidInput},
      {DataUri("pattern.png%00.txt"), uitoolkit_standin::kInvalidInput},
      {DataUri("pattern.png%zz"), uitoolkit_standin::kInvalidInput},
      {DataUri("not-an-image.txt"), uitoolkit_standin::kUnsupportedFormat},
      {DataUri("corrupt.png"), uitoolkit_standin::kDecodingError},
      {DataUri("truncated.jpg"), uitoolkit_standin::kDecodingError},
  };
  for (const auto& c : cases) {
    std::vector<Event> events = LoadAll(c.uri);
    ASSERT_FALSE(events.empty()) << c.uri;
    // Even a URI that can never be opened, such as the empty one, is first announced with onStart.
    EXPECT_EQ(events.front().name, "onStart") << c.uri;
    EXPECT_EQ(events.back().name, "onFailure") << c.uri;
    EXPECT_EQ(events.back().code, c.code) << c.uri;
  }
  EXPECT_EQ(uitoolkit_standin::MemoryCacheEntries(), 0u);
  EXPECT_EQ(uitoolkit_standin::DiskCacheEntries(), 0u) << "bytes that do not decode are not cached";
}

TEST_F(Loads, PercentEscapesAndLocalhostReachTheFile) {
  // The host localhost counts as this machine, and %2E is decoded to a dot before the file is
  // opened.
  for (std::string uri : {"file://localhost" + DataPath("pattern.png"), DataUri("pattern%2Epng")}) {
    EXPECT_EQ(LoadAll(uri).back().name, "onSuccess") << uri;
  }
}

TEST_F(Loads, APreferredSizeScalesDownKeepingTheAspect) {
  // The source is 128x96. Fitting inside 64x64 takes the smaller ratio, 0.5, giving 64x48.
  // Expanding takes the larger, 64/96, giving 85.33x64, cut to 85x64. A 1000x24 box is limited by
  // its height, 24/96 = 0.25, giving 32x24.
  const struct {
    OptionsToSet options;
    int width, height;
  } cases[] = {
      {{-1, -1, 64, 64, uitoolkit_standin::kKeepAspectRatio}, 64, 48},
      {{-1, -1, 1000, 24, uitoolkit_standin::kKeepAspectRatio}, 32, 24},
      {{-1, -1, 64, 64, uitoolkit_standin::kKeepAspectRatioByExpanding}, 85, 64},
      {{-1, -1, 256, 256, uitoolkit_standin::kKeepAspectRatio}, 128, 96},  // never enlarged
      {{-1, -1, 64, 64, -1}, 128, 96},                                      // no aspect-ratio mode
      {{-1, -1, 64, 64, uitoolkit_standin::kIgnoreAspectRatio}, 128, 96},
      {{-1, -1, 0, 0, uitoolkit_standin::kKeepAspectRatio}, 128, 96},  // nothing to fit into
  };
  for (const auto& c : cases) {
    Event last = LoadAll(DataUri("pattern.png"), c.options).back();
    ASSERT_EQ(last.name, "onSuccess");
    EXPECT_EQ(last.width, c.width) << c.options.width << "x" << c.options.height << " mode " << c.options.aspect;
    EXPECT_EQ(last.height, c.height) << c.options.width << "x" << c.options.height << " mode " << c.options.aspect;
  }
}

TEST_F(Loads, TheQueueTakesHigherPrioritiesFirstAndEqualOnesInOrder) {
  // One paused worker lets all five loads queue up before the first is taken. With several workers
  // the order of the starts would not be fixed.
  uitoolkit_standin::SetWorkerCount(1);
  uitoolkit_standin::PauseWorkers();
  const int priorities[] = {1, 2, 3, 2, 3};
  // Listeners are held by pointer so that their addresses stay the same when the vector grows, as
  // queued loads still refer to them.
  std::vector<std::unique_ptr<Listener>> listeners;
  for (size_t i = 0; i < std::size(priorities); ++i) {
    listeners.push_back(std::make_unique<Listener>());
    void* options = BuildOptions(module_, {priorities[i]});
    // The index is the last character of the URI, and the trace is read back by that character, so
    // this works for single-digit indexes only.
    std::string uri = DataUri("pattern.png") + "%3F" + std::to_string(i);  // distinct, missing files
    EXPECT_EQ(Start(loader_, kLoad, uri, *listeners.back(), options), "");
    standin::Release(options);
  }
  EXPECT_EQ(uitoolkit_standin::QueuedLoads(), 5u);
  EXPECT_FALSE(uitoolkit_standin::WaitIdle(std::chrono::milliseconds(1)));
  // Tracing must be on before the workers resume, or the first onStart could be missed.
  ixor_standin::SetTracing(true);
  uitoolkit_standin::ResumeWorkers();
  ASSERT_TRUE(uitoolkit_standin::WaitIdle());
  std::vector<std::string> starts;
  for (const std::string& line : uitoolkit_standin::TakeCallbackTrace()) {
    if (line.starts_with("onStart ")) starts.push_back(line.substr(line.size() - 1));
  }
  // Loads 2 and 4 have priority 3, loads 1 and 3 have priority 2, and load 0 has priority 1.
  // Within a priority the earlier one goes first.
  EXPECT_EQ(starts, (std::vector<std::string>{"2", "4", "1", "3", "0"}));
}

// However many loads run, the callback trace keeps nothing unless a test traces.
TEST_F(Loads, TheCallbackTraceKeepsOnlyWhatRanWhileTracing) {
  const std::string uri = DataUri("pattern.png");
  for (int i = 0; i < 200; ++i) LoadAll(uri);
  EXPECT_TRUE(uitoolkit_standin::TakeCallbackTrace().empty());

  ixor_standin::SetTracing(true);
  LoadAll(uri);  // from the memory cache: one progress of 100
  // LoadAll returns only when idle, so each switch of tracing falls cleanly between two loads.
  // Lines already traced stay until they are taken.
  ixor_standin::SetTracing(false);
  LoadAll(uri);
  EXPECT_EQ(uitoolkit_standin::TakeCallbackTrace(),
            (std::vector<std::string>{"onStart " + uri, "onProgress " + uri, "onSuccess " + uri}));
}

TEST_F(Loads, APrefetchFillsTheCachesAndHandsOutNoImage) {
  std::vector<Event> events = LoadAll(DataUri("pattern.png"), {}, kPrefetch);
  EXPECT_EQ(events.back().name, "onPrefetchComplete");
  // A prefetch ends with its own callback, so onSuccess, which would carry an image, must not
  // appear anywhere in the list.
  for (const Event& e : events) EXPECT_NE(e.name, "onSuccess");
  EXPECT_EQ(uitoolkit_standin::MemoryCacheEntries(), 1u);
  EXPECT_EQ(uitoolkit_standin::DiskCacheEntries(), 1u);
  // A prefetch that fails reports onFailure like a load does, and not onPrefetchComplete.
  EXPECT_EQ(LoadAll(DataUri("missing.png"), {}, kPrefetch).back().name, "onFailure");
}

TEST_F(Loads, ErrorsFromTheListenerAreRecordedAndTheLoadGoesOn) {
  Listener listener;
  listener.FailOn("onStart", "com.example.ListenerError");
  listener.FailOn("onProgress", "com.example.ListenerError");
  // Start itself still succeeds, because errors the listener returns go to the callback error
  // record and not to the caller.
  EXPECT_EQ(Start(loader_, kLoad, DataUri("pattern.png"), listener), "");
  EXPECT_EQ(listener.Final().name, "onSuccess");
  ASSERT_TRUE(uitoolkit_standin::WaitIdle());
  std::vector<uitoolkit_standin::CallbackError> errors = uitoolkit_standin::TakeCallbackErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].callback, "onStart");
  EXPECT_EQ(errors[0].error, "[com.example.ListenerError]: listener refused onStart");
  EXPECT_EQ(errors[1].callback, "onProgress");
  EXPECT_EQ(listener.refs(), 1);
}

TEST_F(Loads, TheListenerIsHeldUntilItsLastCallback) {
  // Pausing holds the load in the queue, where its references can be counted. The listener then
  // has two, the test's own and the load's.
  uitoolkit_standin::PauseWorkers();
  Listener listener;
  EXPECT_EQ(Start(loader_, kLoad, DataUri("pattern.png"), listener), "");
  EXPECT_EQ(listener.refs(), 2);
  EXPECT_EQ(uitoolkit_standin::LiveObjects("ImageLoadRequest"), 1);  // the load's own reference
  uitoolkit_standin::ResumeWorkers();
  ASSERT_TRUE(uitoolkit_standin::WaitIdle());
  EXPECT_EQ(listener.refs(), 1);
  EXPECT_EQ(uitoolkit_standin::LiveObjects("ImageLoadRequest"), 0);
}

TEST_F(Loads, ResetAllDropsQueuedLoadsWithoutCallingThem) {
  // The load must still be queued when ResetAll runs, so the workers are paused before it is
  // started.
  uitoolkit_standin::PauseWorkers();
  Listener listener;
  EXPECT_EQ(Start(loader_, kLoad, DataUri("pattern.png"), listener), "");
  uitoolkit_standin::ResetAll();
  // The dropped load gives its listener reference back even though it never made a callback.
  EXPECT_EQ(listener.refs(), 1);
  EXPECT_TRUE(listener.Events().empty());
  EXPECT_TRUE(uitoolkit_standin::WaitIdle(std::chrono::milliseconds(1)));
}

TEST_F(Loads, EveryCallIsRecordedWithItsOptions) {
  Listener listener;
  // The values are priority, cache preference, preferred width, preferred height and aspect mode.
  // The same options serve two calls, so they are released only after the second of those.
  void* options = BuildOptions(module_, {3, uitoolkit_standin::kReload, 10, 20, uitoolkit_standin::kKeepAspectRatio});
  EXPECT_EQ(Start(loader_, kPrefetch, DataUri("pattern.png"), listener, options), "");
  // An empty URI is accepted at the call and fails later through the listener. Passing no options
  // is recorded as hasOptions being false.
  EXPECT_EQ(Start(loader_, kLoad, "", listener), "");
  // The count starts when the failure is armed, so 1 means the next load call, not the one already
  // made above.
  uitoolkit_standin::FailNth("IImageLoader.load", 1, "com.example.Injected", "refused");
  EXPECT_EQ(Start(loader_, kLoad, "file:///refused.png", listener, options), "[com.example.Injected]: refused");
  standin::Release(options);
  listener.Final();
  // One listener serves both accepted calls, so a final callback alone does not show that both
  // have ended.
  ASSERT_TRUE(uitoolkit_standin::WaitIdle());
  std::vector<uitoolkit_standin::LoadCall> calls = uitoolkit_standin::TakeLoadCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, "prefetch");
  EXPECT_EQ(calls[0].uri, DataUri("pattern.png"));
  EXPECT_TRUE(calls[0].hasOptions);
  EXPECT_EQ(calls[0].options.priority, 3u);
  EXPECT_EQ(calls[0].options.preferredHeight, 20);
  EXPECT_EQ(calls[0].loader, loader_);
  EXPECT_EQ(calls[0].listener, listener.iface());
  EXPECT_EQ(calls[1].op, "load");
  EXPECT_FALSE(calls[1].hasOptions);
  // Accepted calls get ids of their own, while the refused one below keeps id 0.
  EXPECT_NE(calls[0].id, calls[1].id);
  // A refused call is recorded too, with what it was given.
  EXPECT_EQ(calls[2].id, 0u);
  EXPECT_EQ(calls[2].error, "[com.example.Injected]: refused");
  EXPECT_EQ(calls[2].options.priority, 3u);
}

// However many calls a process makes, the record keeps the latest ones, in order.
TEST_F(Loads, TheRecordKeepsTheLatestCallsOnly) {
  constexpr int kKept = 65536;
  uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kRecord);
  Listener listener;
  // Ten calls more than the limit push out u0 to u9, leaving u10 to u65545. ASSERT stops at the
  // first refusal instead of reporting thousands.
  for (int i = 0; i < kKept + 10; ++i) ASSERT_EQ(Start(loader_, kLoad, "u" + std::to_string(i), listener), "");
  const std::vector<uitoolkit_standin::LoadCall> calls = uitoolkit_standin::TakeLoadCalls();
  ASSERT_EQ(calls.size(), size_t{kKept});
  EXPECT_EQ(calls.front().uri, "u10");
  EXPECT_EQ(calls.back().uri, "u" + std::to_string(kKept + 9));
  // Taking the calls also empties the record, so a second take finds nothing.
  EXPECT_TRUE(uitoolkit_standin::TakeLoadCalls().empty());
}

}  // namespace
}  // namespace uitoolkit_test
