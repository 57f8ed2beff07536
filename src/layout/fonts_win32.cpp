// GDI fonts and text measuring.
#include "layout/fonts_win32.h"

#include <cstring>

#include "config/preferences.h"

namespace {

// The returned HFONT belongs to the caller and goes back through gdi_font_delete. Null means that
// GDI made no font.
void* gdi_font_create(const FontDesc* desc, FontMetrics* metrics) {
  LOGFONTA lf;
  font_logfont(desc, &lf);
  HFONT font = CreateFontIndirectA(&lf);
  // Cleared before the first return, so a failed font, DC or metrics call leaves zeros and not
  // stack contents.
  memset(metrics, 0, sizeof *metrics);
  if (!font) return nullptr;
  // The metrics are read once here: the layout engine needs ascent and
  // leading for every element and must not touch GDI for them.
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc) {
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm;
    if (GetTextMetricsA(dc, &tm)) {
      metrics->ascent = tm.tmAscent;
      metrics->descent = tm.tmDescent;
      metrics->height = tm.tmHeight;
      metrics->external_leading = tm.tmExternalLeading;
    }
    // The old object goes back before the DC is deleted, since GDI does not free a font that is
    // still selected into a DC.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  return font;
}

void gdi_font_delete(void* font) {
  if (font) DeleteObject(static_cast<HFONT>(font));
}

void* gdi_select_font(void* dc, void* font) {
  // A null font selects the system font. The previous object is returned so that a caller can
  // select it again, as format_params_init does.
  HGDIOBJ f = font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT);
  return SelectObject(static_cast<HDC>(dc), f);
}

void gdi_extent_point(void* dc, const char* text, int count, int32_t* width, int32_t* height) {
  SIZE s = {0, 0};
  if (!GetTextExtentPointA(static_cast<HDC>(dc), text, count, &s)) s.cx = s.cy = 0;
  *width = s.cx;
  *height = s.cy;
}

void gdi_extent_calc_rect(void* dc, const char* text, int count, int32_t* width, int32_t* height) {
  RECT r = {0, 0, 0, 0};
  // DT_CALCRECT computes the rectangle without drawing; as r.left is 0, r.right is the width.
  // DT_NOPREFIX counts an ampersand as a character and not as an underline mark.
  int h = DrawTextA(static_cast<HDC>(dc), text, count, &r,
                    DT_CALCRECT | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
  *width = r.right;
  *height = h;
}

bool nt4_or_later() {
  OSVERSIONINFOA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return false;
  // The platform test is needed beside the number, because Windows 95 also reports major version
  // 4. If the version can't be read, the DrawText path is taken.
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion >= 4;
}

int screen_pixels_per_inch() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  // Without a screen DC, or with a useless answer from it, 96 keeps later point size sums away
  // from zero.
  return dpi > 0 ? dpi : 96;
}

}  // namespace

void font_logfont(const FontDesc* desc, LOGFONTA* out) {
  // Fields not set below stay zero, which leaves the width, rotation and quality to GDI's
  // defaults.
  memset(out, 0, sizeof *out);
  out->lfHeight = desc->height;
  out->lfWeight = desc->weight;
  out->lfItalic = desc->italic;
  out->lfUnderline = desc->underline;
  out->lfStrikeOut = desc->strike_out;
  out->lfCharSet = desc->charset;
  // The face may come from a settings file of any length: never trust it to
  // be terminated within the LOGFONT's field.
  size_t n = strnlen(desc->face, sizeof desc->face);
  // LF_FACESIZE counts the terminator, so at most 31 characters of the face are kept.
  if (n > LF_FACESIZE - 1) n = LF_FACESIZE - 1;
  memcpy(out->lfFaceName, desc->face, n);
  out->lfFaceName[n] = 0;
}

void fonts_settings_from_prefs() {
  font_set_face(g_font_settings.main_face, g_prefs.font_main[0] ? g_prefs.font_main : "Times New Roman");
  font_set_face(g_font_settings.header_face, g_prefs.font_header[0] ? g_prefs.font_header : "Arial");
  font_set_face(g_font_settings.mono_face,
                g_prefs.font_monospace[0] ? g_prefs.font_monospace : "Courier New");
  g_font_settings.anchor_underline = g_prefs.anchor_underline;
  g_font_settings.display_text_size = g_prefs.display_text_size;
  // The scan stops one short of the destination's size, so a longer name is cut and the terminator
  // still fits.
  size_t n = strnlen(g_prefs.default_character_set, sizeof g_font_settings.default_charset - 1);
  memcpy(g_font_settings.default_charset, g_prefs.default_character_set, n);
  g_font_settings.default_charset[n] = 0;
  g_font_settings.screen_resolution = screen_pixels_per_inch();
}

void fonts_win32_init() {
  g_measure.font_create = gdi_font_create;
  g_measure.font_delete = gdi_font_delete;
  g_measure.select_font = gdi_select_font;
  g_measure.extent_point = gdi_extent_point;
  g_measure.extent_calc_rect = gdi_extent_calc_rect;
  g_measure.use_extent_point = nt4_or_later();
  fonts_settings_from_prefs();
}

void colour_settings_from_prefs(ColourSettings* out) {
  out->ignore_document_attributes = g_prefs.ignore_document_attributes;
  out->use_system_colors = g_prefs.use_system_colors;
  out->anchor_color = g_prefs.anchor_color;
  out->anchor_color_visited = g_prefs.anchor_color_visited;
  out->text_color = g_prefs.text_color;
  out->background_color = g_prefs.background_color;
  // This is a copy: after a change of the system colours the function has to be called again.
  out->system_window_text = GetSysColor(COLOR_WINDOWTEXT);
  out->system_window = GetSysColor(COLOR_WINDOW);
}
