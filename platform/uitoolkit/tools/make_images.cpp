// Writes the test pictures from code, so that no picture in the repository comes from elsewhere:
//   pictavo_make_images <folder>                 the standard set (below)
//   pictavo_make_images <folder> <name> <w> <h>  one more gradient picture, PNG or JPEG by extension
// The standard set: pattern.png (128x96 RGBA: red, green, blue and yellow quadrants, a black cross, a
// half-transparent band), photo.jpg (320x240 gradient), corrupt.png (pattern.png cut short),
// truncated.jpg (photo.jpg cut short), not-an-image.txt.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec.h"

namespace {

using uitoolkit_codec::Pixels;

Pixels Blank(int w, int h) { return Pixels{w, h, std::vector<uint8_t>(size_t(w) * h * 4)}; }

void Put(Pixels& p, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  uint8_t* q = &p.rgba[(size_t(y) * p.width + x) * 4];
  q[0] = r, q[1] = g, q[2] = b, q[3] = a;
}

Pixels Pattern() {
  Pixels p = Blank(128, 96);
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 128; ++x) {
      bool right = x >= 64, bottom = y >= 48;
      uint8_t r = (!bottom && !right) || (bottom && right) ? 255 : 0;
      uint8_t g = (!bottom && right) || (bottom && right) ? 255 : 0;
      uint8_t b = bottom && !right ? 255 : 0;
      uint8_t a = y >= 88 ? 128 : 255;  // the bottom band lets the background show through
      if ((x >= 62 && x < 66) || (y >= 46 && y < 50)) r = g = b = 0;
      Put(p, x, y, r, g, b, a);
    }
  }
  return p;
}

Pixels Gradient(int w, int h) {
  Pixels p = Blank(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Put(p, x, y, uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)), 128, 255);
    }
  }
  return p;
}

bool Cut(const std::string& from, const std::string& to, double keep) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<char> bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(in);
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) return false;
  size_t kept = size_t(bytes.size() * keep);
  bool ok = std::fwrite(bytes.data(), 1, kept, out) == kept;
  return std::fclose(out) == 0 && ok;
}

bool Write(const std::string& path, const Pixels& p) {
  std::string error;
  bool ok = path.ends_with(".jpg") || path.ends_with(".jpeg") ? uitoolkit_codec::WriteJpeg(path, p, 85, &error)
                                                              : uitoolkit_codec::WritePng(path, p, &error);
  if (!ok) std::fprintf(stderr, "make_images: %s\n", error.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: %s <folder> [<name> <width> <height>]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (argc == 5) {
    int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    if (w < 1 || h < 1 || w > 4096 || h > 4096) {
      std::fprintf(stderr, "make_images: size out of range\n");
      return 2;
    }
    return Write(dir + "/" + argv[2], Gradient(w, h)) ? 0 : 1;
  }
  bool ok = Write(dir + "/pattern.png", Pattern()) && Write(dir + "/photo.jpg", Gradient(320, 240)) &&
            Cut(dir + "/pattern.png", dir + "/corrupt.png", 0.6) && Cut(dir + "/photo.jpg", dir + "/truncated.jpg", 0.5);
  if (ok) {
    std::FILE* text = std::fopen((dir + "/not-an-image.txt").c_str(), "wb");
    ok = text != nullptr && std::fputs("This file holds text, not a picture.\n", text) >= 0;
    if (text != nullptr) ok = std::fclose(text) == 0 && ok;
  }
  if (!ok) std::fprintf(stderr, "make_images: cannot write the pictures into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
