// The memory and disk caches of REAL loads: what each cache preference reads, clearing each kind, the
// memory budget, and disk entries named by hashes inside the cache folder only.
#include <dirent.h>

#include <filesystem>
#include <fstream>

#include "uitoolkit_support.h"

namespace uitoolkit_test {
namespace {

using uitoolkit_standin::CacheCounters;

// Each test gets its own loader and cache manager from the module and drives real loads through
// them, then reads the results back through the counters and entry counts in uitoolkit_standin.
// Load blocks until the final callback has come and the workers are idle, so a test can read
// counts, clear a cache or change a file right after it without racing a worker. Clear goes
// through the manager's own slot, so its errors are the ones a real caller would see.
class Caches : public UitoolkitTest {
 protected:
  void SetUp() override {
    UitoolkitTest::SetUp();
    loader_ = Make(module_, kMakeImageLoader);
    manager_ = Make(module_, kGetImageCacheManager);
  }
  void TearDown() override {
    // Waiting comes first, so that no load is still running when the manager and the loader are
    // released.
    EXPECT_TRUE(uitoolkit_standin::WaitIdle());
    standin::Release(manager_);
    standin::Release(loader_);
    UitoolkitTest::TearDown();
  }
  // The `cache` argument overwrites whatever toSet.cache holds, so a preference has to be passed
  // here and not inside toSet.
  Event Load(const std::string& uri, int cache = -1, OptionsToSet toSet = {}) {
    Listener listener;
    toSet.cache = cache;
    void* options = BuildOptions(module_, toSet);
    EXPECT_EQ(Start(loader_, kLoad, uri, listener, options), "");
    // Our reference to the options goes before the load has finished, so the load cannot depend on
    // the caller keeping them.
    standin::Release(options);
    Event last = listener.Final();
    // The final callback can come before the worker is done. Waiting here settles the counters and
    // cache entries, and keeps the local listener alive while a worker may still use it.
    EXPECT_TRUE(uitoolkit_standin::WaitIdle());
    return last;
  }
  std::string Clear(uint8_t type) { return Consume(CallSlot<void*>(manager_, kClear, &type)); }

