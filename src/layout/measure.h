// Text measuring and font objects, reached through one table of functions so
// that the layout engine needs no window system. The Win32 binding fills
// g_measure at start-up with GDI calls; tests install the fake below.
#pragma once
#include <cstdint>

// What a font is made from: the portable half of a LOGFONT.
struct FontDesc {
  int32_t height;      // negative: character height in pixels
  int32_t weight;      // 400 or 700
  uint8_t italic;
  uint8_t underline;
  uint8_t strike_out;
  uint8_t charset;     // 0, or 128 (Shift-JIS)
  char face[32];       // zero-terminated, cut to fit
};

// What is read back from a made font (the portable half of a TEXTMETRIC).
struct FontMetrics {
  int32_t ascent;
  int32_t descent;
  int32_t height;
  int32_t external_leading;
};

struct MeasureOps {
  // Makes a font and reads its metrics; null when it cannot be made.
  void* (*font_create)(const FontDesc* desc, FontMetrics* metrics);
  void (*font_delete)(void* font);
  // Selects font (null: the system font) into dc; returns the one it replaced.
  void* (*select_font)(void* dc, void* font);
  // Text extent by the direct call (GetTextExtentPoint).
  void (*extent_point)(void* dc, const char* text, int count, int32_t* width, int32_t* height);
  // Text extent by single-line rectangle calculation (DrawText with
  // DT_CALCRECT): width = the rectangle's right edge, height = the result.
  void (*extent_calc_rect)(void* dc, const char* text, int count, int32_t* width, int32_t* height);
  // Windows NT 4 or later: extent_point; older systems: extent_calc_rect.
  bool use_extent_point;
};

extern MeasureOps g_measure;

// Width and height of count bytes of text in the font selected into dc;
// 0 x 0 for count 0 (or less).
void measure_text(void* dc, const char* text, int count, int32_t* width, int32_t* height);

// A deterministic measurer: every character advances `advance` pixels, every
// font has the given ascent and descent, no leading. Replaces g_measure.
void measure_install_fake(int advance, int ascent, int descent);
