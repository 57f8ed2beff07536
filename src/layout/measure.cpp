// The text extent operation and the deterministic measurer used natively.
#include "layout/measure.h"

namespace {

void* no_font(const FontDesc*, FontMetrics* m) {
  m->ascent = m->descent = m->height = m->external_leading = 0;
  return nullptr;
}
void no_delete(void*) {}
void* no_select(void*, void*) { return nullptr; }
void no_extent(void*, const char*, int, int32_t* w, int32_t* h) { *w = *h = 0; }

struct Fake {
  int advance, ascent, descent;
  int font_tag;  // a distinct non-null handle per made font
};
Fake g_fake = {6, 10, 3, 0};

void* fake_font(const FontDesc*, FontMetrics* m) {
  m->ascent = g_fake.ascent;
  m->descent = g_fake.descent;
  m->height = g_fake.ascent + g_fake.descent;
  m->external_leading = 0;
  // The handle only has to be non-null and distinct; it is never dereferenced.
  return reinterpret_cast<void*>(static_cast<intptr_t>(++g_fake.font_tag) * 16);
}
void fake_extent(void*, const char*, int count, int32_t* w, int32_t* h) {
  *w = g_fake.advance * count;
  *h = g_fake.ascent + g_fake.descent;
}

}  // namespace

MeasureOps g_measure = {no_font, no_delete, no_select, no_extent, no_extent, true};

void measure_text(void* dc, const char* text, int count, int32_t* width, int32_t* height) {
  if (count <= 0 || !text) {
    *width = *height = 0;
    return;
  }
  // Older systems measure through the rectangle calculation: the direct call
  // is unreliable there.
  if (g_measure.use_extent_point) g_measure.extent_point(dc, text, count, width, height);
  else g_measure.extent_calc_rect(dc, text, count, width, height);
}

void measure_install_fake(int advance, int ascent, int descent) {
  g_fake.advance = advance;
  g_fake.ascent = ascent;
  g_fake.descent = descent;
  g_measure = {fake_font, no_delete, no_select, fake_extent, fake_extent, true};
}
