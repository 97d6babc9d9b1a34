// The image caches of REAL loads: decoded images in memory (least recently used out, within a byte
// budget) and the encoded bytes on disk, in files named by a hash of the URI; the image cache manager
// object that clears them; the counters tests read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <unordered_map>

#include "internal.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

constexpr char kIImageCacheManagerLabel[] = "IImageCacheManager";
constexpr int kClear = 3;
// 64 << 20 is 67,108,864 bytes.
constexpr uint64_t kDefaultBudget = uint64_t{64} << 20;
// A disk entry starts with this tag and the URI's length and bytes, so that two URIs whose hashes
// collide can never be served each other's bytes.
constexpr char kEntryTag[8] = {'P', 'T', 'V', 'C', 'A', 'C', 'H', '1'};

struct Entry {
  std::string key;
  Image* image;  // referenced
  uint64_t bytes;
};

// `mu` guards the list, the index, the byte count, the budget, the counters and the manager.
// `bytes` must equal the sum over `lru`, and `index` must hold exactly one iterator per list
// entry.
struct Caches {
  std::mutex mu;
  std::list<Entry> lru;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index;
  uint64_t bytes = 0;
  uint64_t budget = kDefaultBudget;
  CacheCounters counters;
  std::mutex diskMu;  // one writer or remover of the directory at a time
  void* manager = nullptr;  // the one cache manager, referenced
};
const std::string& Directory();

// Never destroyed, so the caches stay usable while the process exits.
Caches& TheCaches() {
  static auto* caches = new Caches;
  return *caches;
}

// Drops least recently used entries until the budget holds; returns them for release outside the lock.
std::vector<Image*> Trim(Caches& c) {
  std::vector<Image*> dropped;
  // With a budget of 100 and entries of 60 (newer) and 50, the total of 110 drops the 50 and stops
  // at 60. An entry larger than the whole budget is dropped as well, even when it is the newest.
  while (c.bytes > c.budget && !c.lru.empty()) {
    Entry& last = c.lru.back();
    c.bytes -= last.bytes;
    dropped.push_back(last.image);
    // `last` refers into the list node, so its key must be used before pop_back destroys it.
    c.index.erase(last.key);
    c.lru.pop_back();
  }
  return dropped;
}

// Call this without holding `mu`: a last release destroys the image, and that work should not run
// under the cache lock.
void ReleaseAll(const std::vector<Image*>& images) {
  for (Image* image : images) standin::Release(image);
}

// The caller holds `mu` and takes over the cache's references, which it must release after
// unlocking.
std::vector<Image*> EmptyMemory(Caches& c) {
  std::vector<Image*> dropped;
  for (Entry& e : c.lru) dropped.push_back(e.image);
  c.lru.clear();
  c.index.clear();
  c.bytes = 0;
  return dropped;
}

void RemoveEntries();

// The default folder is the process's own and goes with it; a folder named by the environment stays.
void RemoveDefaultDirectory() {
  // The folder can only be removed once it is empty. If other files are in it, the removal fails
  // and the folder stays.
  RemoveEntries();
  std::error_code ignored;
  std::filesystem::remove(Directory(), ignored);
}

// Runs once, from Directory's static initialiser, so the exit handler is registered at most once.
// A variable set to an empty string counts as unset.
std::string DiskDirectory() {
  if (const char* dir = std::getenv("PICTAVO_STANDIN_DISK_CACHE"); dir != nullptr && *dir != '\0') return dir;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::atexit(RemoveDefaultDirectory);
  // One folder per process, so that programs running side by side do not share entries.
  return base + "/pictavo-uitoolkit-cache-" + std::to_string(::getpid());
}

// The string is never destroyed, because the exit handler still needs the path.
const std::string& Directory() {
  static const auto* dir = new std::string(DiskDirectory());
  return *dir;
}

// A file name from the URI's hash only: no part of the URI reaches the file system.
std::string EntryPath(const std::string& uri) {
  // 64-bit FNV-1a. The name has 16 hex digits and ".entry", 22 characters, so it fits the buffer.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char ch : uri) h = (h ^ ch) * 0x100000001b3ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.entry", static_cast<unsigned long long>(h));
  return Directory() + "/" + name;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 14];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart. `out` is left
  // untouched unless the whole file was read.
  bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (ok) *out = std::move(bytes);
  return ok;
}

