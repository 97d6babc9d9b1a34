// The bridge's test module: one method per parameter and result type the bridge supports, promises
// settled in every way, and the misuses a module can make. The JavaScript tests load it through the
// auto-link door. Unlike the library, it starts threads of its own and reads its environment.
#include <node_api.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ixor_standin.h"
#include "turbomodule/JsonContainer.h"
#include "turbomodule/NativeToJSTypeMap.h"
#include "turbomodule/Promise.h"
#include "turbomodule/StaticEnumMap.h"
#include "turbomodule/TavrinTurboModule.h"

// Defined by TAVRIN_TURBO_MODULE_AUTOLINK below; a test calls it again.
extern "C" void autoLinkTavrinTurboModulesV1() noexcept;

namespace pictavo_test {

// Allocation failures on demand: armed with n, the n-th next allocation made by this library's code
// (the bridge's and the framework's included, on any thread) fails with std::bad_alloc.
std::atomic<int64_t> allocationCountdown{0};
std::atomic<bool> allocationFailureHit{false};

bool failThisAllocation() noexcept {
  int64_t left = allocationCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (allocationCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left != 1) return false;
      allocationFailureHit.store(true, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace pictavo_test

// This library's own operator new (the version script keeps it local): it fails when armed and
// otherwise takes the block from the process's allocator, whose operator delete frees it.
void* operator new(std::size_t size) {
  if (pictavo_test::failThisAllocation()) throw std::bad_alloc();
  if (void* block = ::operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}

namespace pictavo_test {

using namespace com::ulmeda::tavrin::turbomodule;

// A settlement owns its value: what it would only point to does not compile.
template <class T>
concept Resolvable = requires(Promise& promise, T value) { promise.resolve(value); };
template <class T>
concept Settleable = requires(Promise& promise, T value) { promise.settle(value, true); };
static_assert(!Resolvable<const char*> && !Resolvable<char*> && !Resolvable<const char (&)[6]> &&
              !Resolvable<std::string_view> && !Resolvable<const std::string*> && !Resolvable<JSObject*> &&
              !Settleable<const char*> && !Settleable<std::string_view>);
static_assert(Resolvable<bool> && Resolvable<double> && Resolvable<int32_t> && Resolvable<std::string> &&
              Resolvable<const std::string&> && Resolvable<JSObject> && Resolvable<JSArray> &&
              Resolvable<NativeJsValue&> && Settleable<JSObject&&>);

// A result type of the test module's own: a JavaScript function (typeName, value) -> bool that runs
// the bridge's type check directly, for the native types no method can take.
struct TypeCheckHook {};

napi_value convertToNapiValue(napi_env env, const TypeCheckHook&);

std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0) {
      out += "\\0";
    } else if (c == '\\' || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' || c == ')') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A JavaScript number that must be an integer in [low, high]; anything else, NaN included, is refused
// before it is converted.
int64_t integerArgument(double value, int64_t low, int64_t high, const char* what) {
  if (!(value >= static_cast<double>(low) && value <= static_cast<double>(high)) || std::trunc(value) != value) {
    throw std::invalid_argument(std::string(what) + " must be an integer from " + std::to_string(low) + " to " +
                                std::to_string(high));
  }
  return static_cast<int64_t>(value);
}

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The native shape of a value, alternatives named: {a:double(1),b:[null,string(x)]}.
std::string describe(const NativeJsValue& value) {
  const NativeJsVariant& v = value.variant();
  switch (v.index()) {
    case 0: return "null";
    case 1: return std::get<bool>(v) ? "bool(true)" : "bool(false)";
    case 2: return "int8(" + std::to_string(std::get<int8_t>(v)) + ")";
    case 3: return "uint8(" + std::to_string(std::get<uint8_t>(v)) + ")";
    case 4: return "int16(" + std::to_string(std::get<int16_t>(v)) + ")";
    case 5: return "uint16(" + std::to_string(std::get<uint16_t>(v)) + ")";
    case 6: return "int32(" + std::to_string(std::get<int32_t>(v)) + ")";
    case 7: return "uint32(" + std::to_string(std::get<uint32_t>(v)) + ")";
    case 8: return "int64(" + std::to_string(std::get<int64_t>(v)) + ")";
    case 9: return "float(" + number(std::get<float>(v)) + ")";
    case 10: return "double(" + number(std::get<double>(v)) + ")";
    case 11: return "string(" + escaped(std::get<std::string>(v)) + ")";
    case 12: {
      std::string out = "[";
      for (const NativeJsValue& element : std::get<JSArray>(v)) out += (out.size() > 1 ? "," : "") + describe(element);
      return out + "]";
    }
    case 13: {
      std::string out = "{";
      for (const auto& [key, element] : std::get<JSObject>(v)) {
        out += (out.size() > 1 ? "," : "") + escaped(key) + ":" + describe(element);
      }
      return out + "}";
    }
    default: return "valueless";
  }
}

NativeJsValue nativeSample(const std::string& name) {
  static const std::unordered_map<std::string, NativeJsValue> samples = [] {
    std::unordered_map<std::string, NativeJsValue> s;
    s["null"] = nullptr;
    s["bool"] = true;
    s["int8"] = int8_t{-1};
    s["uint8"] = uint8_t{255};
    s["int16"] = int16_t{-32768};
    s["uint16"] = uint16_t{65535};
    s["int32"] = std::numeric_limits<int32_t>::min();
    s["uint32"] = std::numeric_limits<uint32_t>::max();
    s["int64"] = int64_t{(int64_t{1} << 53) + 1};
    s["float"] = 0.1f;
    s["double"] = 0.1;
    s["string"] = std::string("a\0b", 3);
    s["emptyString"] = std::string();
    s["emptyArray"] = JSArray{};
    s["emptyObject"] = JSObject{};
    s["keys"] = JSObject{{"b", 1.0}, {"a", 2.0}, {"B", 3.0}, {"ab", 4.0}, {"\xc3\xa9", 5.0}};
    s["nulKey"] = JSObject{{std::string("k\0ey", 4), 1.0}, {"k", 2.0}};
    s["protoKey"] = JSObject{{"__proto__", 1.0}};
    JSObject inner{{"x", int32_t{1}}, {"s", std::string("in\0ner", 6)}};
    s["nested"] = JSObject{{"list", JSArray{inner, JSArray{}, nullptr, false}}, {"object", JSObject{{"inner", inner}}}};
    JSObject all;
    for (const auto& [key, value] : s) all.emplace(key, value);
    s["all"] = std::move(all);
    return s;
  }();
  const auto found = samples.find(name);
  if (found == samples.end()) throw std::invalid_argument("no sample named " + name);
  return found->second;
}

// The threads of outliveUntilReleased, one record for the library: they outlive the environment (and
// the module) that made their promises. Never destroyed, so that no thread meets it gone at exit and
// threads never released end with the process.
struct Outlivers {
  std::mutex mutex;
  std::condition_variable released;
  bool isReleased = false;
  std::vector<std::thread> threads;
};

Outlivers& outlivers() {
  // In static storage rather than on the heap, so that the leak check finds nothing of it at exit.
  alignas(Outlivers) static unsigned char storage[sizeof(Outlivers)];
  static Outlivers* const record = new (storage) Outlivers;
  return *record;
}

// A gate that a method waits at until another environment opens it, one record for the library: a
// test sees the worker waiting and ends it there, so what the method does next meets an environment
// that is ending, for certain. Opening lets through those waiting; later ones wait for the next.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  uint64_t openings = 0;
  int waiting = 0;

  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t seen = openings;
    ++waiting;
    opened.wait(lock, [&] { return openings != seen; });
    --waiting;
  }
  int waiters() {
    std::lock_guard<std::mutex> lock(mutex);
    return waiting;
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++openings;
    }
    opened.notify_all();
  }
};

Gate& gate() {
  alignas(Gate) static unsigned char storage[sizeof(Gate)];
  static Gate* const record = new (storage) Gate;
  return *record;
}

class TestTurboModule final : public TavrinTurboModule {
 public:
  TestTurboModule() : TavrinTurboModule("TestTurboModule") {
    const char* construct = std::getenv("PICTAVO_TEST_MODULE_CONSTRUCT");
    if (construct != nullptr && std::string(construct) == "throw-std") {
      throw std::runtime_error("TestTurboModule refused to be made");
    }
    if (construct != nullptr && std::string(construct) == "throw-other") throw 7;
    // Every module but the process's first waits at the gate and then refuses to be made: a worker
    // that loads the module can be ended while its registration is under way.
    static std::atomic<int> made{0};
    if (construct != nullptr && std::string(construct) == "later-ones-wait-then-throw" && made++ > 0) {
      gate().pass();
      throw std::runtime_error("TestTurboModule refused to be made after the gate");
    }
  }

