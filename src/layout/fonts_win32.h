// The GDI half of the fonts: LOGFONTs made from FontDesc, the measuring
// table bound to GDI, and the settings copied from the preferences.
#pragma once
#include <windows.h>

#include "layout/fonts.h"

// Fills g_measure with the GDI operations, choosing the text extent code
// path by the system version, and copies the font settings from g_prefs.
void fonts_win32_init();
// Copies the "Fonts" faces, "Anchor Underline", the text size, the default
// character set and the screen resolution from g_prefs (again after the
// Fonts dialog changed them).
void fonts_settings_from_prefs();
// The colour settings in force, with the system colours read now.
void colour_settings_from_prefs(ColourSettings* out);

// The LOGFONT for desc; the face is cut to fit LF_FACESIZE.
void font_logfont(const FontDesc* desc, LOGFONTA* out);

// Selects a font into a DC for its own lifetime and puts the previous one
// back. Copying would restore twice.
class ScopedFontSelect {
 public:
  ScopedFontSelect(HDC dc, HFONT font) : dc_(dc), old_(font ? SelectObject(dc, font) : nullptr) {}
  ~ScopedFontSelect() {
    if (old_) SelectObject(dc_, old_);
  }
  ScopedFontSelect(const ScopedFontSelect&) = delete;
  ScopedFontSelect& operator=(const ScopedFontSelect&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};
