// The bridge's side of the benchmarks: a TurboModule with a method taking a vector of JSObject and a
// method whose promise is resolved on a worker thread.
#include <memory>
#include <vector>

#include "WorkQueue.h"
#include "turbomodule/Promise.h"
#include "turbomodule/TavrinTurboModule.h"

namespace pictavo_bench {

using namespace com::ulmeda::tavrin::turbomodule;

class BenchTurboModule final : public TavrinTurboModule {
 public:
  BenchTurboModule() : TavrinTurboModule("BenchTurboModule") {}

  void registerMethods(MethodRegistrar& registrar) override {
    addMethod(registrar, "takeObjects", 1, &BenchTurboModule::takeObjects);
    addMethod(registrar, "resolveOnWorker", 0, &BenchTurboModule::resolveOnWorker);
  }

  void takeObjects(std::vector<JSObject> objects) { taken += objects.size(); }

  Promise resolveOnWorker() {
    return Promise([this](std::shared_ptr<Promise> promise) {
      worker.post([promise = std::move(promise)]() mutable {
        promise->resolve(true);
        promise.reset();
      });
    });
  }

 private:
  size_t taken = 0;
  WorkQueue worker;
};

}  // namespace pictavo_bench

TAVRIN_TURBO_MODULE_AUTOLINK(pictavo_bench::BenchTurboModule, "BenchTurboModule")