  ~TestTurboModule() override {
    joinWorkers();
    dismantle(deep);
    if (const char* marker = std::getenv("PICTAVO_TEST_MODULE_MARKER")) {
      if (FILE* file = std::fopen(marker, "a")) {
        std::fputs("TestTurboModule destroyed\n", file);
        std::fclose(file);
      }
    }
    // Even the text of the line needs memory, which may be out: a destructor must not throw.
    try {
      turboModuleLog(1, "TestTurboModule destroyed");
    } catch (...) {
    }
  }

  void registerMethods(MethodRegistrar& registrar) override {
    using M = TestTurboModule;
    addMethod(registrar, "echoString", 1, &M::echoString);
    addMethod(registrar, "echoBool", 1, &M::echoBool);
    addMethod(registrar, "echoDouble", 1, &M::echoDouble);
    addMethod(registrar, "echoObject", 1, &M::echoObject);
    addMethod(registrar, "echoArray", 1, &M::echoArray);
    addMethod(registrar, "echoValue", 1, &M::echoValue);
    addMethod(registrar, "echoObjects", 1, &M::echoObjects);
    addMethod(registrar, "describe", 1, &M::describeValue);
    addMethod(registrar, "describeObject", 1, &M::describeObject);
    addMethod(registrar, "describeArray", 1, &M::describeArray);
    addMethod(registrar, "describePair", 2, &M::describePair);
    addMethod(registrar, "join", 3, &M::join);
    addMethod(registrar, "touch", 1, &M::touch);
    addMethod(registrar, "touches", 0, &M::touches);
    addMethod(registrar, "nativeSample", 1, &M::sample);
    addMethod(registrar, "staticEnumMapLookup", 1, &M::staticEnumMapLookup);
    addMethod(registrar, "declaredTooHigh", 2, &M::declaredTooHigh);
    addMethod(registrar, "declaredTooLow", 0, &M::declaredTooLow);
    addMethod(registrar, "duplicate", 0, &M::duplicateFirst);
    addMethod(registrar, "duplicate", 0, &M::duplicateSecond);
    addMethod(registrar, "throwStd", 1, &M::throwStd);
    addMethod(registrar, "throwOther", 0, &M::throwOther);
    addMethod(registrar, "throwWithPendingException", 0, &M::throwWithPendingException);
    addMethod(registrar, "resolveNow", 1, &M::resolveNow);
    addMethod(registrar, "rejectNow", 1, &M::rejectNow);
    addMethod(registrar, "resolveLater", 2, &M::resolveLater);
    addMethod(registrar, "neverSettle", 0, &M::neverSettle);
    addMethod(registrar, "emptyExecutor", 0, &M::emptyExecutor);
    addMethod(registrar, "settleTwice", 1, &M::settleTwice);
    addMethod(registrar, "executorThrows", 1, &M::executorThrows);
    addMethod(registrar, "executorThrowsOther", 0, &M::executorThrowsOther);
    addMethod(registrar, "settleBeforeConversion", 0, &M::settleBeforeConversion);
    addMethod(registrar, "executorLeavesExceptionPending", 0, &M::executorLeavesExceptionPending);
    addMethod(registrar, "executorHandsOffThenThrows", 1, &M::executorHandsOffThenThrows);
    addMethod(registrar, "settleUnconvertible", 2, &M::settleUnconvertible);
    addMethod(registrar, "pendingExceptionThenPromise", 0, &M::pendingExceptionThenPromise);
    addMethod(registrar, "executorRuns", 0, &M::executorRuns);
    addMethod(registrar, "deferToPool", 1, &M::deferToPool);
    addMethod(registrar, "releasePool", 1, &M::releasePool);
    addMethod(registrar, "joinWorkers", 0, &M::joinWorkers);
    addMethod(registrar, "outliveEnvironment", 1, &M::outliveEnvironment);
    addMethod(registrar, "outliveUntilReleased", 0, &M::outliveUntilReleased);
    addMethod(registrar, "releaseOutlivers", 0, &M::releaseOutlivers);
    addMethod(registrar, "waitAtGate", 0, &M::waitAtGate);
    addMethod(registrar, "promiseAfterGate", 0, &M::promiseAfterGate);
    addMethod(registrar, "objectAfterGate", 0, &M::objectAfterGate);
    addMethod(registrar, "openGate", 0, &M::openGate);
    addMethod(registrar, "gateWaiters", 0, &M::gateWaiters);
    addMethod(registrar, "typeCheckHook", 0, &M::typeCheckHook);
    addMethod(registrar, "logAt", 2, &M::logAt);
    addMethod(registrar, "reportAfterBoolFailure", 1, &M::reportAfterBoolFailure);
    addMethod(registrar, "failLogger", 2, &M::failLogger);
    addMethod(registrar, "clearLoggerFailures", 0, &M::clearLoggerFailures);
    addMethod(registrar, "callAutoLinkEntry", 0, &M::callAutoLinkEntry);
    addMethod(registrar, "armAllocationFailure", 1, &M::armAllocationFailure);
    addMethod(registrar, "disarmAllocationFailure", 0, &M::disarmAllocationFailure);
    addMethod(registrar, "executorThrowsWithPendingException", 0, &M::executorThrowsWithPendingException);
    addMethod(registrar, "deepNative", 2, &M::deepNative);
    addMethod(registrar, "convertObjectWithPendingException", 0, &M::convertObjectWithPendingException);
    // A JavaScript exception left pending here makes the definition of the properties fail.
    const char* registering = std::getenv("PICTAVO_TEST_MODULE_REGISTER");
    if (registering != nullptr && std::string(registering) == "leave-exception-pending") {
      napi_throw_error(getEnv(), nullptr, "registerMethods left an exception pending");
    }
  }

