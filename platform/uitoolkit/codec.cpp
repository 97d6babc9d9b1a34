// PNG and JPEG decoding and encoding for the stand-in toolkit (codec.h).
#include "codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <png.h>

namespace uitoolkit_codec {
namespace {

// The side checks come first, so the product is formed only for sides up to 16384 and cannot
// overflow. 16384 x 2048 is exactly kMaxPixels and passes; 16384 x 2049 does not.
bool SizeAllowed(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// Reads in two steps: the header gives the size, which is checked before any pixel memory is
// reserved, then the second call decodes into the buffer. *out is written only on success.
Decoded DecodePng(const uint8_t* data, size_t size, Pixels* out, std::string* why) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    *why = std::string("png: ") + image.message;
    return Decoded::kCorrupt;
  }
  if (!SizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    *why = "png: image too large";
    return Decoded::kCorrupt;
  }
  // Makes libpng convert whatever the file holds to 8-bit RGBA. It has to be set before
  // PNG_IMAGE_SIZE, which computes the buffer size from the format.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba;
  try {
    rgba.resize(PNG_IMAGE_SIZE(image));
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return Decoded::kOutOfMemory;
  }
  // A row stride of 0 means rows packed without padding, as Pixels expects.
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    *why = std::string("png: ") + image.message;
    png_image_free(&image);
    return Decoded::kCorrupt;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgba = std::move(rgba);
  return Decoded::kOk;
}

// `mgr` must stay the first member: libjpeg hands back only a pointer to it, which JpegFail casts
// to the whole struct.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, because
// the code jumped to destroys the libjpeg object the text is made from.
[[noreturn]] void JpegFail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->mgr.format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// libjpeg only warns about a stream cut short or damaged data and fills in grey; a warning is a failure
// here, so that such a file is reported instead of shown half-grey.
void JpegMessage(j_common_ptr info, int level) {
  // Level -1 is a warning; levels from 0 up are trace messages and are dropped.
  if (level < 0) JpegFail(info);
}

Decoded DecodeJpeg(const uint8_t* data, size_t size, Pixels* out, std::string* why) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  std::vector<uint8_t> rgba;  // before the jump point: it survives a failure and is freed normally
  info.err = jpeg_std_error(&errors.mgr);
  // The overrides follow jpeg_std_error, which fills in every handler and would overwrite them.
  errors.mgr.error_exit = JpegFail;
  errors.mgr.emit_message = JpegMessage;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    *why = std::string("jpeg: ") + errors.message;
    return Decoded::kCorrupt;
  }
  jpeg_create_decompress(&info);
  // The bytes are not copied, so `data` has to stay valid until decoding ends.
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (!SizeAllowed(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    *why = "jpeg: image too large";
    return Decoded::kCorrupt;
  }
  // jpeg_read_header sets a default output colour space, so the choice goes after it and before
  // jpeg_start_decompress. The alpha byte comes out opaque.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  const size_t stride = size_t{info.output_width} * 4;
  rgba.resize(stride * info.output_height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgba.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  out->width = static_cast<int>(info.output_width);
  out->height = static_cast<int>(info.output_height);
  jpeg_destroy_decompress(&info);
  out->rgba = std::move(rgba);
  return Decoded::kOk;
}

}  // namespace

bool LooksLikePng(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

bool LooksLikeJpeg(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
}

// The format is chosen by the leading bytes alone. *why is left untouched when memory runs out, so
// callers should go by the result code.
Decoded Decode(const uint8_t* data, size_t size, Pixels* out, std::string* why) {
  if (LooksLikePng(data, size)) return DecodePng(data, size, out, why);
  if (LooksLikeJpeg(data, size)) {
    try {
      return DecodeJpeg(data, size, out, why);
    } catch (const std::bad_alloc&) {
      return Decoded::kOutOfMemory;
    }
  }
  *why = "neither PNG nor JPEG";
  return Decoded::kUnsupportedFormat;
}

// Each target pixel is the rounded average of the block of source pixels it covers, channel by
// channel. `in` must hold at least one pixel.
Pixels Resize(const Pixels& in, int width, int height) {
  Pixels out;
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    int y0 = int(int64_t(y) * in.height / height);
    // Shrinking 5 rows to 2 gives the source ranges 0-2 and 2-5, end excluded. When enlarging, a
    // range could be empty, so max keeps at least one row and `n` is never 0: 2 rows to 4 read
    // rows 0, 0, 1, 1.
    int y1 = std::max(y0 + 1, int(int64_t(y + 1) * in.height / height));
    for (int x = 0; x < width; ++x) {
      int x0 = int(int64_t(x) * in.width / width);
      int x1 = std::max(x0 + 1, int(int64_t(x + 1) * in.width / width));
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* p = &in.rgba[(size_t(sy) * in.width + x0) * 4];
        for (int sx = x0; sx < x1; ++sx, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      uint8_t* q = &out.rgba[(size_t(y) * width + x) * 4];
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
      for (int c = 0; c < 4; ++c) q[c] = uint8_t((sum[c] + n / 2) / n);
    }
  }
  return out;
}

bool WritePng(const std::string& path, const Pixels& pixels, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(pixels.width);
  image.height = static_cast<png_uint_32>(pixels.height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.rgba.data(), 0, nullptr)) {
    if (error != nullptr) *error = "cannot write " + path + ": " + image.message;
    return false;
  }
  return true;
}

bool WriteJpeg(const std::string& path, const Pixels& pixels, int quality, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (error != nullptr) *error = "cannot open " + path;
    return false;
  }
  jpeg_compress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  // Only error_exit is replaced here, so unlike in decoding a warning does not fail the write.
  errors.mgr.error_exit = JpegFail;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::fclose(file);
    if (error != nullptr) *error = std::string("jpeg: ") + errors.message;
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(pixels.width);
  info.image_height = static_cast<JDIMENSION>(pixels.height);
  info.input_components = 4;
  // jpeg_set_defaults derives its settings from the input colour space, so this has to be set
  // before it.
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = size_t(pixels.width) * 4;
  while (info.next_scanline < info.image_height) {
    auto row = const_cast<JSAMPROW>(pixels.rgba.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Buffered bytes may reach the disk only on closing, so a full disk can show up here first.
  if (std::fclose(file) != 0) {
    if (error != nullptr) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace uitoolkit_codec
