// The splash picture: a baseline JPEG of 475 x 356 pixels, made at build time.
#pragma once
#include <cstddef>

namespace capapp {

extern const unsigned char* const kSplashPicture;
extern const size_t kSplashPictureSize;

}  // namespace capapp