  // Every parameter type, echoed back.
  std::string echoString(std::string value) { return value; }
  bool echoBool(bool value) { return value; }
  double echoDouble(double value) { return value; }
  JSObject echoObject(JSObject value) { return value; }
  JSArray echoArray(JSArray value) { return value; }
  NativeJsValue echoValue(NativeJsValue value) { return value; }
  JSArray echoObjects(std::vector<JSObject> objects) { return JSArray(objects.begin(), objects.end()); }

  // The native shape of what arrived.
  std::string describeValue(NativeJsValue value) { return describe(value); }
  std::string describeObject(JSObject value) { return describe(std::move(value)); }
  std::string describeArray(JSArray value) { return describe(std::move(value)); }
  std::string describePair(NativeJsValue first, NativeJsValue second) {
    return describe(first) + "|" + describe(second);
  }
  std::string join(std::string text, bool flag, double value) {
    return text + "|" + (flag ? "true" : "false") + "|" + number(value);
  }

  // Shows whether the member function ran.
  void touch(std::string tag) {
    ++touchCount;
    lastTag = std::move(tag);
  }
  JSObject touches() { return JSObject{{"count", touchCount}, {"last", lastTag}}; }

  NativeJsValue sample(std::string name) { return nativeSample(name); }
  NativeJsValue staticEnumMapLookup(double key) {
    const auto found = staticEnumMap.find(static_cast<int32_t>(integerArgument(key, INT32_MIN, INT32_MAX, "key")));
    if (found == staticEnumMap.end()) return nullptr;
    return static_cast<double>(found->second);
  }

