// The descrambler's running state, shared by Unscramble and the build-time scrambler that
// stores the program's texts.
#pragma once
#include <cstdint>
#include <string>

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

// The stored bytes that Unscramble with `key` turns into `plain`; false when a character
// cannot be stored so (a control character or apostrophe the state does not let through).
inline bool Scramble(const std::string& plain, uint16_t key, std::string* stored) {
  stored->clear();
  uint16_t state = key;
  for (unsigned char p : plain) {
    uint8_t b = static_cast<uint8_t>(p ^ (state >> 8));
    if (KeptAsStored(p)) {
      // A kept character comes back only as itself, where descrambling it gives a kept one.
      if (!KeptAsStored(b)) return false;
      b = p;
    }
    stored->push_back(static_cast<char>(b));
    state = NextScrambleState(state, b);
  }
  return true;
}

}  // namespace capapp