// Clear and ClearCaches hold `diskMu` around this, so no temporary file is unlinked while
// DiskStore is still writing it. A folder that cannot be opened counts as empty.
void RemoveEntries() {
  DIR* dir = ::opendir(Directory().c_str());
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // Only the stand-in's own entries and its unfinished temporary files.
    if (name.size() > 6 && (name.ends_with(".entry") || name.ends_with(".tmp"))) {
      ::unlink((Directory() + "/" + name).c_str());
    }
  }
  ::closedir(dir);
}

void* Clear(void*, const uint8_t* type) noexcept {
  if (void* injected = Enter("IImageCacheManager.clear")) return injected;
  if (type == nullptr) return InvalidArgument("null cache type");
  // kMemory is the highest accepted value, so any other type that passes this check takes the disk
  // branch below.
  if (*type > kMemory) return InvalidArgument("unknown cache type " + std::to_string(*type));
  try {
    Caches& c = TheCaches();
    if (*type == kMemory) {
      std::vector<Image*> dropped;
      {
        std::lock_guard<std::mutex> lock(c.mu);
        dropped = EmptyMemory(c);
        ++c.counters.memoryClears;
      }
      ReleaseAll(dropped);
    } else {
      // Both locks are held here, `diskMu` before `mu`. Code that needs both must keep this order,
      // or two threads can deadlock.
      std::lock_guard<std::mutex> disk(c.diskMu);
      RemoveEntries();
      std::lock_guard<std::mutex> lock(c.mu);
      ++c.counters.persistentClears;
    }
    return nullptr;
  } catch (...) {
    return CurrentExceptionAsError();
  }
}

const std::array<const void*, kIImageCacheManagerSlots> kManagerTable = [] {
  auto table = BaseTable<kIImageCacheManagerLabel, kIImageCacheManagerSlots>();
  table[kClear] = STANDIN_SLOT(Clear);
  return table;
}();

struct Manager : Object {
  Manager() : Object(kManagerTable.data(), Kind::kImageCacheManager, &DeleteAs<Manager>) {}
};

}  // namespace

// Each decoded size of a URI gets its own memory entry. Mode 1 at 200 by 100 adds a newline and
// "1:200x100"; an unscaled image adds a newline and "-".
std::string DecodeSize::Key(const std::string& uri) const {
  if (!scale) return uri + "\n-";
  return uri + "\n" + std::to_string(mode) + ":" + std::to_string(maxWidth) + "x" + std::to_string(maxHeight);
}

void* CacheManager() {
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.manager == nullptr) c.manager = Publish(new Manager);
  // The cache keeps the first reference and the caller gets this one. It is added under the lock,
  // so DropCacheManager cannot release the object in between.
  standin::AddRef(c.manager);
  return c.manager;
}

// Gives up only the cache's reference; callers that still hold one keep a working object. The next
// CacheManager call makes a new one.
void DropCacheManager() {
  Caches& c = TheCaches();
  void* manager;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    manager = c.manager;
    c.manager = nullptr;
  }
  if (manager != nullptr) standin::Release(manager);
}

Image* MemoryLookup(const std::string& key) {
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> lock(c.mu);
  auto it = c.index.find(key);
  if (it == c.index.end()) {
    ++c.counters.memoryMisses;
    return nullptr;
  }
  ++c.counters.memoryHits;
  // splice relinks the node without invalidating its iterator, so the index needs no update.
  c.lru.splice(c.lru.begin(), c.lru, it->second);
  // This reference belongs to the caller. Taken after unlocking, it could come too late, as
  // another thread's trim might already have released the image.
  standin::AddRef(it->second->image);
  return it->second->image;
}

void MemoryStore(const std::string& key, Image* image) {
  Caches& c = TheCaches();
  std::vector<Image*> dropped;
  // The cache's own reference, taken before an older entry is let go, so storing the same image
  // again under its key cannot destroy it.
  standin::AddRef(image);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.index.find(key);
    if (it != c.index.end()) {
      c.bytes -= it->second->bytes;
      dropped.push_back(it->second->image);
      c.lru.erase(it->second);
      c.index.erase(it);
    }
    // Only the pixel bytes count towards the budget, not the key or the bookkeeping. The size is
    // kept in the entry so that the same amount is subtracted later.
    uint64_t bytes = image->rgba.size();
    c.lru.push_front({key, image, bytes});
    c.index[key] = c.lru.begin();
    c.bytes += bytes;
    std::vector<Image*> trimmed = Trim(c);
    dropped.insert(dropped.end(), trimmed.begin(), trimmed.end());
  }
  ReleaseAll(dropped);
}