  // Declared with a count other than their parameter count.
  std::string declaredTooHigh(std::string value) { return "high:" + value; }
  std::string declaredTooLow(std::string first, std::string second) { return "low:" + first + "," + second; }

  std::string duplicateFirst() { return "first"; }
  std::string duplicateSecond() { return "second"; }

  void throwStd(std::string message) { throw std::runtime_error(message); }
  void throwOther() { throw 42; }
  // The bridge cannot throw its own error over the pending one.
  void throwWithPendingException() {
    napi_throw_error(getEnv(), nullptr, "pending from native");
    throw std::runtime_error("thrown from native");
  }

  Promise resolveNow(NativeJsValue value) {
    return Promise([this, value = std::move(value)](std::shared_ptr<Promise> promise) {
      ++executorRunCount;
      promise->resolve(value);
    });
  }

  Promise rejectNow(std::string message) {
    return Promise([message = std::move(message)](std::shared_ptr<Promise> promise) {
      promise->rejectWithMessage(message);
    });
  }

  Promise resolveLater(NativeJsValue value, double delayMs) {
    const std::chrono::milliseconds delay(integerArgument(delayMs, 0, 60000, "delayMs"));
    return Promise([this, value = std::move(value), delay](std::shared_ptr<Promise> promise) {
      std::lock_guard<std::mutex> lock(workersMutex);
      workers.emplace_back([promise = std::move(promise), value, delay]() mutable {
        std::this_thread::sleep_for(delay);
        try {
          promise->resolve(std::move(value));
        } catch (const std::bad_alloc&) {
          // Unsettled, the promise rejects itself below.
        }
        promise.reset();  // destroyed here, off the JavaScript thread
      });
    });
  }

