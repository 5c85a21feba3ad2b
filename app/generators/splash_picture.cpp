// Build step: draws the splash picture (475 x 356, our own: a night-blue field with the rings
// of a lens and a few light bands) and stores it as a baseline JPEG in a C++ source file.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 475, kHeight = 356;

void Pixel(int x, int y, unsigned char* rgb) {
  double fy = static_cast<double>(y) / kHeight, fx = static_cast<double>(x) / kWidth;
  double r = 18 + 10 * fx, g = 34 + 40 * fy, b = 74 + 30 * (1 - fy);
  // The rings of a lens, centred a little right of the middle.
  double dx = x - kWidth * 0.62, dy = y - kHeight * 0.5, d = std::sqrt(dx * dx + dy * dy);
  double ring = std::cos(d / 9.0) * std::exp(-d / 140.0);
  r += 18 * ring;
  g += 30 * ring;
  b += 46 * ring;
  // Diagonal bands of light, faint.
  double band = std::sin((x + 2 * y) / 38.0);
  if (band > 0.92) {
    r += 22;
    g += 26;
    b += 30;
  }
  rgb[0] = static_cast<unsigned char>(std::fmin(r, 200));
  rgb[1] = static_cast<unsigned char>(std::fmin(g, 200));
  rgb[2] = static_cast<unsigned char>(std::fmin(b, 220));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) Pixel(x, y, &rgb[(static_cast<size_t>(y) * kWidth + x) * 3]);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &data, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * kWidth * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 1;
  std::fprintf(f, "// Generated at build time by splash_picture: the splash picture as a JPEG file.\n");
  std::fprintf(f, "#include \"app/splash_picture.h\"\n\nnamespace capapp {\n\nstatic const unsigned char kBytes[] = {");
  for (unsigned long i = 0; i < size; ++i) std::fprintf(f, "%s%s%u", i ? "," : "", i % 24 ? "" : "\n", data[i]);
  std::fprintf(f, "};\nconst unsigned char* const kSplashPicture = kBytes;\nconst size_t kSplashPictureSize = sizeof kBytes;\n\n}  // namespace capapp\n");
  std::free(data);
  return std::fclose(f) == 0 ? 0 : 1;
}
