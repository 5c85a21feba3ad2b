// Font resolution (fontconfig) and monochrome rasterisation (FreeType). Each face owns its own
// FreeType library object, so faces never share FreeType state across threads.
#include "platform/win/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace win {

// Turns a logical font into a ready face with metrics and one-byte-per-pixel glyph masks. Resolve
// asks fontconfig for a file, LoadFile opens it and scales its metrics, and the built-in test face
// steps in when either fails. The first 256 glyphs are drawn before the face is handed out and
// read without a lock; later ones are drawn on demand under the face's mutex. NextCodePoint
// decodes UTF-8 into code points of the kind GlyphFor takes.
struct FontFace::FreeTypeState {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeTypeState() {
    // The face goes before its library, which would otherwise free it first. LoadFile's early
    // returns rely on this cleanup too.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

std::mutex& FontconfigMutex() {
  static std::mutex m;
  return m;
}

// fontconfig's best match for the family, weight and slant; false when it has none.
bool MatchFile(const LOGFONTA& font, std::string* file, int* index) {
  std::lock_guard lock(FontconfigMutex());
  if (!FcInit()) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  // The name fills all 32 bytes without a terminator at full length, hence strnlen.
  std::string name(font.lfFaceName, strnlen(font.lfFaceName, LF_FACESIZE));
  if (name.empty()) name = "sans-serif";
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // Two weights only: 0 and 400 ask for regular, 600 and up for bold.
  FcPatternAddInteger(pattern, FC_WEIGHT, font.lfWeight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, font.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // FcFontMatch expects a pattern that has been through both substitutions, configuration first
  // and then defaults.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* path = nullptr;
  int idx = 0;
  // The path belongs to the match pattern, so it is copied out before that pattern is destroyed.
  const bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  if (ok) {
    *file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &idx) != FcResultMatch) idx = 0;
    *index = idx;
  }
  FcPatternDestroy(match);
  return ok;
}

int32_t Scale(int64_t units, int32_t ppem, int32_t unitsPerEm) {
  // Font units to pixels, rounded to nearest: 1900 units at 16 pixels per em of 2048 give 14.84,
  // so 15.
  return static_cast<int32_t>(std::llround(static_cast<double>(units) * ppem / unitsPerEm));
}

}  // namespace

std::shared_ptr<const FontFace> FontFace::Resolve(const LOGFONTA& font) {
  std::shared_ptr<FontFace> face(new FontFace);
  face->underline_ = font.lfUnderline != 0;
  face->strikeOut_ = font.lfStrikeOut != 0;
  std::string file;
  int index = 0;
  const bool test = strncmp(font.lfFaceName, kTestFixedFaceName, LF_FACESIZE) == 0;
  if (test || !MatchFile(font, &file, &index) || !face->LoadFile(file, index, font)) face->MakeTestFace();
  return face;
}

FontFace::~FontFace() = default;

void FontFace::MakeTestFace() {
  // Set before the glyph loop, because Rasterise chooses its branch by this flag and takes the
  // glyph's top from ascent_.
  testFace_ = true;
  ft_.reset();
  file_.clear();
  family_ = kTestFixedFaceName;
  ascent_ = kTestFaceAscent;
  descent_ = kTestFaceHeight - kTestFaceAscent;
  underlineOffset_ = 1;
  lineThickness_ = 1;
  strikeOffset_ = 5;
  for (int c = 0; c < 256; ++c) latin1_[c] = Rasterise(static_cast<char32_t>(c));
}

