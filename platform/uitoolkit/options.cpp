// Image options builders and the immutable options they build: every setting is kept with its
// presence and the order in which the setters were called.
#include <cmath>
#include <mutex>

#include "internal.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

constexpr char kIImageOptionsBuilderLabel[] = "IImageOptionsBuilder";
constexpr char kIImageOptionsLabel[] = "IImageOptions";
// Slot numbers of the methods implemented here. The numbers between them that are not named keep
// their BaseTable entries.
constexpr int kPriority = 3, kCachePreference = 4, kPreferredSize = 5, kAspectRatioMode = 7, kBuild = 11;

// The settings are const from construction on, so threads can read them without a lock.
struct Options : Object {
  explicit Options(OptionsSettings s);
  const OptionsSettings settings;
};

// The constructor is defined at the end, because it needs kBuilderTable, whose setters in turn
// need this type.
struct OptionsBuilder : Object {
  OptionsBuilder();
  std::mutex mu;
  OptionsSettings settings;
};

const std::array<const void*, 3> kOptionsTable = BaseTable<kIImageOptionsLabel, 3>();

Options::Options(OptionsSettings s)
    : Object(kOptionsTable.data(), Kind::kImageOptions, &DeleteAs<Options>), settings(std::move(s)) {}

// Runs one setter's change and notes its name under the same lock, so setterOrder matches the
// order in which the changes took effect. Setting priority to 1 and then 2 leaves 2, with
// "priority" listed twice. Returns null on success.
template <typename Change>
void* Update(void* self, const char* setter, Change change) noexcept {
  try {
    auto* builder = static_cast<OptionsBuilder*>(self);
    std::lock_guard<std::mutex> lock(builder->mu);
    change(builder->settings);
    builder->settings.setterOrder.emplace_back(setter);
    return nullptr;
  } catch (...) {
    return CurrentExceptionAsError();
  }
}

// Any value is accepted and kept, unlike the two settings passed by address below.
void* SetPriority(void* self, uint32_t priority) noexcept {
  if (void* injected = Enter("IImageOptionsBuilder.priority")) return injected;
  return Update(self, "priority", [&](OptionsSettings& s) {
    s.hasPriority = true;
    s.priority = priority;
  });
}

void* SetCachePreference(void* self, const uint8_t* preference) noexcept {
  if (void* injected = Enter("IImageOptionsBuilder.cachePreference")) return injected;
  if (preference == nullptr) return InvalidArgument("null cache preference");
  // Refused before Update, so a bad value changes neither the settings nor setterOrder. The byte
  // is promoted to int, so the message shows its number.
  if (*preference > kOnlyCache) return InvalidArgument("unknown cache preference " + std::to_string(*preference));
  return Update(self, "cachePreference", [&](OptionsSettings& s) {
    s.hasCachePreference = true;
    s.cachePreference = *preference;
  });
}

void* SetPreferredSize(void* self, SizeValue size) noexcept {
  if (void* injected = Enter("IImageOptionsBuilder.preferredSize")) return injected;
  // Kept as given, as the platform would: a size that cannot scale anything is ignored at decode time.
  return Update(self, "preferredSize", [&](OptionsSettings& s) {
    s.hasPreferredSize = true;
    s.preferredWidth = size.width;
    s.preferredHeight = size.height;
  });
}

void* SetAspectRatioMode(void* self, const uint8_t* mode) noexcept {
  if (void* injected = Enter("IImageOptionsBuilder.aspectRatioMode")) return injected;
  if (mode == nullptr) return InvalidArgument("null aspect-ratio mode");
  // kKeepAspectRatioByExpanding is the highest mode accepted; this check relies on the modes being
  // numbered without gaps up to it.
  if (*mode > kKeepAspectRatioByExpanding) return InvalidArgument("unknown aspect-ratio mode " + std::to_string(*mode));
  return Update(self, "aspectRatioMode", [&](OptionsSettings& s) {
    s.hasAspectRatioMode = true;
    s.aspectRatioMode = *mode;
  });
}

// Copies the settings as they stand, so the builder can go on being used and later setters do not
// touch options already built.
WordPair Build(void* self) noexcept {
  if (void* injected = Enter("IImageOptionsBuilder.build")) return {0, injected};
  try {
    auto* builder = static_cast<OptionsBuilder*>(self);
    OptionsSettings snapshot;
    {
      // Held for the copy alone: a setter on another thread falls wholly before or after the
      // snapshot, and publishing happens unlocked.
      std::lock_guard<std::mutex> lock(builder->mu);
      snapshot = builder->settings;
    }
    return {reinterpret_cast<uintptr_t>(Publish(new Options(std::move(snapshot)))), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

const std::array<const void*, kIImageOptionsBuilderSlots> kBuilderTable = [] {
  auto table = BaseTable<kIImageOptionsBuilderLabel, kIImageOptionsBuilderSlots>();
  table[kPriority] = STANDIN_SLOT(SetPriority);
  table[kCachePreference] = STANDIN_SLOT(SetCachePreference);
  table[kPreferredSize] = STANDIN_SLOT(SetPreferredSize);
  table[kAspectRatioMode] = STANDIN_SLOT(SetAspectRatioMode);
  table[kBuild] = STANDIN_SLOT(Build);
  return table;
}();

OptionsBuilder::OptionsBuilder() : Object(kBuilderTable.data(), Kind::kImageOptionsBuilder, &DeleteAs<OptionsBuilder>) {}

}  // namespace

void* NewOptionsBuilder() { return Publish(new OptionsBuilder); }

// Copies the settings out if the pointer is a live options object, and otherwise returns false
// with out untouched. out must not be null here; ReadOptions is the one that allows it. The held
// reference keeps the options alive during the copy.
bool OptionsOf(const void* iface, OptionsSettings* out) {
  Held<Options> options(AcquireAs<Options>(iface, Kind::kImageOptions));
  if (!options) return false;
  *out = options->settings;
  return true;
}

}  // namespace internal

// Accepts built options or a builder that is still being filled, and tries the options first. With
// a null out it just tells whether the pointer is one of the two.
bool ReadOptions(void* iface, OptionsSettings* out) {
  using namespace internal;
  OptionsSettings settings;
  if (OptionsOf(iface, &settings)) {
    if (out != nullptr) *out = std::move(settings);
    return true;
  }
  Held<OptionsBuilder> builder(AcquireAs<OptionsBuilder>(iface, Kind::kImageOptionsBuilder));
  if (!builder) return false;
  // Declared after builder, so it is destroyed first: the mutex is unlocked before the reference
  // goes, which may be the last one and destroy the mutex.
  std::lock_guard<std::mutex> lock(builder->mu);
  if (out != nullptr) *out = builder->settings;
  return true;
}

}  // namespace uitoolkit_standin
