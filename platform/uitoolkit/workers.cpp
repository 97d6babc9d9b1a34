// The worker threads of REAL loads and their queue: highest priority first, first come first served
// within a priority.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "internal.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

constexpr int kDefaultWorkers = 4;
constexpr uint32_t kDefaultPriority = 2;  // "normal", when the options set none

struct Pool {
  std::mutex mu;
  std::condition_variable work;  // a load was queued, the workers resumed, or a generation ended
  std::condition_variable idle;  // a load ended or the queue was drained
  std::map<uint32_t, std::deque<std::unique_ptr<Load>>, std::greater<>> queue;
  uint64_t queued = 0;
  int running = 0;
  bool paused = false;
  int count = kDefaultWorkers;
  uint64_t generation = 0;  // workers of an older generation leave
  std::vector<std::thread> threads;
};
// Heap-held and never destroyed: the workers outlive every static destructor.
Pool& ThePool() {
  static auto* pool = new Pool;
  return *pool;
}

void Work(uint64_t generation) {
  Pool& p = ThePool();
  std::unique_lock<std::mutex> lock(p.mu);
  for (;;) {
    p.work.wait(lock, [&] { return p.generation != generation || (!p.paused && p.queued > 0); });
    if (p.generation != generation) return;
    auto first = p.queue.begin();
    std::unique_ptr<Load> load = std::move(first->second.front());
    first->second.pop_front();
    if (first->second.empty()) p.queue.erase(first);
    --p.queued;
    ++p.running;
    lock.unlock();
    RunLoad(*load);
    load.reset();  // the listener's reference goes after its last callback
    lock.lock();
    --p.running;
    p.idle.notify_all();
  }
}

// With the lock held.
void StartThreads(Pool& p) {
  for (int i = 0; i < p.count; ++i) p.threads.emplace_back(Work, p.generation);
}

// Ends the current workers (each finishes its running load) and returns once they have left.
void StopThreads(Pool& p) {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    ++p.generation;
    threads.swap(p.threads);
  }
  p.work.notify_all();
  for (std::thread& t : threads) t.join();
}

}  // namespace

void Enqueue(std::unique_ptr<Load> load) {
  Pool& p = ThePool();
  uint32_t priority = load->options.hasPriority ? load->options.priority : kDefaultPriority;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.threads.empty()) StartThreads(p);
    p.queue[priority].push_back(std::move(load));
    ++p.queued;
  }
  p.work.notify_one();
}

void ResetWorkers() {
  Pool& p = ThePool();
  std::map<uint32_t, std::deque<std::unique_ptr<Load>>, std::greater<>> drained;
  {
    std::unique_lock<std::mutex> lock(p.mu);
    drained.swap(p.queue);
    p.queued = 0;
    p.paused = false;
    p.idle.wait(lock, [&] { return p.running == 0; });
  }
  p.idle.notify_all();
  drained.clear();  // queued loads get no callback; their listeners are released, outside the lock
  bool restart;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    restart = p.count != kDefaultWorkers;
  }
  if (restart) {
    StopThreads(p);
    std::lock_guard<std::mutex> lock(p.mu);
    p.count = kDefaultWorkers;
  }
}

}  // namespace internal

using namespace internal;

void SetWorkerCount(int count) {
  Pool& p = ThePool();
  StopThreads(p);
  std::lock_guard<std::mutex> lock(p.mu);
  p.count = count < 1 ? 1 : count;
  if (p.queued > 0) StartThreads(p);
}

void PauseWorkers() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.mu);
  p.paused = true;
}

void ResumeWorkers() {
  Pool& p = ThePool();
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.paused = false;
  }
  p.work.notify_all();
}

uint64_t QueuedLoads() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.queued;
}

bool WaitIdle(std::chrono::milliseconds timeout) {
  Pool& p = ThePool();
  std::unique_lock<std::mutex> lock(p.mu);
  return p.idle.wait_for(lock, timeout, [&] { return p.queued == 0 && p.running == 0; });
}

}  // namespace uitoolkit_standin
