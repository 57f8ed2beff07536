// The point-size table, the process-wide font cache and the colour rules.
#include "layout/fonts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/strtab.h"
#include "html/document.h"

// Works out which font and colours a document's text takes and keeps the fonts made so far in one
// table for the whole process. A request is reduced to a face and a point size, which with the
// attributes, resolution and charset form a text key; on a miss the g_measure hooks create the
// font. Elements remember the index they were given, so a changed setting does not reach an
// element that already holds one. The colour functions use only their arguments.
FontSettings g_font_settings = {
    "Times New Roman", "Arial", "Courier New", true, 2, "", 96,
};

namespace {

// Points at the medium text size, slots 1-13 (FONT SIZE 1-7, then H1-H6).
const int kPoints[FONT_SLOT_MAX + 1] = {0, 9, 10, 12, 14, 18, 24, 36, 24, 20, 18, 16, 14, 12};

// Made by the first font_get and null again after fonts_release. Indexes kept in elements refer to
// this table and mean nothing in a later one.
StrTab* g_fonts;  // key -> FontRecord*

// Null and empty count as no charset. font_get calls this before building the key, so both share a
// cache entry with the default's name.
const char* charset_or_default(const char* charset) {
  if (charset && *charset) return charset;
  return g_font_settings.default_charset[0] ? g_font_settings.default_charset : "iso-8859-1";
}

}  // namespace

void font_set_face(char* field, const char* face) {
  snprintf(field, FONT_FACE_MAX, "%s", face ? face : "");
}

int text_size_base(int setting) {
  static const int kBases[5] = {6, 8, 9, 14, 18};
  return setting >= 0 && setting < 5 ? kBases[setting] : 9;
}

int font_point_size(int slot, int attrs, int base) {
  // The step down comes before the clamping, so slot 1 in fixed pitch stays at slot 1.
  if (attrs & ATTR_FIXED) slot--;
  if (slot < 1) slot = 1;
  if (slot > FONT_SLOT_MAX) slot = FONT_SLOT_MAX;
  // Single precision as the size table was tuned for: the volatile stores
  // keep x87 excess precision out of the product.
  volatile float scale = static_cast<float>(base) / 9.0f;
  volatile float points = scale * static_cast<float>(kPoints[slot]);
  // Truncated, not rounded: base 14 and slot 3 give 14 / 9 x 12 = 18.67, so 18 points.
  return static_cast<int>(points);
}

const char* font_face(int attrs) {
  if (attrs & ATTR_FIXED) return g_font_settings.mono_face;
  if (attrs & ATTR_HEADER) return g_font_settings.header_face;
  return g_font_settings.main_face;
}

int font_key(char* out, size_t size, const char* face, int attrs, int points, int resolution,
             const char* charset) {
  // Only the low eight attribute bits enter the key. A bit that changes the font has to be among
  // them, or two different fonts would share an entry.
  return snprintf(out, size, "%s,%x,%d,%d,%s", face, attrs & 0xff, points, resolution, charset);
}

void font_describe(FontDesc* out, const char* face, int attrs, int points, int resolution,
                   const char* charset) {
  memset(out, 0, sizeof *out);
  // -MulDiv(points, resolution, 72): rounded to nearest.
  int64_t scaled = static_cast<int64_t>(points) * resolution;
  // Adding half the divisor rounds to nearest: 14 points at 96 per inch is 1344 / 72 = 18.67 and
  // gives 19. The height is stored negative, which asks GDI for character height rather than cell
  // height.
  int64_t h = (scaled >= 0 ? scaled + 36 : scaled - 36) / 72;
  out->height = -static_cast<int32_t>(h);
  out->weight = (attrs & ATTR_BOLD) ? 700 : 400;
  out->italic = (attrs & ATTR_ITALIC) ? 1 : 0;
  out->underline = (attrs & ATTR_UNDERLINE) ? 1 : 0;
  out->strike_out = (attrs & ATTR_STRIKE) ? 1 : 0;
  // An exact match, so the name in other letter case gives 0.
  out->charset = (charset && strcmp(charset, "x-sjis") == 0) ? 128 : 0;
  snprintf(out->face, sizeof out->face, "%s", face ? face : "");
}