  Promise neverSettle() {
    return Promise([this](std::shared_ptr<Promise>) { ++executorRunCount; });
  }

  Promise emptyExecutor() { return Promise(Promise::Executor{}); }

  Promise settleTwice(std::string second) {
    return Promise([second = std::move(second)](std::shared_ptr<Promise> promise) {
      promise->resolve(std::string("first"));
      if (second == "reject") {
        promise->rejectWithMessage("second");
      } else {
        promise->resolve(std::string("second"));
      }
    });
  }

  Promise executorThrows(std::string message) {
    return Promise([message = std::move(message)](std::shared_ptr<Promise>) { throw std::runtime_error(message); });
  }

  Promise executorThrowsWithPendingException() {
    return Promise([this](std::shared_ptr<Promise>) {
      napi_throw_error(getEnv(), nullptr, "pending from the executor");
      throw std::runtime_error("thrown from the executor");
    });
  }

  Promise executorThrowsOther() {
    return Promise([](std::shared_ptr<Promise>) { throw 3.5; });
  }

  // Settling the promise a method returns, before the bridge has made it a JavaScript promise.
  Promise settleBeforeConversion() {
    Promise promise([](std::shared_ptr<Promise> converted) { converted->resolve(std::string("from executor")); });
    promise.resolve(std::string("too early"));
    return promise;
  }

  // Returns normally with a JavaScript exception pending and the promise unsettled.
  Promise executorLeavesExceptionPending() {
    return Promise([this](std::shared_ptr<Promise>) {
      ++executorRunCount;
      napi_throw_error(getEnv(), nullptr, "pending from the executor");
    });
  }

