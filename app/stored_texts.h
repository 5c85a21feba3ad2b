// Texts the program keeps scrambled (generated at build time); Unscramble with kTextKey
// gives them back.
#pragma once
#include <string_view>

namespace capapp {

extern const std::string_view kCaptionText;

}  // namespace capapp