bool DiskLookup(const std::string& uri, std::vector<uint8_t>* bytes) {
  Caches& c = TheCaches();
  std::vector<uint8_t> whole;
  bool found;
  {
    std::lock_guard<std::mutex> disk(c.diskMu);
    found = ReadWhole(EntryPath(uri), &whole);
  }
  // The header is 8 tag bytes and 8 length bytes, 16 in all; the URI follows it, then the encoded
  // image.
  const size_t head = sizeof kEntryTag + 8;
  if (found) {
    uint64_t len = 0;
    found = whole.size() >= head && std::memcmp(whole.data(), kEntryTag, sizeof kEntryTag) == 0;
    if (found) std::memcpy(&len, whole.data() + sizeof kEntryTag, 8);
    found = found && len <= whole.size() - head && std::memcmp(whole.data() + head, uri.data(), len) == 0 &&
            len == uri.size();
    if (found) bytes->assign(whole.begin() + head + len, whole.end());
  }
  std::lock_guard<std::mutex> lock(c.mu);
  ++(found ? c.counters.diskHits : c.counters.diskMisses);
  return found;
}

void DiskStore(const std::string& uri, const std::vector<uint8_t>& bytes) {
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> disk(c.diskMu);
  std::error_code ignored;
  std::filesystem::create_directories(Directory(), ignored);
  std::string path = EntryPath(uri);
  // The entry is written under a temporary name and renamed when complete, so a failed or
  // interrupted write does not leave a partial file under the entry's own name.
  std::string temp = path + ".tmp";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) return;  // a cache that cannot be written is only a slower cache
  uint64_t len = uri.size();
  bool ok = std::fwrite(kEntryTag, 1, sizeof kEntryTag, file) == sizeof kEntryTag &&
            std::fwrite(&len, 1, 8, file) == 8 && std::fwrite(uri.data(), 1, uri.size(), file) == uri.size() &&
            std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a failed write. Its result matters
  // too, since buffered bytes may only be written then.
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

void CountSourceRead() {
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> lock(c.mu);
  ++c.counters.sourceReads;
}

// The caches are emptied before the counters are zeroed. Restoring the budget needs no trim.
void ResetCaches() {
  uitoolkit_standin::ClearCaches();
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> lock(c.mu);
  c.counters = {};
  c.budget = kDefaultBudget;
}

}  // namespace internal

using namespace internal;

CacheCounters GetCacheCounters() {
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.counters;
}

void ResetCacheCounters() {
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> lock(c.mu);
  c.counters = {};
}

// A lower budget takes effect at once by dropping the least recently used entries; a higher one
// brings nothing back.
void SetMemoryCacheBudget(uint64_t bytes) {
  Caches& c = TheCaches();
  std::vector<Image*> dropped;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.budget = bytes;
    dropped = Trim(c);
  }
  ReleaseAll(dropped);
}

uint64_t MemoryCacheBytes() {
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.bytes;
}

uint64_t MemoryCacheEntries() {
  Caches& c = TheCaches();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.lru.size();
}

// Asking for the folder fixes its name but does not create it; DiskStore does that on the first
// write.
std::string DiskCacheDirectory() { return Directory(); }

// Unfinished ".tmp" files are not counted, and a folder that does not exist yet gives 0.
uint64_t DiskCacheEntries() {
  DIR* dir = ::opendir(Directory().c_str());
  if (dir == nullptr) return 0;
  uint64_t n = 0;
  while (dirent* e = ::readdir(dir)) n += std::string_view(e->d_name).ends_with(".entry") ? 1 : 0;
  ::closedir(dir);
  return n;
}

// Empties disk and memory like the manager's two clears, but without adding to the clear counters.
// The locks are taken one after the other, and the images are released after both.
void ClearCaches() {
  Caches& c = TheCaches();
  std::vector<Image*> dropped;
  {
    std::lock_guard<std::mutex> disk(c.diskMu);
    RemoveEntries();
  }
  {
    std::lock_guard<std::mutex> lock(c.mu);
    dropped = EmptyMemory(c);
  }
  ReleaseAll(dropped);
}

}  // namespace uitoolkit_standin