  // Hands the promise to a thread that resolves it after `delayMs`, then throws.
  Promise executorHandsOffThenThrows(double delayMs) {
    const std::chrono::milliseconds delay(integerArgument(delayMs, 0, 60000, "delayMs"));
    return Promise([this, delay](std::shared_ptr<Promise> promise) {
      {
        std::lock_guard<std::mutex> lock(workersMutex);
        workers.emplace_back([promise = std::move(promise), delay]() mutable {
          std::this_thread::sleep_for(delay);
          promise->resolve(std::string("too late"));
          promise.reset();
        });
      }
      throw std::runtime_error("executor failed after handing off");
    });
  }

  // Settles ("resolve", "reject" or "resolveOnThread") with a value nested deeper than the conversion
  // to JavaScript takes.
  Promise settleUnconvertible(std::string how, double depth) {
    const int64_t levels = integerArgument(depth, 0, 1000, "depth");
    JSObject value{{"bottom", true}};
    for (int64_t i = 0; i < levels; ++i) value = JSObject{{"in", std::move(value)}};
    return Promise([this, how, value = std::move(value)](std::shared_ptr<Promise> promise) {
      if (how == "resolve") {
        promise->resolve(value);
      } else if (how == "reject") {
        promise->settle(value, false);
      } else {
        std::lock_guard<std::mutex> lock(workersMutex);
        workers.emplace_back([promise = std::move(promise), value]() mutable {
          promise->resolve(std::move(value));
          promise.reset();
        });
      }
    });
  }

  Promise pendingExceptionThenPromise() {
    napi_throw_error(getEnv(), nullptr, "pending from native");
    return Promise([this](std::shared_ptr<Promise> promise) {
      ++executorRunCount;
      promise->resolve(true);
    });
  }

  double executorRuns() { return executorRunCount; }

  // Promises parked until releasePool settles them all from several threads at once.
  Promise deferToPool(double id) {
    return Promise([this, id](std::shared_ptr<Promise> promise) {
      std::lock_guard<std::mutex> lock(poolMutex);
      pool.emplace_back(std::move(promise), id);
    });
  }

  double releasePool(double threadCount) {
    auto parked = std::make_shared<std::vector<std::pair<std::shared_ptr<Promise>, double>>>();
    {
      std::lock_guard<std::mutex> lock(poolMutex);
      parked->swap(pool);
    }
    const auto threads = static_cast<size_t>(integerArgument(threadCount, 1, 64, "threadCount"));
    auto start = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
    std::lock_guard<std::mutex> lock(workersMutex);
    for (size_t t = 0; t < threads; ++t) {
      workers.emplace_back([parked, start, t, threads] {
        start->arrive_and_wait();
        for (size_t i = t; i < parked->size(); i += threads) {
          (*parked)[i].first->resolve((*parked)[i].second);
          (*parked)[i].first.reset();
        }
      });
    }
    return static_cast<double>(parked->size());
  }

  void joinWorkers() {
    std::vector<std::thread> joining;
    {
      std::lock_guard<std::mutex> lock(workersMutex);
      joining.swap(workers);
    }
    for (std::thread& worker : joining) worker.join();
  }

  // A promise held by a thread that outlives the environment (and the module): it settles and drops
  // the promise after the environment is gone.
  Promise outliveEnvironment(double delayMs) {
    const std::chrono::milliseconds delay(integerArgument(delayMs, 0, 60000, "delayMs"));
    return Promise([delay](std::shared_ptr<Promise> promise) {
      std::thread([promise = std::move(promise), delay]() mutable {
        std::this_thread::sleep_for(delay);
        promise->resolve(true);
        promise.reset();
      }).detach();
    });
  }

  // A promise held by a thread until releaseOutlivers, called from any environment: a test releases it
  // once the promise's own environment is known to be gone, so it settles after the end for certain.
  Promise outliveUntilReleased() {
    return Promise([](std::shared_ptr<Promise> promise) {
      Outlivers& held = outlivers();
      std::lock_guard<std::mutex> lock(held.mutex);
      held.threads.emplace_back([promise = std::move(promise)]() mutable {
        Outlivers& held = outlivers();
        {
          std::unique_lock<std::mutex> lock(held.mutex);
          held.released.wait(lock, [&] { return held.isReleased; });
        }
        promise->resolve(true);
        promise.reset();
      });
    });
  }

