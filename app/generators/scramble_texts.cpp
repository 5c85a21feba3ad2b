// Build step: stores the program's scrambled texts as byte arrays, so that Unscramble gives
// them back. Writes the C++ source named by its argument.
#include <cstdio>
#include <string>
#include <vector>

#include "app/scramble_step.h"

namespace {

struct Text {
  const char* name;
  const char* plain;
};
// The window caption.
constexpr Text kTexts[] = {{"kCaptionText", "Video Capture Module"}};

// The stored bytes for `plain`; false when a character cannot be stored so that it comes back.
bool Scramble(const std::string& plain, uint16_t key, std::vector<uint8_t>* out) {
  uint16_t state = key;
  for (unsigned char p : plain) {
    uint8_t high = static_cast<uint8_t>(state >> 8);
    uint8_t b = static_cast<uint8_t>(p ^ high);
    if (capapp::KeptAsStored(p)) {
      // A kept character comes back only as itself, where descrambling it gives a kept one.
      if (!capapp::KeptAsStored(b)) return false;
      b = p;
    }
    out->push_back(b);
    state = capapp::NextScrambleState(state, b);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 1;
  std::fprintf(f, "// Generated at build time by scramble_texts: the program's scrambled texts.\n");
  std::fprintf(f, "#include \"app/stored_texts.h\"\n\nnamespace capapp {\n\n");
  for (const Text& t : kTexts) {
    std::vector<uint8_t> bytes;
    if (!Scramble(t.plain, capapp::kTextKey, &bytes)) {
      std::fprintf(stderr, "scramble_texts: %s cannot be stored\n", t.name);
      std::fclose(f);
      return 1;
    }
    std::fprintf(f, "static const char k%sBytes[] = {", t.name + 1);
    for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(f, "%s'\\x%02X'", i ? ", " : "", bytes[i]);
    std::fprintf(f, "};\nconst std::string_view %s(k%sBytes, sizeof k%sBytes);\n\n", t.name, t.name + 1, t.name + 1);
  }
  std::fprintf(f, "}  // namespace capapp\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