  void* loader_ = nullptr;
  void* manager_ = nullptr;
};

struct Reads {
  uint64_t memoryHits, memoryMisses, diskHits, diskMisses, sourceReads;
};
// Only the five read counts are compared. CacheCounters also counts clears, which play no part in
// what a load reads.
bool operator==(const Reads& a, const CacheCounters& b) {
  return a.memoryHits == b.memoryHits && a.memoryMisses == b.memoryMisses && a.diskHits == b.diskHits &&
         a.diskMisses == b.diskMisses && a.sourceReads == b.sourceReads;
}
std::string Describe(const CacheCounters& c) {
  return "{mem " + std::to_string(c.memoryHits) + "/" + std::to_string(c.memoryMisses) + ", disk " +
         std::to_string(c.diskHits) + "/" + std::to_string(c.diskMisses) + ", source " + std::to_string(c.sourceReads) +
         "}";
}

// What one load reads, after a first DEFAULT load has filled both caches and `before` has run.
TEST_F(Caches, EachPreferenceReadsWhereItShould) {
  enum Before { kNothing, kClearMemory, kClearDisk, kClearBoth };
  // Reads are listed as memory hits, memory misses, disk hits, disk misses, source reads. With
  // only the disk filled, a default load misses memory and then hits the disk, giving {0, 1, 1, 0,
  // 0}. A reload looks in neither cache, so it counts one source read and no misses.
  const struct {
    const char* name;
    Before before;
    int preference;
    const char* final;
    Reads reads;
  } cases[] = {
      {"default, warm", kNothing, uitoolkit_standin::kDefault, "onSuccess", {1, 0, 0, 0, 0}},
      {"default, disk only", kClearMemory, uitoolkit_standin::kDefault, "onSuccess", {0, 1, 1, 0, 0}},
      {"default, cold", kClearBoth, uitoolkit_standin::kDefault, "onSuccess", {0, 1, 0, 1, 1}},
      {"reload, warm", kNothing, uitoolkit_standin::kReload, "onSuccess", {0, 0, 0, 0, 1}},
      {"only cache, warm", kNothing, uitoolkit_standin::kOnlyCache, "onSuccess", {1, 0, 0, 0, 0}},
      {"only cache, memory only", kClearDisk, uitoolkit_standin::kOnlyCache, "onSuccess", {1, 0, 0, 0, 0}},
      {"only cache, disk only", kClearMemory, uitoolkit_standin::kOnlyCache, "onSuccess", {0, 1, 1, 0, 0}},
      {"only cache, cold", kClearBoth, uitoolkit_standin::kOnlyCache, "onFailure", {0, 1, 0, 1, 0}},
  };
  const std::string uri = DataUri("pattern.png");
  for (const auto& c : cases) {
    // Emptying and refilling both caches for each case keeps a case from depending on what the one
    // before it left behind.
    uitoolkit_standin::ClearCaches();
    ASSERT_EQ(Load(uri).name, "onSuccess");
    if (c.before == kClearMemory || c.before == kClearBoth) EXPECT_EQ(Clear(uitoolkit_standin::kMemory), "");
    if (c.before == kClearDisk || c.before == kClearBoth) EXPECT_EQ(Clear(uitoolkit_standin::kPersistent), "");
    // The reset must follow the warming load and the clears, so that the counters hold the second
    // load alone.
    uitoolkit_standin::ResetCacheCounters();
    Event last = Load(uri, c.preference);
    EXPECT_EQ(last.name, c.final) << c.name;
    if (last.name == "onFailure") EXPECT_EQ(last.code, uitoolkit_standin::kInvalidInput) << c.name;
    EXPECT_TRUE(c.reads == uitoolkit_standin::GetCacheCounters()) << c.name << ": " << Describe(uitoolkit_standin::GetCacheCounters());
  }
}

TEST_F(Caches, AReloadRefreshesBothCachesFromTheSource) {
  const std::string path = std::string(::testing::TempDir()) + "/uitoolkit-reload.png";
  std::filesystem::copy_file(DataPath("pattern.png"), path, std::filesystem::copy_options::overwrite_existing);
  const std::string uri = "file://" + path;
  EXPECT_EQ(Load(uri).width, 128);
  // The URI stays the same while the content changes from 128 to 320 pixels wide, so the width
  // tells which copy a load was served from.
  std::filesystem::copy_file(DataPath("photo.jpg"), path, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(Load(uri).width, 128) << "served from the memory cache";
  EXPECT_EQ(Load(uri, uitoolkit_standin::kReload).width, 320);
  // With memory cleared and the source file removed, the disk entry is the one place left that can
  // supply the 320-pixel image.
  EXPECT_EQ(Clear(uitoolkit_standin::kMemory), "");
  std::filesystem::remove(path);
  EXPECT_EQ(Load(uri, uitoolkit_standin::kOnlyCache).width, 320) << "the disk entry was refreshed";
}

TEST_F(Caches, DecodedImagesAreKeptPerDecodeSize) {
  const std::string uri = DataUri("pattern.png");
  // 128x96 fitted into 32x32 becomes 32x24. The second -1 is the cache field, which Load
  // overwrites.
  const OptionsToSet small{-1, -1, 32, 32, uitoolkit_standin::kKeepAspectRatio};
  EXPECT_EQ(Load(uri).width, 128);
  EXPECT_EQ(Load(uri, -1, small).width, 32);
  EXPECT_EQ(uitoolkit_standin::MemoryCacheEntries(), 2u);
  uitoolkit_standin::ResetCacheCounters();
  EXPECT_EQ(Load(uri, -1, small).width, 32);
  EXPECT_EQ(uitoolkit_standin::GetCacheCounters().memoryHits, 1u);
}

TEST_F(Caches, ClearsAreCountedPerKindAndEmptyOnlyTheirCache) {
  EXPECT_EQ(Load(DataUri("pattern.png")).name, "onSuccess");
  EXPECT_EQ(Clear(uitoolkit_standin::kPersistent), "");
  EXPECT_EQ(uitoolkit_standin::DiskCacheEntries(), 0u);
  EXPECT_EQ(uitoolkit_standin::MemoryCacheEntries(), 1u);
  EXPECT_EQ(Clear(uitoolkit_standin::kMemory), "");
  // Clearing a cache that is already empty succeeds and is counted too, which is why memoryClears
  // ends at 2.
  EXPECT_EQ(Clear(uitoolkit_standin::kMemory), "");
  EXPECT_EQ(uitoolkit_standin::MemoryCacheEntries(), 0u);
  // No Image is left alive, so the memory cache held the last reference to it.
  EXPECT_EQ(uitoolkit_standin::LiveObjects("Image"), 0);
  // An unknown type and a null pointer are both refused, and neither adds to the clear counts
  // checked below.
  EXPECT_EQ(Types(Clear(2)), "com.ulmeda.ixor.InvalidArgumentError");
  EXPECT_EQ(Types(Consume(CallSlot<void*>(manager_, kClear, static_cast<const uint8_t*>(nullptr)))),
            "com.ulmeda.ixor.InvalidArgumentError");
  CacheCounters c = uitoolkit_standin::GetCacheCounters();
  EXPECT_EQ(c.memoryClears, 2u);
  EXPECT_EQ(c.persistentClears, 1u);
}

TEST_F(Caches, TheMemoryBudgetDropsTheLeastRecentlyUsed) {
  // One decoded image takes 128 * 96 * 4 = 49152 bytes, so the budget of 98304 holds exactly two.
  const uint64_t one = 128 * 96 * 4;
  uitoolkit_standin::SetMemoryCacheBudget(2 * one);
  // These are three spellings of one file. The cache keeps them as separate entries of equal size.
  const std::string a = DataUri("pattern.png"), b = "file://localhost" + DataPath("pattern.png"),
                    c = DataUri("pattern%2epng");
  Load(a);
  Load(b);
  Load(a);  // a is now the most recent
  Load(c);  // b goes
  EXPECT_EQ(uitoolkit_standin::MemoryCacheEntries(), 2u);
  EXPECT_EQ(uitoolkit_standin::MemoryCacheBytes(), 2 * one);
  uitoolkit_standin::ResetCacheCounters();
  // a must be asked for before b. Loading b pushes an entry out, and until a is used again it is
  // older than c and would be the one to go.
  Load(a);
  Load(b);
  EXPECT_EQ(uitoolkit_standin::GetCacheCounters().memoryHits, 1u);
  EXPECT_EQ(uitoolkit_standin::GetCacheCounters().memoryMisses, 1u);
  uitoolkit_standin::SetMemoryCacheBudget(0);
  EXPECT_EQ(uitoolkit_standin::MemoryCacheEntries(), 0u);
}

TEST_F(Caches, DiskEntriesAreNamedByHashInsideTheCacheFolder) {
  const std::string dir = uitoolkit_standin::DiskCacheDirectory();
  EXPECT_EQ(dir, std::getenv("PICTAVO_STANDIN_DISK_CACHE"));
  // A URI that walks up the tree still lands in the cache folder under a hash.
  Load("file://" + DataPath("../data/pattern.png"));
  Load(DataUri("photo.jpg"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_EQ(name.size(), 16 + 6) << name;
    // The first character that is not a lower-case hex digit sits at index 16, so a name is 16 hex
    // digits followed by a six-character suffix.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
  }
}

TEST_F(Caches, ACorruptDiskEntryIsADecodingErrorNotACrash) {
  const std::string uri = DataUri("pattern.png");
  Load(uri);
  // Without this the next load would be a memory hit and would never read the damaged disk entry.
  EXPECT_EQ(Clear(uitoolkit_standin::kMemory), "");
  for (const auto& entry : std::filesystem::directory_iterator(uitoolkit_standin::DiskCacheDirectory())) {
    // The entry has to be longer than 100 bytes, because the subtraction is unsigned.
    std::filesystem::resize_file(entry.path(), std::filesystem::file_size(entry.path()) - 100);
  }
  // The source file is still intact, yet a default load reports the bad entry and does not fall
  // back to it. The reload below succeeds because it skips the disk lookup.
  Event last = Load(uri);
  EXPECT_EQ(last.name, "onFailure");
  EXPECT_EQ(last.code, uitoolkit_standin::kDecodingError);
  EXPECT_EQ(Load(uri, uitoolkit_standin::kReload).name, "onSuccess");
}

}  // namespace
}  // namespace uitoolkit_test
