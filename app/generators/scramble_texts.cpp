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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 1;
  std::fprintf(f, "// Generated at build time by scramble_texts: the program's scrambled texts.\n");
  std::fprintf(f, "#include \"app/stored_texts.h\"\n\nnamespace capapp {\n\n");
  for (const Text& t : kTexts) {
    std::string bytes;
    if (!capapp::Scramble(t.plain, capapp::kTextKey, &bytes)) {
      std::fprintf(stderr, "scramble_texts: %s cannot be stored\n", t.name);
      std::fclose(f);
      return 1;
    }
    std::fprintf(f, "static const char k%sBytes[] = {", t.name + 1);
    for (size_t i = 0; i < bytes.size(); ++i)
      std::fprintf(f, "%s'\\x%02X'", i ? ", " : "", static_cast<unsigned char>(bytes[i]));
    std::fprintf(f, "};\nconst std::string_view %s(k%sBytes, sizeof k%sBytes);\n\n", t.name, t.name + 1, t.name + 1);
  }
  std::fprintf(f, "}  // namespace capapp\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
