// Fonts: the size table, the process-wide font cache, each element's cached
// font, and which colours text and background take.
//
// The cache owns every font record and its window-system font until
// fonts_release at exit; a font index stays valid until then.
#pragma once
#include <cstddef>
#include <cstdint>

#include "layout/measure.h"

struct Document;
struct Element;

enum { FONT_FACE_MAX = 32, FONT_SLOT_MAX = 13 };

// The settings fonts are made from (from the preferences; copied in at
// start-up and whenever the Fonts dialog changes them).
struct FontSettings {
  char main_face[FONT_FACE_MAX];
  char header_face[FONT_FACE_MAX];
  char mono_face[FONT_FACE_MAX];
  bool anchor_underline;
  int display_text_size;    // 0..4
  char default_charset[32]; // "" means iso-8859-1
  int screen_resolution;    // vertical pixels per inch of the screen
};
extern FontSettings g_font_settings;

// Copies face into the settings' field, cut to fit.
void font_set_face(char* field, const char* face);

struct FontRecord {
  FontDesc desc;
  void* handle;  // HFONT on Win32, owned by the cache
  FontMetrics metrics;
};

// Text size setting (0..4) to its base: 6, 8, 9, 14, 18; anything else 9.
int text_size_base(int setting);
// Point size of a slot: (base / 9) x table[slot] in single precision,
// truncated; fixed-pitch text one slot smaller.
int font_point_size(int slot, int attrs, int base);
// Face for the attribute bits: fixed beats header beats main.
const char* font_face(int attrs);
// The cache key "face,%x,%d,%d,%s"; returns its length (snprintf rules).
int font_key(char* out, size_t size, const char* face, int attrs, int points, int resolution,
             const char* charset);
// The creation parameters of a font.
void font_describe(FontDesc* out, const char* face, int attrs, int points, int resolution,
                   const char* charset);

// Index of the font in the cache, made on a miss; -1 when it cannot be made.
int font_get(int slot, int attrs, int base, const char* charset, int resolution);
// The record at index, or null.
const FontRecord* font_record(int index);
int font_count();
// The element's font (caching its index in font_id); null when none can be made.
const FontRecord* element_font(Document* doc, Element* e);
// Slot 3 without attributes / with the fixed face; doc may be null.
const FontRecord* normal_font(const Document* doc);
const FontRecord* fixed_font(const Document* doc);
// Deletes every font and empties the cache.
void fonts_release();

// Colours: palette-relative RGB words as the document keeps them.
struct ColourSettings {
  bool ignore_document_attributes;
  bool use_system_colors;
  uint32_t anchor_color;          // default 0, 0, 255
  uint32_t anchor_color_visited;  // default 0, 128, 128
  uint32_t text_color;
  uint32_t background_color;
  uint32_t system_window_text;
  uint32_t system_window;
};

// The colour a text element is drawn in.
uint32_t text_colour(const Document* doc, const Element* e, const ColourSettings* s);

enum BackgroundKind {
  BACKGROUND_PICTURE = 1,  // tile the document's BACKGROUND picture
  BACKGROUND_COLOUR = 2,   // erase with *colour
  BACKGROUND_SYSTEM = 3,   // the window class's system colour (*colour)
};
int background_choice(const Document* doc, const ColourSettings* s, uint32_t* colour);
