// One REAL load on a worker thread: the caches by the cache preference, the `file://` source read in
// chunks with progress, decoding and scaling, and the listener's callbacks in order (onStart, then
// onProgress as a percentage, then one of onSuccess, onPrefetchComplete or onFailure).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "codec.h"
#include "internal.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

constexpr uint64_t kDefaultChunk = 4096;
constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;
std::atomic<uint64_t> gChunk{kDefaultChunk};

// Failure of a load step, reported through onFailure.
struct Failed {
  uint8_t code;
};

void Call(const Load& load, int slot, float progress = 0, void* image = nullptr, uint8_t code = 0) {
  TraceCallback(load, slot);
  RecordCallbackError(load.id, slot, CallListener(load, slot, progress, image, code));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a `file://` URI (empty host or "localhost"), percent-decoded; anything else is
// invalid input.
std::string PathOf(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.empty() || !std::string_view(uri).starts_with(kScheme)) throw Failed{kInvalidInput};
  std::string_view rest = std::string_view(uri).substr(kScheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with("/")) throw Failed{kInvalidInput};
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      int hi = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
      int lo = i + 2 < rest.size() ? HexDigit(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0) throw Failed{kInvalidInput};
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') throw Failed{kInvalidInput};  // would cut the path short
    path.push_back(c);
  }
  return path;
}

// Reads the source in chunks, reporting progress after each.
std::vector<uint8_t> ReadSource(const Load& load) {
  std::string path = PathOf(load.uri);
  CountSourceRead();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failed{kInvalidInput};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Failed{kInvalidInput};
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) throw Failed{kInternalError};
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  const uint64_t chunk = gChunk.load(std::memory_order_relaxed);
  std::vector<uint8_t> bytes;
  bytes.reserve(total);
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) throw Failed{kInvalidInput};
    if (n == 0) break;
    if (bytes.size() + static_cast<uint64_t>(n) > kMaxFileBytes) throw Failed{kInternalError};
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    float done = total == 0 ? 100.0f : std::min(100.0f, 100.0f * float(bytes.size()) / float(total));
    if (done < 100.0f) Call(load, kListenerOnProgress, done);
  }
  Call(load, kListenerOnProgress, 100.0f);
  return bytes;
}

DecodeSize DecodeSizeOf(const OptionsSettings& o) {
  DecodeSize size;
  bool keeps = o.hasAspectRatioMode &&
               (o.aspectRatioMode == kKeepAspectRatio || o.aspectRatioMode == kKeepAspectRatioByExpanding);
  // A size that cannot bound anything (not finite, below one pixel) leaves the image at its own size.
  if (!o.hasPreferredSize || !keeps || !std::isfinite(o.preferredWidth) || !std::isfinite(o.preferredHeight) ||
      o.preferredWidth < 1 || o.preferredHeight < 1) {
    return size;
  }
  size.scale = true;
  size.mode = o.aspectRatioMode;
  size.maxWidth = static_cast<int>(std::min<float>(o.preferredWidth, uitoolkit_codec::kMaxSide));
  size.maxHeight = static_cast<int>(std::min<float>(o.preferredHeight, uitoolkit_codec::kMaxSide));
  return size;
}

// Scales down (never up) to fit inside the preferred size, or to cover it when expanding.
uitoolkit_codec::Pixels Scaled(uitoolkit_codec::Pixels pixels, const DecodeSize& size) {
  if (!size.scale) return pixels;
  double sx = double(size.maxWidth) / pixels.width, sy = double(size.maxHeight) / pixels.height;
  double s = size.mode == kKeepAspectRatio ? std::min(sx, sy) : std::max(sx, sy);
  if (s >= 1.0) return pixels;
  int w = std::max(1, int(std::lround(pixels.width * s)));
  int h = std::max(1, int(std::lround(pixels.height * s)));
  return uitoolkit_codec::Resize(pixels, w, h);
}

Image* DecodeImage(const std::vector<uint8_t>& bytes, const DecodeSize& size) {
  uitoolkit_codec::Pixels pixels;
  std::string why;
  switch (uitoolkit_codec::Decode(bytes.data(), bytes.size(), &pixels, &why)) {
    case uitoolkit_codec::Decoded::kOk: break;
    case uitoolkit_codec::Decoded::kUnsupportedFormat: throw Failed{kUnsupportedFormat};
    case uitoolkit_codec::Decoded::kCorrupt: throw Failed{kDecodingError};
    case uitoolkit_codec::Decoded::kOutOfMemory: throw Failed{kInternalError};
  }
  pixels = Scaled(std::move(pixels), size);
  Image* image = NewImage(pixels.width, pixels.height);
  if (image == nullptr) throw Failed{kInternalError};
  image->rgba = std::move(pixels.rgba);
  return image;
}

void Run(const Load& load) {
  Call(load, kListenerOnStart);
  const DecodeSize size = DecodeSizeOf(load.options);
  const uint8_t preference = load.options.hasCachePreference ? load.options.cachePreference : kDefault;
  const std::string key = size.Key(load.uri);
  if (load.uri.empty()) throw Failed{kInvalidInput};
  Held<Image> image;
  std::vector<uint8_t> bytes;
  bool haveBytes = false;
  if (preference != kReload) {
    image.reset(MemoryLookup(key));
    if (!image) haveBytes = DiskLookup(load.uri, &bytes);
    if (!image && !haveBytes && preference == kOnlyCache) throw Failed{kInvalidInput};
    if (image || haveBytes) Call(load, kListenerOnProgress, 100.0f);
  }
  bool fromSource = false;
  if (!image && !haveBytes) {
    bytes = ReadSource(load);
    fromSource = true;
  }
  if (!image) {
    image.reset(DecodeImage(bytes, size));
    MemoryStore(key, image.get());
    if (fromSource) DiskStore(load.uri, bytes);  // only bytes that decoded
  }
  if (load.prefetch) {
    Call(load, kListenerOnPrefetchComplete);
  } else {
    Call(load, kListenerOnSuccess, 0, image.get());
  }
}

}  // namespace

void RunLoad(Load& load) noexcept {
  uint8_t code;
  try {
    Run(load);
    return;
  } catch (const Failed& failed) {
    code = failed.code;
  } catch (...) {
    code = kInternalError;
  }
  try {
    Call(load, kListenerOnFailure, 0, nullptr, code);
  } catch (...) {
    // Only the trace could not grow; the callback itself cannot throw.
  }
}

void ResetPipeline() { gChunk.store(kDefaultChunk, std::memory_order_relaxed); }

}  // namespace internal

void SetReadChunkSize(uint64_t bytes) {
  constexpr uint64_t kMaxChunk = uint64_t{16} << 20;
  internal::gChunk.store(std::clamp<uint64_t>(bytes, 1, kMaxChunk), std::memory_order_relaxed);
}

}  // namespace uitoolkit_standin
