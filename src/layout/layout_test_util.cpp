/*
 * Drives the real tokenizer, builder and layout engine without needing a window. Setup comes
 * first, because the measurer, hooks and format parameters it installs are global and used by what
 * follows. A build feeds html through a parser into the window's document, and an unfinished one
 * hands back the parser for more input. Formatting then runs the engine on a plain rectangle, and
 * the invariant check walks the resulting lines and elements without changing them.
 */
#include "layout/layout_test_util.h"

#include <cstdio>

#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/html_sink.h"
#include "html/sgml.h"
#include "layout/fonts.h"
#include "layout/layout.h"
#include "layout/measure.h"
#include "layout/tables.h"

void layout_test_setup() {
  // Cached fonts go before the measurer is replaced, so that no handle made by the previous one is
  // later used with the fake functions.
  fonts_release();
  measure_install_fake(6, 10, 3);
  layout_install_hooks();
  format_params_init(nullptr);
}

Document* layout_test_build(WindowContext* w, const char* html, size_t length, bool finish, Stream** parser) {
  DocRequestInfo info = {"http://h/page.html", nullptr, 1, nullptr, 0, 0};
  HtmlSink* sink = new_html_sink_for(w, &info, nullptr);
  if (!sink) return nullptr;
  Stream* p = new_sgml_parser(w, &g_html_tables, &sink->sink, 0, 0);
  if (!p) return nullptr;
  p->cls->write_block(p, html, length);
  if (finish) p->cls->finish(p);
  else if (parser) *parser = p;
  return w->doc;
}

void layout_test_feed(Stream* parser, const char* html, size_t length) { parser->cls->write_block(parser, html, length); }
void layout_test_finish(Stream* parser) { parser->cls->finish(parser); }

int layout_test_format(Document* doc, int32_t width) {
  Rect32 rect = {0, 0, width, 480};
  int32_t old = 0;
  return layout_document(doc, &rect, nullptr, false, &old);
}

namespace {

bool boxed(const Element* e) {
  switch (e->kind) {
    case EL_TEXT:
    case EL_RULE:
    case EL_TABLE:
    case EL_CELL:
      return true;
    case EL_IMAGE:
    case EL_IMAGE_INPUT:
      // A picture counts only if it has a record and is not docked. The docked range includes both
      // ends and relies on the order of the ALIGN_DOCK constants.
      return e->image != nullptr && (e->align < ALIGN_DOCK_LEFT || e->align > ALIGN_DOCK_BOTTOM);
    default:
      return false;
  }
}

// The comparisons are strict, so boxes that share an edge do not overlap: cells 10 to 27 and 27 to
// 56 are fine.
bool overlap(const Rect32& a, const Rect32& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

bool layout_check_invariants(const Document* doc, char* why, size_t size) {
  int32_t previous_top = INT32_MIN;
  for (int32_t l = 0; l <= doc->last_line; l++) {
    const LineRecord* r = &doc->lines[l];
    if (r->top < previous_top) {
      snprintf(why, size, "line %d starts at %d above the previous line's %d", l, r->top, previous_top);
      return false;
    }
    previous_top = r->top;
    // Bounds the walk by the number of elements, so a chain that loops or misses the line's last
    // element still ends.
    int32_t steps = 0;
    for (int32_t i = r->first; i >= 0; i = doc->elements[i].next) {
      const Element* e = &doc->elements[i];
      if (boxed(e) && e->box.right > doc->doc_width) {
        snprintf(why, size, "element %d reaches %d beyond the document width %d", i, e->box.right, doc->doc_width);
        return false;
      }
      if (e->kind == EL_TABLE && e->table_end > i) {
        // Cells directly in this table, pairwise (small tables only).
        const Element* cells[512];
        int n = 0;
        for (int32_t c = e->next; c >= 0 && c != e->table_end && n < 512; c = doc->elements[c].next) {
          const Element* ce = &doc->elements[c];
          if (ce->kind == EL_CELL && ce->table_element == i && ce->box.right > ce->box.left &&
              ce->box.bottom > ce->box.top)
            cells[n++] = ce;
        }
        for (int a = 0; a < n; a++)
          for (int b = a + 1; b < n; b++)
            if (overlap(cells[a]->box, cells[b]->box)) {
              snprintf(why, size, "cells of table %d overlap", i);
              return false;
            }
      }
      if (i == r->last || ++steps > doc->element_count) break;
    }
  }
  return true;
}

void layout_test_release(WindowContext* w) { cache_free_all(w); }
