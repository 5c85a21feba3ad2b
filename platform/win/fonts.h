// Font faces: a logical font resolved by name through fontconfig and rasterised by FreeType into
// monochrome glyphs, plus a built-in fixed-metric face for exact layout tests. A face is
// immutable once made (glyphs beyond Latin-1 come from a cache locked inside), so a snapshot
// that holds one can draw on any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/types.h"

namespace win {

constexpr int LF_FACESIZE = 32;

struct LOGFONTA {
  LONG lfHeight = 0;  // < 0: character (em) height in pixels; > 0: cell height; 0: default
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;  // 400 normal, 700 bold; 0 normal
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 1;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char lfFaceName[LF_FACESIZE] = {};
};

constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

// The built-in face: every character is a cell kTestFaceAdvance wide and kTestFaceHeight high
// whatever the size asked for; columns 0..7 of rows 1..8 of a cell show the bits 0..7 of the
// character's code (Latin-1 byte), so a test can read the drawn text back from the pixels.
constexpr const char* kTestFixedFaceName = "VCAP Test Fixed";
constexpr int kTestFaceAdvance = 10;
constexpr int kTestFaceHeight = 12;
constexpr int kTestFaceAscent = 10;

struct Glyph {
  int32_t left = 0;     // from the pen position to the bitmap's left column
  int32_t top = 0;      // from the baseline up to the bitmap's top row
  int32_t width = 0;
  int32_t height = 0;
  int32_t advance = 0;  // pen movement in pixels
  std::vector<uint8_t> mask;  // width × height, 1 where the glyph is inked
};

class FontFace {
 public:
  // Resolves the logical font (main thread: fontconfig and FreeType setup). Never fails: an
  // unknown name gets fontconfig's best match, and without any font file the test face.
  static std::shared_ptr<const FontFace> Resolve(const LOGFONTA& font);
  ~FontFace();

  int32_t Ascent() const { return ascent_; }
  int32_t Descent() const { return descent_; }
  int32_t CellHeight() const { return ascent_ + descent_; }
  bool Underline() const { return underline_; }
  bool StrikeOut() const { return strikeOut_; }
  int32_t UnderlineOffset() const { return underlineOffset_; }  // rows below the baseline
  int32_t UnderlineThickness() const { return lineThickness_; }
  int32_t StrikeOutOffset() const { return strikeOffset_; }     // rows above the baseline
  // The font file that was chosen ('' for the built-in face) and its family name.
  const std::string& FileName() const { return file_; }
  const std::string& FamilyName() const { return family_; }

  const Glyph& GlyphFor(char32_t code) const;
  int32_t Advance(char32_t code) const { return GlyphFor(code).advance; }

 private:
  struct FreeTypeState;
  FontFace() = default;
  void MakeTestFace();
  bool LoadFile(const std::string& file, int index, const LOGFONTA& font);
  Glyph Rasterise(char32_t code) const;

  int32_t ascent_ = 0;
  int32_t descent_ = 0;
  int32_t underlineOffset_ = 1;
  int32_t lineThickness_ = 1;
  int32_t strikeOffset_ = 3;
  bool underline_ = false;
  bool strikeOut_ = false;
  bool testFace_ = false;
  std::string file_;
  std::string family_;
  Glyph latin1_[256];
  std::unique_ptr<FreeTypeState> ft_;
  mutable std::mutex extraMutex_;  // guards extra_ and the FreeType face after construction
  mutable std::unordered_map<char32_t, std::unique_ptr<Glyph>> extra_;
};

// Next code point of UTF-8 text; a byte that starts no valid sequence stands for itself
// (Latin-1), so no input stops the text.
char32_t NextCodePoint(const char*& p, const char* end);

}  // namespace win