bool FontFace::LoadFile(const std::string& file, int index, const LOGFONTA& font) {
  // Held locally until nothing can fail any more, so a false return leaves the face's members
  // untouched.
  auto ft = std::make_unique<FreeTypeState>();
  if (FT_Init_FreeType(&ft->library) != 0) return false;
  if (FT_New_Face(ft->library, file.c_str(), index, &ft->face) != 0) return false;
  FT_Face f = ft->face;
  if (!FT_IS_SCALABLE(f) || f->units_per_EM == 0) return false;
  // FreeType's descender is negative below the baseline; it is flipped to a positive depth. The
  // OS/2 table's Windows metrics take precedence when their sum is above 0.
  int64_t winAscent = f->ascender, winDescent = -f->descender;
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
      os2 && os2->usWinAscent + os2->usWinDescent > 0) {
    winAscent = os2->usWinAscent;
    winDescent = os2->usWinDescent;
  }
  const int64_t cellUnits = std::max<int64_t>(1, winAscent + winDescent);
  // GDI's rule: a negative height is the em height, a positive one the whole cell.
  int32_t ppem;
  // Height -16 gives 16 pixels per em. Height 20 with 2048 units per em and a 2400-unit cell gives
  // 20 * 2048 / 2400 = 17. Sizes are capped at 4096.
  if (font.lfHeight < 0)
    ppem = static_cast<int32_t>(std::min<int64_t>(-static_cast<int64_t>(font.lfHeight), 4096));
  else if (font.lfHeight > 0)
    ppem = static_cast<int32_t>(std::llround(std::min<double>(font.lfHeight, 4096) * f->units_per_EM / cellUnits));
  else
    ppem = 13;
  ppem = std::max(ppem, 1);
  if (FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(ppem)) != 0) return false;
  const int32_t upem = f->units_per_EM;
  ascent_ = Scale(winAscent, ppem, upem);
  descent_ = Scale(winDescent, ppem, upem);
  underlineOffset_ = std::max(1, Scale(-f->underline_position, ppem, upem));
  lineThickness_ = std::max(1, Scale(f->underline_thickness, ppem, upem));
  strikeOffset_ = std::max(1, ascent_ / 3);
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 && os2->yStrikeoutPosition > 0)
    strikeOffset_ = Scale(os2->yStrikeoutPosition, ppem, upem);
  file_ = file;
  family_ = f->family_name ? f->family_name : "";
  // Must precede the loop below, which draws through ft_.
  ft_ = std::move(ft);
  for (int c = 0; c < 256; ++c) latin1_[c] = Rasterise(static_cast<char32_t>(c));
  return true;
}

Glyph FontFace::Rasterise(char32_t code) const {
  Glyph g;
  if (testFace_) {
    // Every row repeats the code's bits, lowest bit leftmost: "A" (0x41) inks columns 0 and 6.
    const uint32_t bits = code & 0xFF;
    g.advance = kTestFaceAdvance;
    g.left = 0;
    g.top = ascent_ - 1;
    g.width = 8;
    g.height = 8;
    g.mask.resize(64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) g.mask[y * 8 + x] = (bits >> x) & 1;
    return g;
  }
  FT_Face f = ft_->face;
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return g;  // control characters draw nothing
  if (FT_Load_Char(f, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return g;
  const FT_GlyphSlot s = f->glyph;
  // Advances come in 64ths of a pixel; adding 32 rounds to nearest, so 600 becomes 632 >> 6 = 9.
  g.advance = static_cast<int32_t>((s->advance.x + 32) >> 6);
  g.left = s->bitmap_left;
  g.top = s->bitmap_top;
  g.width = static_cast<int32_t>(s->bitmap.width);
  g.height = static_cast<int32_t>(s->bitmap.rows);
  g.mask.assign(static_cast<size_t>(g.width) * g.height, 0);
  for (int32_t y = 0; y < g.height; ++y) {
    const uint8_t* row = s->bitmap.buffer + static_cast<int64_t>(y) * s->bitmap.pitch;
    for (int32_t x = 0; x < g.width; ++x) {
      // Monochrome rows pack eight pixels per byte, highest bit leftmost: x = 10 reads bit 5 of
      // byte 1.
      const bool on = s->bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x] >= 128;
      g.mask[y * g.width + x] = on;
    }
  }
  return g;
}

const Glyph& FontFace::GlyphFor(char32_t code) const {
  if (code < 256) return latin1_[code];
  // Guards the map and also the FreeType face, whose single glyph slot each load overwrites.
  // Returned references outlive the lock, because entries are never removed and each glyph has its
  // own allocation.
  std::lock_guard lock(extraMutex_);
  auto& slot = extra_[code];
  if (!slot) {
    slot = std::make_unique<Glyph>(Rasterise(code));
    // No advance and no mask means nothing could be drawn, so "?" is cached instead. A blank with
    // an advance is kept.
    if (slot->advance == 0 && slot->mask.empty()) *slot = latin1_['?'];
  }
  return *slot;
}

char32_t NextCodePoint(const char*& p, const char* end) {
  const auto b0 = static_cast<uint8_t>(*p);
  // The lead byte gives the number of continuation bytes. 0x80 to 0xC1 can't start a sequence and
  // give 0, as does 0xF5 and up through the next line. The caller must ensure p < end.
  int extra = b0 >= 0xF0 && b0 < 0xF5 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : 0;
  if (b0 >= 0xF5) extra = 0;
  if (extra == 0 || end - p <= extra) {
    ++p;
    return b0;
  }
  // Keeps the lead byte's payload: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t cp = b0 & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    if ((b & 0xC0) != 0x80) {
      // Only one byte is consumed, so the bytes after a broken lead are decoded afresh.
      ++p;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest value for each length, which rejects overlong forms: E0 80 80 decodes to 0, below
  // 0x800. Surrogates and values past 0x10FFFF are refused as well.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
    ++p;
    return b0;
  }
  p += extra + 1;
  return cp;
}

}  // namespace win