  // Lets every held promise settle (and those held later at once), and waits until each thread has
  // dropped its promise and ended.
  void releaseOutlivers() {
    Outlivers& held = outlivers();
    std::vector<std::thread> joining;
    {
      std::lock_guard<std::mutex> lock(held.mutex);
      held.isReleased = true;
      joining.swap(held.threads);
    }
    held.released.notify_all();
    for (std::thread& thread : joining) thread.join();
  }

  // Wait at the gate, then answer nothing, a promise or an object: what the bridge makes of the answer,
  // and the JavaScript after the call, meet whatever became of the environment meanwhile.
  void waitAtGate() { gate().pass(); }
  Promise promiseAfterGate() {
    gate().pass();
    return Promise([](std::shared_ptr<Promise> promise) { promise->resolve(true); });
  }
  JSObject objectAfterGate() {
    gate().pass();
    return JSObject{{"after", JSArray{1.0, JSObject{{"gate", true}}}}};
  }
  void openGate() { gate().open(); }
  double gateWaiters() { return gate().waiters(); }

  TypeCheckHook typeCheckHook() { return {}; }

  // The bridge's log function at any level; a level it refuses throws std::out_of_range.
  void logAt(double level, std::string text) {
    turboModuleLog(static_cast<int>(integerArgument(level, INT32_MIN, INT32_MAX, "level")), text);
  }

  // Reports `status` as failed right after a call that failed with napi_boolean_expected, so the
  // runtime's last-error record describes that failure and no other.
  bool reportAfterBoolFailure(double status) {
    napi_value text = nullptr;
    bool value = false;
    if (napi_create_string_utf8(getEnv(), "not a bool", NAPI_AUTO_LENGTH, &text) != napi_ok ||
        napi_get_value_bool(getEnv(), text, &value) != napi_boolean_expected) {
      throw std::logic_error("napi_get_value_bool did not fail as expected");
    }
    return TURBOMODULE_CHECK_NAPI(getEnv(), static_cast<napi_status>(integerArgument(status, napi_ok, napi_would_deadlock, "status")), "[TestTurboModule] reported");
  }

  // Makes the next `count` calls of a logger operation ("isEnabled", "log") fail with an error.
  void failLogger(std::string operation, double count) {
    const auto calls = static_cast<int>(integerArgument(count, 1, 1000, "count"));
    for (int n = 1; n <= calls; ++n) ixor_standin::FailNth(operation, n, "com.test.LoggerBroken", "logger broken");
  }
  void clearLoggerFailures() { ixor_standin::ClearFailures(); }

  // A native value nested `depth` containers deep ("array" or "object" ones), kept by the module and
  // handed out by reference: destroying it recursively could overflow the stack on its own.
  const NativeJsValue& deepNative(double depth, std::string kind) {
    const int64_t levels = integerArgument(depth, 0, 10'000'000, "depth");
    dismantle(deep);
    NativeJsValue value = std::string("bottom");
    for (int64_t i = 0; i < levels; ++i) {
      if (kind == "array") {
        JSArray array;
        array.push_back(std::move(value));
        value = std::move(array);
      } else {
        JSObject object;
        object.emplace("in", std::move(value));
        value = std::move(object);
      }
    }
    deep = std::move(value);
    return deep;
  }

  void armAllocationFailure(double n) {
    allocationFailureHit.store(false, std::memory_order_relaxed);
    allocationCountdown.store(integerArgument(n, 1, int64_t{1} << 40, "n"), std::memory_order_relaxed);
  }
  // Disarms; answers whether the armed allocation was reached.
  bool disarmAllocationFailure() {
    allocationCountdown.store(0, std::memory_order_relaxed);
    return allocationFailureHit.exchange(false, std::memory_order_relaxed);
  }

