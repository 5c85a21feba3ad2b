// The descrambler's running state, shared by Unscramble and the build-time scrambler that
// stores the program's texts.
#pragma once
#include <cstdint>

namespace capapp {

inline constexpr uint16_t kTextKey = 0x5A3C;
inline constexpr uint32_t kStepFactor = 52845;
inline constexpr uint32_t kStepOffset = 22719;

// The state after stored byte b.
constexpr uint16_t NextScrambleState(uint16_t state, uint8_t b) {
  return static_cast<uint16_t>(((static_cast<uint32_t>(state) + b) * kStepFactor + kStepOffset) & 0xFFFF);
}
// What Unscramble leaves as it is: control characters and the apostrophe.
constexpr bool KeptAsStored(uint8_t r) { return r < 32 || r == '\''; }

}  // namespace capapp