int font_get(int slot, int attrs, int base, const char* charset, int resolution) {
  if (!g_fonts) {
    g_fonts = strtab_new();
    if (!g_fonts) return -1;
  }
  charset = charset_or_default(charset);
  if (resolution <= 0) resolution = g_font_settings.screen_resolution;
  // A document made before the text size was known has no base yet.
  if (base <= 0) base = text_size_base(g_font_settings.display_text_size);
  const char* face = font_face(attrs);
  int points = font_point_size(slot, attrs, base);
  char key[FONT_FACE_MAX + 96];
  font_key(key, sizeof key, face, attrs, points, resolution, charset);
  int index = strtab_find(g_fonts, key, nullptr, nullptr);
  // A failed creation is not stored, so the next request for the same font tries again.
  if (index >= 0) return index;

  FontRecord* f = static_cast<FontRecord*>(calloc(1, sizeof(FontRecord)));
  if (!f) return -1;
  font_describe(&f->desc, face, attrs, points, resolution, charset);
  f->handle = g_measure.font_create(&f->desc, &f->metrics);
  if (!f->handle) {
    free(f);
    return -1;
  }
  index = strtab_add(g_fonts, key, nullptr, reinterpret_cast<StrTabData>(f));
  // The table did not take the record, so the font and its memory must be given back here.
  if (index < 0) {
    g_measure.font_delete(f->handle);
    free(f);
    return -1;
  }
  return index;
}

const FontRecord* font_record(int index) {
  StrTabData data = 0;
  if (!g_fonts || index < 0 || strtab_get(g_fonts, index, nullptr, nullptr, &data) < 0) return nullptr;
  return reinterpret_cast<const FontRecord*>(data);
}

int font_count() { return g_fonts ? strtab_count(g_fonts) : 0; }

const FontRecord* element_font(Document* doc, Element* e) {
  if (!g_fonts || e->font_id < 0) {
    int attrs = e->attrs;
    // The underline goes into a local copy, leaving e->attrs as the markup set it.
    if (g_font_settings.anchor_underline && (e->flags & ELF_LINK)) attrs |= ATTR_UNDERLINE;
    int index = font_get(e->size, attrs, doc->text_size_base, doc->charset, doc->resolution);
    // The cache index is 16-bit in the element; beyond that, look up each time.
    e->font_id = static_cast<int16_t>(index >= 0 && index <= INT16_MAX ? index : -1);
    return font_record(index);
  }
  return font_record(e->font_id);
}

namespace {

const FontRecord* document_font(const Document* doc, int attrs) {
  if (doc) return font_record(font_get(3, attrs, doc->text_size_base, doc->charset, doc->resolution));
  // Without a document, the user's text size, the default charset and the screen's resolution
  // stand in.
  return font_record(font_get(3, attrs, text_size_base(g_font_settings.display_text_size), nullptr,
                              g_font_settings.screen_resolution));
}

}  // namespace

const FontRecord* normal_font(const Document* doc) { return document_font(doc, 0); }
const FontRecord* fixed_font(const Document* doc) { return document_font(doc, ATTR_FIXED); }

// Elements keep their old indexes, so no document should be drawn with them afterwards.
void fonts_release() {
  if (!g_fonts) return;
  int n = strtab_count(g_fonts);
  for (int i = 0; i < n; i++) {
    StrTabData data = 0;
    if (strtab_get(g_fonts, i, nullptr, nullptr, &data) < 0) continue;
    FontRecord* f = reinterpret_cast<FontRecord*>(data);
    if (f) {
      g_measure.font_delete(f->handle);
      free(f);
    }
  }
  strtab_free(g_fonts);
  g_fonts = nullptr;
}

uint32_t text_colour(const Document* doc, const Element* e, const ColourSettings* s) {
  bool take_document = !s->ignore_document_attributes;
  // A colour set on the element itself wins even when document attributes are ignored.
  if (e->flags & ELF_COLOUR) return e->colour;
  if (e->flags & ELF_LINK) {
    if (e->flags & ELF_VISITED) {
      // A document that sets only LINK leaves visited links in the user's visited colour. System
      // colours play no part for links.
      if (take_document && (doc->colour_flags & DOCF_VLINK)) return doc->vlink_colour;
      return s->anchor_color_visited;
    }
    if (take_document && (doc->colour_flags & DOCF_LINK)) return doc->link_colour;
    return s->anchor_color;
  }
  if (take_document && (doc->colour_flags & DOCF_TEXT)) return doc->text_colour;
  if (s->use_system_colors) return s->system_window_text;
  return s->text_color;
}

// For a picture *colour is left untouched, so the caller must look at the result first. doc may be
// null here, which skips the document's choices.
int background_choice(const Document* doc, const ColourSettings* s, uint32_t* colour) {
  bool take_document = !s->ignore_document_attributes;
  if (take_document && doc && doc->background) return BACKGROUND_PICTURE;
  if (take_document && doc && (doc->colour_flags & DOCF_BACKGROUND)) {
    *colour = doc->background_colour;
    return BACKGROUND_COLOUR;
  }
  if (!s->use_system_colors) {
    *colour = s->background_color;
    return BACKGROUND_COLOUR;
  }
  *colour = s->system_window;
  return BACKGROUND_SYSTEM;
}