  // The entry again, as the platform calls it; its module record is registered again, unused.
  void callAutoLinkEntry() { autoLinkTavrinTurboModulesV1(); }

  // Converts an object while a JavaScript exception is pending, which refuses the definition of its
  // properties. Converted here, since the bridge drops a result while an exception is pending.
  void convertObjectWithPendingException() {
    napi_throw_error(getEnv(), nullptr, "pending before the conversion");
    (void)com::ulmeda::tavrin::turbomodule::convertToNapiValue(getEnv(), JSObject{{"a", 1.0}});
  }

 private:
  // Takes a nested value apart one level at a time.
  static void dismantle(NativeJsValue& value) {
    for (;;) {
      NativeJsValue inner;
      if (auto* array = std::get_if<JSArray>(&value.variant()); array != nullptr && !array->empty()) {
        inner = std::move(array->front());
      } else if (auto* object = std::get_if<JSObject>(&value.variant()); object != nullptr && !object->empty()) {
        inner = std::move(object->begin()->second);
      } else {
        return;
      }
      value = std::move(inner);
    }
  }

  NativeJsValue deep;
  double touchCount = 0;
  std::string lastTag;
  double executorRunCount = 0;
  std::mutex poolMutex;
  std::vector<std::pair<std::shared_ptr<Promise>, double>> pool;
  std::mutex workersMutex;
  std::vector<std::thread> workers;
};

// The native types the type check hook can be asked about, by name.
const std::unordered_map<std::string, const std::type_info*>& typeCheckTypes() {
  static const std::unordered_map<std::string, const std::type_info*> types = {
      {"string", &typeid(std::string)},
      {"bool", &typeid(bool)},
      {"double", &typeid(double)},
      {"float", &typeid(float)},
      {"int32", &typeid(int32_t)},
      {"uint32", &typeid(uint32_t)},
      {"int64", &typeid(int64_t)},
      {"int8", &typeid(int8_t)},
      {"int16", &typeid(int16_t)},
      {"uint64", &typeid(uint64_t)},
      {"JSObject", &typeid(JSObject)},
      {"JSArray", &typeid(JSArray)},
      {"NativeJsValue", &typeid(NativeJsValue)},
      {"vector<JSObject>", &typeid(std::vector<JSObject>)},
      {"vector<double>", &typeid(std::vector<double>)},
      {"vector<string>", &typeid(std::vector<std::string>)},
      {"proxy::JSObject", &typeid(proxy::JSObject)},
      {"proxy::JSArray", &typeid(proxy::JSArray)},
      {"ArrayBuffer", &typeid(ArrayBuffer)},
      {"BigInt", &typeid(BigInt)},
      {"Callback", &typeid(Callback)},
      {"Error", &typeid(Error)},
      {"JsonContainer", &typeid(utils::json::JsonContainer)},
  };
  return types;
}

napi_value typeCheck(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value args[2];
  if (napi_get_cb_info(env, info, &argc, args, nullptr, nullptr) != napi_ok || argc < 2) return nullptr;
  try {
    const std::string name = convertFromNapiValue<std::string>(args, 0, argc, env);
    const auto found = typeCheckTypes().find(name);
    if (found == typeCheckTypes().end()) {
      napi_throw_error(env, nullptr, ("no type named " + name).c_str());
      return nullptr;
    }
    return com::ulmeda::tavrin::turbomodule::convertToNapiValue(env, isTypeCompatible(env, *found->second, args[1]));
  } catch (const CheckFailure&) {
    return nullptr;
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, e.what());
    return nullptr;
  }
}

napi_value convertToNapiValue(napi_env env, const TypeCheckHook&) {
  napi_value function = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_function(env, "typeCheck", NAPI_AUTO_LENGTH, &typeCheck, nullptr, &function),
                           "[TestTurboModule] Unable to create the type check function");
  return function;
}

}  // namespace pictavo_test

TAVRIN_TURBO_MODULE_AUTOLINK(pictavo_test::TestTurboModule, "TestTurboModule")
