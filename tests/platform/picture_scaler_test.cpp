// Pictures converted for the window: a source buffer that ends right before an unmapped page
// (as device mappings and DIB sections do) converts without reading into that page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dshow/filters/picture_scaler.h"

namespace {
using namespace dshow;
using namespace dshow::filters;

// A picture placed so that its last byte is the last one before a PROT_NONE page.
class GuardedPicture {
 public:
  // Rounds the size up to whole pages and adds one for the guard. With 4096-byte pages, 352 x 288
  // I420 is 152064 bytes, so 38 pages and the guard make 39.
  explicit GuardedPicture(size_t size) : size_(size) {
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    pages_ = (size + page_ - 1) / page_ + 1;
    void* p = ::mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping leaves base_ null; Data() then returns null and the destructor unmaps
    // nothing.
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    ::mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
  }
  ~GuardedPicture() {
    if (base_) ::munmap(base_, pages_ * page_);
  }
  // Counts back from the guard page, so the slack lies before the picture: 38 * 4096 - 152064 =
  // 3584 bytes in the example above. The start is therefore not page-aligned in general.
  uint8_t* Data() const { return base_ ? base_ + (pages_ - 1) * page_ - size_ : nullptr; }

 private:
  size_t size_, page_ = 0, pages_ = 0;
  uint8_t* base_ = nullptr;
};

struct Case {
  const char* name;
  const GUID* subtype;
  int bitCount, width, height;  // height > 0: bottom-up for RGB
  int toWidth, toHeight;
  uint8_t b, g, r;  // the colour the source is filled with
};

// Paints one flat colour, so the expected pixel is the same wherever scaling or row order takes it
// from.
void Fill(const Case& c, const PictureLayout& l, uint8_t* data) {
  if (*c.subtype == MEDIASUBTYPE_RGB24 || *c.subtype == MEDIASUBTYPE_RGB32) {
    const int bytes = c.bitCount / 8;
    for (int y = 0; y < l.height; ++y)
      for (int x = 0; x < l.width; ++x) {
        uint8_t* px = data + size_t(y) * l.stride[0] + size_t(x) * bytes;
        px[0] = c.b, px[1] = c.g, px[2] = c.r;
        if (bytes == 4) px[3] = 0;
      }
  } else if (*c.subtype == MEDIASUBTYPE_YUY2) {
    // Luma and chroma are all 128. A limited-range conversion makes (128 - 16) * 255 / 219, about
    // 130, of that, which the tolerance of 3 in the test allows for.
    for (size_t i = 0; i < l.size; i += 2) data[i] = 128, data[i + 1] = 128;  // grey
  } else {
    std::memset(data, 128, l.size);  // I420 grey
  }
}

class ScalerAtPageEdge : public testing::TestWithParam<Case> {};

// A read past the picture hits the guard page and kills the process with a fault, so it shows as a
// crash and not as a failed expectation.
TEST_P(ScalerAtPageEdge, ConvertsWithoutReadingPastThePicture) {
  const Case& c = GetParam();
  BITMAPINFOHEADER bmi;
  bmi.biWidth = c.width;
  bmi.biHeight = c.height;
  bmi.biBitCount = static_cast<WORD>(c.bitCount);
  PictureLayout from;
  ASSERT_TRUE(DescribePicture(*c.subtype, bmi, 0, &from));
  GuardedPicture source(from.size);
  ASSERT_NE(source.Data(), nullptr);
  Fill(c, from, source.Data());
  const int stride = c.toWidth * 4;
  // The filler 0xEE is 238. In each case at least one colour channel is further than 3 from it, so
  // a pixel that was never written fails the check.
  std::vector<uint8_t> surface(size_t(stride) * c.toHeight, 0xEE);
  PictureScaler scaler;
  ASSERT_TRUE(scaler.Prepare(from, SurfaceLayout(c.toWidth, c.toHeight, stride)));
  // One Prepare serves several frames, so state carried from one Convert to the next is exercised
  // too.
  for (int frame = 0; frame < 3; ++frame) scaler.Convert(source.Data(), surface.data());
  // The first and last rows are where a conversion works at the ends of the source; the middle one
  // shows that the rows between were filled.
  for (int y : {0, c.toHeight / 2, c.toHeight - 1}) {
    const uint8_t* px = surface.data() + size_t(y) * stride + size_t(c.toWidth / 2) * 4;
    EXPECT_NEAR(px[0], c.b, 3) << "row " << y;
    EXPECT_NEAR(px[1], c.g, 3) << "row " << y;
    EXPECT_NEAR(px[2], c.r, 3) << "row " << y;
  }
}

// Covers both row orders (a negative height is top-down), halving, enlarging by 2.5 from 320 to
// 800, and unscaled copies, over packed and planar layouts.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ScalerAtPageEdge,
    testing::Values(Case{"rgb24_bottom_up", &MEDIASUBTYPE_RGB24, 24, 640, 480, 640, 480, 10, 200, 60},
                    Case{"rgb24_top_down_scaled", &MEDIASUBTYPE_RGB24, 24, 640, -480, 320, 240, 10, 200, 60},
                    Case{"rgb32_scaled_up", &MEDIASUBTYPE_RGB32, 32, 320, 240, 800, 600, 90, 20, 240},
                    Case{"yuy2", &MEDIASUBTYPE_YUY2, 16, 640, 480, 640, 480, 128, 128, 128},
                    Case{"i420_scaled", &MEDIASUBTYPE_I420, 12, 352, 288, 704, 576, 128, 128, 128}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
