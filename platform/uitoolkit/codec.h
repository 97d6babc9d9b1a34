// Decoding and encoding of the two image formats the stand-in toolkit knows (PNG through libpng, JPEG
// through libjpeg-turbo), and the downscaling used for preferred sizes. Internal to the stand-in and
// its image generator; pixels are always RGBA, 4 bytes a pixel, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace uitoolkit_codec {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Largest image decoded, so that a small file cannot declare a huge allocation.
inline constexpr int kMaxSide = 16384;
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 25;

enum class Decoded {
  kOk,
  kUnsupportedFormat,  // neither PNG nor JPEG
  kCorrupt,            // damaged, cut short or too large
  kOutOfMemory,
};

bool LooksLikePng(const uint8_t* data, size_t size);
bool LooksLikeJpeg(const uint8_t* data, size_t size);
// Decodes PNG or JPEG bytes; on failure *why says what went wrong.
Decoded Decode(const uint8_t* data, size_t size, Pixels* out, std::string* why);

// Box-filtered resize to exactly width x height (each at least 1).
Pixels Resize(const Pixels& in, int width, int height);

bool WritePng(const std::string& path, const Pixels& pixels, std::string* error);
// JPEG has no alpha: the colour channels are written as they are.
bool WriteJpeg(const std::string& path, const Pixels& pixels, int quality, std::string* error);

}  // namespace uitoolkit_codec
