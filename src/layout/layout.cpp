// The incremental formatter: lines, boxes, baselines, floats and the
// reformat driver.
#include "layout/layout.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/window_context.h"
#include "html/builder.h"
#include "html/later_hooks.h"
#include "images/image_record.h"
#include "layout/fonts.h"
#include "layout/layout_internal.h"
#include "layout/measure.h"
#include "layout/tables.h"

namespace {

bool no_rect(WindowContext*, Rect32*) { return false; }
void* no_dc(WindowContext*) { return nullptr; }
void no_release(WindowContext*, void*) {}
void no_control_size(FormControl*, int32_t* w, int32_t* h) { *w = *h = 0; }
void no_move(WindowContext*, FormControl*, int32_t, int32_t) {}
void no_ranges(WindowContext*, int32_t, int32_t, int32_t) {}
void no_invalidate(WindowContext*, const Rect32*) {}
bool not_kiosk() { return false; }

// Shared by the documents that have no params of their own: layout_params hands out its address,
// so a change here reaches them at their next layout.
FormatParams g_params = g_default_format_params;

// The starting value of pending_space is so large that blank space at the top of a document is
// swallowed: three units of 10 less 100000 is negative, so EL_VSPACE adds nothing there. The first
// line that places something ends this.
enum { LINES_INITIAL = 20, LINES_STEP = 5, PENDING_SPACE_START = 100000, PENDING_SPACE_MAX = 1 << 30 };
// Text longer than this is first measured in part: when the part already
// overflows, the whole (possibly megabytes) need not be measured.
enum { MEASURE_PROBE = 4096 };

// Sums of coordinates are made in 64 bits and brought back through here, so huge sizes stop at the
// limit and do not wrap round to negative.
int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The argument is unsigned so that bytes above 127 are not taken for negative numbers; callers
// cast the pool's chars for this.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The element's font selected into the builder's device context. Without
// one the system font is taken, as drawing does: whatever the previous
// element left selected would measure the text in another font.
const FontRecord* select_element_font(Document* doc, LineBuilder* lb, Element* e) {
  const FontRecord* f = element_font(doc, e);
  g_measure.select_font(lb->hdc, f ? f->handle : nullptr);
  return f;
}

// The baseline moves with the box, since layout_align_vertical works out its shifts from both.
void move_box(Element* e, int32_t dx, int32_t dy) {
  e->box.left += dx;
  e->box.right += dx;
  e->box.top += dy;
  e->box.bottom += dy;
  e->baseline += dy;
}

// This relies on the order of the kinds between EL_INPUT_TEXT and EL_TEXTAREA: a kind put into
// that range becomes a control. EL_MULTI_LIST is named on its own because the range does not cover
// it.
bool is_control(int kind) {
  return (kind >= EL_INPUT_TEXT && kind <= EL_TEXTAREA) || kind == EL_MULTI_LIST;
}

// Next element of a line's walk; a line's tables are stepped over whole when
// skip_tables (their contents were placed by the cells' own builders).
int32_t walk_next(const Document* doc, int32_t i, bool skip_tables) {
  const Element* e = &doc->elements[i];
  // table_end is used only for a complete table; an incomplete one is walked element by element.
  if (skip_tables && e->kind == EL_TABLE && table_is_complete(doc, i)) return e->table_end;
  return e->next;
}

// Whether the element was given a box on its line (and may be aligned).
bool placed_on_line(const Element* e) {
  if (e->kind == EL_TEXT) return true;
  // Floated and docked pictures must be kept out here, because moving them with the line would
  // undo their own placement. The comparison relies on the inline alignments coming first in the
  // numbering.
  if (e->kind == EL_IMAGE || e->kind == EL_IMAGE_INPUT) return e->image && e->align <= ALIGN_BOTTOM;
  if (is_control(e->kind)) return e->control != nullptr;
  return false;
}

}  // namespace

LayoutPlatform g_layout_platform = {
    no_rect, no_dc, no_release, no_control_size, no_move, no_ranges, no_invalidate, not_kiosk,
};

int32_t scale_to_resolution(int32_t value, int resolution) {
  if (resolution == 72 || resolution <= 0) return value;
  // Each step is stored as a float, so extra precision in registers can't change the result before
  // it is cut. At 96 per inch, 20 gives 26.67 and so 26.
  volatile float factor = static_cast<float>(resolution) / 72.0f;
  volatile float product = static_cast<float>(value) * factor;
  return clamp32(static_cast<int64_t>(product));
}

const FormatParams* format_params_default() { return &g_params; }

void format_params_init(void* dc) {
  g_params = g_default_format_params;
  // The 20 remains when there is no fixed font or it measures as zero. Otherwise a tab is eight
  // characters wide, for example 64 when a character takes 8.
  g_params.tab_width = 20;
  const FontRecord* f = fixed_font(nullptr);
  if (f && f->handle) {
    void* old = g_measure.select_font(dc, f->handle);
    int32_t w = 0, h = 0;
    measure_text(dc, "12345678", 8, &w, &h);
    g_measure.select_font(dc, old);
    if (w > 0) g_params.tab_width = w;
  }
}

FormatParams* format_params_scaled(int resolution) {
  // The copy is allocated with malloc and belongs to the caller; null means no memory. It starts
  // from g_params, so format_params_init has to run first for a measured tab width to be scaled.
  FormatParams* p = static_cast<FormatParams*>(malloc(sizeof(FormatParams)));
  if (!p) return nullptr;
  *p = g_params;
  p->margin_left = scale_to_resolution(p->margin_left, resolution);
  p->margin_top = scale_to_resolution(p->margin_top, resolution);
  p->control_gap = scale_to_resolution(p->control_gap, resolution);
  p->space_unit = scale_to_resolution(p->space_unit, resolution);
  p->indent = scale_to_resolution(p->indent, resolution);
  p->tab_width = scale_to_resolution(p->tab_width, resolution);
  // Stored so that layout_scale applies the same factor to pictures, borders and controls as was
  // applied to the lengths above.
  p->resolution = resolution;
  return p;
}

const FormatParams* layout_params(const Document* doc) { return doc->params ? doc->params : &g_params; }

const ParagraphStyle* layout_style(const Document* doc, const Element* e) {
  const FormatParams* p = layout_params(doc);
  // A style number beyond the table falls back to style 0 and does not read past its end.
  return &p->styles[e->style < STYLE_COUNT ? e->style : 0];
}

int32_t layout_scale(const Document* doc, int32_t value) {
  return scale_to_resolution(value, layout_params(doc)->resolution);
}

void layout_note_box(LineBuilder* lb, const Element* e) {
  // The furthest right edge seen becomes doc_width at the end of layout_document.
  if (e->box.right > lb->max_right) lb->max_right = e->box.right;
}

// ---------------------------------------------------------------------------
// Images.

void layout_image_size(Document* doc, LineBuilder* lb, int32_t element, int32_t* width, int32_t* height) {
  Element* e = &doc->elements[element];
  const ImageRecord* r = e->image;
  // A width of 0 stands for a picture whose size is not known yet; it gets the placeholder's size
  // until layout_find_resized_image notices the difference.
  if (r && r->width != 0) {
    *width = layout_scale(doc, r->width);
    *height = layout_scale(doc, r->height);
    return;
  }
  // Placeholder: the ALT text (or "(Image)") in the normal font inside a frame.
  const FontRecord* f = normal_font(doc);
  // The normal font stays selected afterwards. That does no harm to text, because
  // select_element_font selects again before a text element is measured.
  if (f) g_measure.select_font(lb->hdc, f->handle);
  int32_t w = 0, h = 0;
  int count = e->text_length > INT32_MAX ? INT32_MAX : static_cast<int>(e->text_length);
  measure_text(lb->hdc, element_text(doc, e), count, &w, &h);
  // The frame adds four borders to both the width and the height, so with a border of 1 at 72 per
  // inch a text of 40 by 13 needs 44 by 17.
  int32_t frame = 4 * layout_scale(doc, e->border);
  *width = clamp32(static_cast<int64_t>(w) + frame);
  *height = clamp32(static_cast<int64_t>(h) + frame);
}

// The image's box size with its border (links and mapped images only).
void image_box_size(Document* doc, LineBuilder* lb, int32_t element, int32_t* w, int32_t* h) {
  layout_image_size(doc, lb, element, w, h);
  const Element* e = &doc->elements[element];
  // One border on either side makes two. image_box_differs repeats this sum and must agree with
  // it, or an unchanged picture would be reported as resized after each layout.
  if (e->flags & (ELF_LINK | ELF_USEMAP)) {
    int32_t b = 2 * layout_scale(doc, e->border);
    *w = clamp32(static_cast<int64_t>(*w) + b);
    *h = clamp32(static_cast<int64_t>(*h) + b);
  }
}

// ---------------------------------------------------------------------------
// Breaking text.

namespace {

// Position just after the first space at or after p, or c.
uint32_t break_after(const char* pool, uint32_t p, uint32_t c) {
  // Only the space character is a break; a tab or line end inside the text is not. The space stays
  // with the word before it, so its width has to fit as well.
  const void* hit = memchr(pool + p, ' ', c - p);
  if (!hit) return c;
  return static_cast<uint32_t>(static_cast<const char*>(hit) - pool) + 1;
}

int32_t prefix_width(LineBuilder* lb, const char* text, uint32_t n) {
  int32_t w = 0, h = 0;
  measure_text(lb->hdc, text, n > INT32_MAX ? INT32_MAX : static_cast<int>(n), &w, &h);
  return w;
}

}  // namespace

int layout_split_text(Element* e, Document* doc, const void* font, LineBuilder* lb, int32_t x, int32_t element,
                      int32_t placed, int32_t* width) {
  (void)font;
  // Returns 0 when the element should move to the next line and 1 when it is placed here, whole or
  // cut. The width is written only after a cut, so for an uncut element the caller's own
  // measurement stands.
  const char* pool = doc->pool;
  uint32_t o = static_cast<uint32_t>(e->text_offset);
  uint32_t c = o + e->text_length;
  int64_t room = static_cast<int64_t>(lb->right) - x;
  uint32_t d = break_after(pool, o, c);
  // There is text after the first word, so the element can be cut. With characters 7 wide and room
  // for 60, "one two three" is cut after "one two " (56); the 5 characters left go into a new
  // element.
  if (d < c) {
    int32_t w = prefix_width(lb, pool + o, d - o);
    if (w <= room) {
      for (;;) {
        uint32_t f = break_after(pool, d, c);
        // The whole text is not tried, because the caller has already found it too wide.
        if (f == c) break;
        int32_t fw = prefix_width(lb, pool + o, f - o);
        if (fw > room) break;
        d = f;
        w = fw;
      }
    }
    // A first word that does not fit moves down if something stands before it. At the start of a
    // line it is cut off and placed sticking out, since the next line might have no more room.
    if (w > room && placed > 0) return 0;
    int32_t copy = document_append_element(doc);
    if (copy < 0) return 1;  // no room to split: the element is placed whole
    // The element array may move when it grows, so both pointers are taken after the append and e
    // must not be used from here on.
    Element* first = &doc->elements[element];
    Element* rest = &doc->elements[copy];
    *rest = *first;
    rest->flags &= ~ELF_NAMED;  // the anchor stays with the first piece
    rest->text_offset = static_cast<int32_t>(d);
    rest->text_length = c - d;
    // The copy sits at the end of the array but follows the first piece in the list. After a
    // split, index order is no longer reading order, so walks have to follow next.
    rest->prev = element;
    rest->next = first->next;
    if (first->next >= 0) doc->elements[first->next].prev = copy;
    first->next = copy;
    first->text_length = d - o;
    if (doc->tail == element) doc->tail = copy;
    *width = w;
    return 1;
  }
  // From here on the text is one unbreakable word. It stays if the line is empty or if it
  // continues a word: "foo" in bold followed by "bar" keeps together even when "bar" sticks out.
  if (placed == 0) return 1;
  if (e->text_length > 0 && is_space(static_cast<unsigned char>(pool[o]))) return 0;
  if (lb->prev < 0) return 0;
  const Element* p = &doc->elements[lb->prev];
  if (p->kind != EL_TEXT || p->text_length == 0) return 0;
  // A word continued from the previous element (another font) stays with it.
  return is_space(static_cast<unsigned char>(pool[p->text_offset + p->text_length - 1])) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// One line.

namespace {

void place_text(LineBuilder* lb, Element* e, const FontRecord* f, int32_t* x, int32_t w, int32_t h,
                int32_t* placed, int32_t* result) {
  e->box.left = *x;
  e->box.top = lb->y;
  e->box.right = clamp32(static_cast<int64_t>(*x) + w);
  e->box.bottom = clamp32(static_cast<int64_t>(lb->y) + h);
  // Without a font there is no ascent, so the text stands on its bottom edge, as place_box does
  // for pictures and controls.
  e->baseline = f ? lb->y + f->metrics.ascent : e->box.bottom;
  *x = e->box.right;
  if (e->box.bottom > lb->bottom) lb->bottom = e->box.bottom;
  // The lowest baseline wins, and a difference asks for vertical alignment. At y 0, ascents of 10
  // and 14 leave the baseline at 14 and the result 1; layout_align_vertical then moves the first
  // text down by 4.
  if (lb->baseline == -1) {
    lb->baseline = e->baseline;
  } else if (lb->baseline != e->baseline) {
    *result = 1;
    if (e->baseline > lb->baseline) lb->baseline = e->baseline;
  }
  (*placed)++;
}

void place_box(LineBuilder* lb, Element* e, int32_t left, int32_t w, int32_t h) {
  e->box.left = left;
  e->box.top = lb->y;
  e->box.right = clamp32(static_cast<int64_t>(left) + w);
  e->box.bottom = clamp32(static_cast<int64_t>(lb->y) + h);
  e->baseline = e->box.bottom;
  if (e->box.bottom > lb->bottom) lb->bottom = e->box.bottom;
}

bool overflows(const LineBuilder* lb, int32_t x, int32_t w) {
  // The sum is made in 64 bits so that a very wide element can't wrap round and seem to fit.
  // Ending exactly on the right margin is no overflow.
  return static_cast<int64_t>(x) + w > lb->right;
}

}  // namespace

// Places elements from lb->first until something ends the line, and leaves the line's last
// element, bottom, baseline and leading in lb. A result of 1 means that the boxes still need
// layout_align_vertical; until then the bottom is provisional.
int32_t layout_line(Document* doc, LineBuilder* lb, int32_t start_x) {
  const FormatParams* P = layout_params(doc);
  lb->bottom = lb->y;
  lb->baseline = -1;
  lb->leading = -1;
  lb->extra_space = 0;
  int32_t x = start_x;
  int32_t placed = 0;
  int32_t result = 0;
  int32_t active_table = -1;  // the table whose passes this line is running

  int32_t i = lb->first;
  while (i >= 0 && i < doc->element_count) {
    Element* e = &doc->elements[i];
    // prev remembers where the line ended before this element, so that a break before it can step
    // back.
    lb->prev = lb->last;
    lb->last = i;
    int32_t next = e->next;
    bool end_after = false;
    bool break_before = false;
    const ParagraphStyle* style = layout_style(doc, e);
    int kind = e->kind;
    // Inside a table's passes only the table's markers end the line; what
    // lies between cells is placed but breaks nothing.
    bool in_table = active_table >= 0;

    switch (kind) {
      case EL_TEXT: {
        const FontRecord* f = select_element_font(doc, lb, e);
        // The first text on the line decides the gap below it; later fonts do not change it.
        if (lb->leading == -1) lb->leading = f ? f->metrics.external_leading : 0;
        int32_t w = 0, h = 0;
        const char* text = element_text(doc, e);
        uint32_t n = e->text_length;
        bool wraps = style->wrap && !in_table;
        bool probe_overflows = false;
        if (wraps && n > MEASURE_PROBE) {
          measure_text(lb->hdc, text, MEASURE_PROBE, &w, &h);
          probe_overflows = overflows(lb, x, w);
        }
        if (!probe_overflows) measure_text(lb->hdc, text, n > INT32_MAX ? INT32_MAX : static_cast<int>(n), &w, &h);
        if (wraps && (probe_overflows || overflows(lb, x, w))) {
          int r = layout_split_text(e, doc, f, lb, x, i, placed, &w);
          // The split may have moved the array and linked in a new piece, so both e and next are
          // read again. The rest of the text is then the first element of the next line.
          e = &doc->elements[i];
          next = e->next;
          if (r == 0) {
            break_before = true;
            break;
          }
          if (probe_overflows && e->text_length == n) {
            // Placed whole after all: its full width is needed.
            measure_text(lb->hdc, text, n > INT32_MAX ? INT32_MAX : static_cast<int>(n), &w, &h);
          }
          place_text(lb, e, f, &x, w, h, &placed, &result);
          end_after = true;
        } else {
          place_text(lb, e, f, &x, w, h, &placed, &result);
        }
        break;
      }
      case EL_IMAGE:
      case EL_IMAGE_INPUT: {
        if (e->align == ALIGN_FLOAT_LEFT || e->align == ALIGN_FLOAT_RIGHT) {
          // A float is only counted here; layout_end_line places it below the finished line. With
          // nothing placed yet the line ends at once without height, so the text that follows
          // starts beside the picture.
          lb->float_count++;
          if (placed == 0 && !in_table) end_after = true;
          // While measuring, the picture gets a box in the line so that layout_end_line can count
          // its width.
          if (e->align == ALIGN_FLOAT_RIGHT && lb->measure && e->image) {
            int32_t w, h;
            image_box_size(doc, lb, i, &w, &h);
            e = &doc->elements[i];
            e->box = {x, lb->y, clamp32(static_cast<int64_t>(x) + w), clamp32(static_cast<int64_t>(lb->y) + h)};
          }
        } else if (e->align >= ALIGN_DOCK_LEFT && e->align <= ALIGN_DOCK_BOTTOM) {
          // Docked pictures take no room.
        } else if (e->image) {
          int32_t w, h;
          image_box_size(doc, lb, i, &w, &h);
          e = &doc->elements[i];
          if (placed > 0 && style->wrap && !in_table && overflows(lb, x, w)) {
            break_before = true;
          } else {
            place_box(lb, e, x, w, h);
            x = e->box.right;
            // The picture stands on its bottom edge and did not take part in the baseline, so the
            // line has to be aligned even if its texts agree.
            result = 1;
            placed++;
          }
        }
        break;
      }
      case EL_VSPACE:
        if (in_table) break;
        if (placed > 0) {
          break_before = true;
        } else {
          // Adjacent spaces merge into the largest. With a unit of 10 and 10 pending, three units
          // add 20 and leave 30 pending; two more units right after add nothing.
          int64_t d = static_cast<int64_t>(e->vspace_units) * P->space_unit - lb->pending_space;
          if (d > 0) {
            lb->extra_space = clamp32(d);
            lb->bottom = clamp32(static_cast<int64_t>(lb->y) + d);
          }
          end_after = true;
        }
        break;
      case EL_RULE:
        if (in_table) break;
        if (placed > 0) {
          break_before = true;
        } else {
          e->box.top = lb->y;
          e->box.bottom = lb->bottom;
          if (lb->bottom - lb->y < P->space_unit || lb->bottom - lb->y < e->rule_size) {
            // A rule takes at least one space unit in height, or more if it is thicker.
            int32_t h = P->space_unit > e->rule_size ? P->space_unit : e->rule_size;
            lb->bottom = e->box.bottom = lb->y + h;
          }
          e->box.left = x;
          // While measuring, the rule is one unit wide, as a rule stretched to the margin would
          // make the contents seem to need the full width.
          e->box.right = lb->measure ? x + 1 : lb->right - 1;
          if (e->box.right < e->box.left) e->box.right = e->box.left;
          x = e->box.right;
          placed++;
          end_after = true;
        }
        break;
      case EL_BREAK:
        if (in_table) break;
        if (placed > 0) {
          end_after = true;
        } else if (!style->collapse) {
          end_after = true;
          lb->bottom += P->space_unit;
          if (lb->extra_space < P->space_unit) lb->extra_space = P->space_unit;
        }
        break;
      case EL_LIST_BEGIN:
      case EL_INDENT_BEGIN:
        if (in_table) break;
        // The new level shows from the next line on, because layout_begin_line has already worked
        // out this line's start. The limit is that of the 16-bit field in the element.
        if (lb->level < INT16_MAX) lb->level++;
        e->level = static_cast<int16_t>(lb->level);
        end_after = true;
        break;
      case EL_LIST_END:
      case EL_INDENT_END:
      case EL_ITEM_END:
        if (in_table) break;
        if (lb->level > 0) lb->level--;
        e->level = static_cast<int16_t>(lb->level);
        end_after = true;
        break;
      case EL_TAB: {
        int32_t tab = P->tab_width > 0 ? P->tab_width : 1;
        int32_t from = x;
        // Stops are counted from the line's start, and x moves on even when it stands on one: with
        // tabs of 64, both 64 and 70 go to 128.
        x = clamp32(static_cast<int64_t>(start_x) + (static_cast<int64_t>(x - start_x) / tab + 1) * tab);
        e->box = {from, lb->y, x, lb->y};
        placed++;
        break;
      }
      case EL_ITEM: {
        if (in_table) break;
        int32_t step = P->indent > 0 ? P->indent : 1;
        // At the start of a line this moves x one indent in, which is where later lines of the
        // item begin once the level has been raised. EL_ITEM_END takes the level down again.
        x = clamp32(static_cast<int64_t>(start_x) + (static_cast<int64_t>(x - start_x) / step + 1) * step);
        if (lb->level < INT16_MAX) lb->level++;
        e->level = static_cast<int16_t>(lb->level);
        break;
      }
      case EL_CENTER_BEGIN:
      case EL_CENTER_END:
      case EL_RIGHT_BEGIN:
      case EL_RIGHT_END:
        if (in_table) break;
        // The marker needs an empty line, so that the line before keeps its own alignment. It then
        // takes effect on the line it starts, because layout_begin_line looks at the flags after
        // the line is filled.
        if (placed > 0) {
          break_before = true;
        } else if (kind == EL_CENTER_BEGIN) {
          if (!lb->measure) lb->center = 1;
        } else if (kind == EL_CENTER_END) {
          lb->center = 0;
        } else if (kind == EL_RIGHT_BEGIN) {
          if (!lb->measure) lb->right_align = 1;
        } else {
          lb->right_align = 0;
        }
        break;
      case EL_CLEAR_LEFT:
      case EL_CLEAR_RIGHT:
      case EL_CLEAR_ALL:
        if (in_table) break;
        // Gives 1, 2 or 3, read as bits for left and right by layout_begin_line when the next line
        // starts. The three kinds must therefore stay consecutive and in this order.
        lb->clear = kind - EL_CLEAR_LEFT + 1;
        end_after = true;
        break;
      case EL_TABLE:
        if (in_table && i != active_table) {
          next = table_skip_stray(doc, i, x, lb->y);
          break;
        }
        // A table starts on a line of its own. An incomplete one is not stepped into;
        // layout_document stops before such a table and waits for the rest.
        if (placed > 0 || !table_is_complete(doc, i)) {
          break_before = true;
          break;
        }
        // fall through
      case EL_TABLE_END:
      case EL_CELL: {
        bool ends = false;
        next = table_step(doc, lb, i, start_x, &x, &placed, &active_table, &ends);
        if (ends) {
          // When the table ends, the returned index is the last element of this line and not the
          // place to go on from.
          lb->last = next;
          end_after = true;
        }
        break;
      }
      case EL_CELL_END:
      case EL_END:
        // Inside a table a stray end marker is passed over. Outside it ends the line, which
        // layout_document relies on when it turns the tail into EL_END.
        if (!in_table) end_after = true;
        break;
      default:
        // A control element without its control takes no room and does not count as placed.
        if (is_control(kind) && e->control) {
          int32_t w = 0, h = 0;
          g_layout_platform.control_size(e->control, &w, &h);
          w = layout_scale(doc, w);
          h = layout_scale(doc, h);
          if (placed > 0 && style->wrap && !in_table && overflows(lb, x, w)) {
            break_before = true;
            break;
          }
          switch (kind) {
            case EL_CHECKBOX:
            case EL_RADIO:
              // Check boxes and radio buttons get 4 units of air on both sides: a box 13 wide at x
              // 0 covers 4 to 17, and x moves on to 21.
              place_box(lb, e, x + 4, w, h);
              e->align = ALIGN_MIDDLE;
              x = clamp32(static_cast<int64_t>(x) + w + 8);
              break;
            case EL_SUBMIT:
            case EL_RESET:
              place_box(lb, e, x, w, h);
              e->align = ALIGN_MIDDLE;
              x = clamp32(static_cast<int64_t>(x) + P->control_gap + w);
              break;
            default:
              place_box(lb, e, x, w, h);
              e->align = (kind == EL_LIST || kind == EL_MULTI_LIST) ? ALIGN_MIDDLE : ALIGN_BOTTOM;
              x = clamp32(static_cast<int64_t>(x) + P->control_gap + w);
              break;
          }
          result = 1;
          placed++;
        }
        break;
    }

    if (break_before) {
      // A line always takes at least its first element, or the next line
      // would start at the same place for ever.
      if (i == lb->first) {
        end_after = true;
      } else {
        // Stepping back makes this element the first of the next line, since layout_end_line
        // returns the one after last.
        lb->last = lb->prev;
        break;
      }
    }
    if (end_after) break;
    i = next;
  }

  // A line with contents starts the merging of spaces afresh, while an empty line adds to what is
  // pending. The cap keeps a long run of empty lines within 32 bits.
  int64_t pending = placed > 0 ? lb->extra_space : static_cast<int64_t>(lb->pending_space) + lb->extra_space;
  lb->pending_space = pending > PENDING_SPACE_MAX ? PENDING_SPACE_MAX : static_cast<int32_t>(pending);
  return result;
}

// ---------------------------------------------------------------------------
// Line completion.

void layout_align_vertical(Document* doc, LineBuilder* lb) {
  const FormatParams* P = layout_params(doc);
  // First the baseline-aligned elements are brought together and their top and bottom taken as hi
  // and lo. The others are then set against that band, and at the end the line is moved so that
  // its top is back at lb->y.
  int32_t hi = INT32_MAX, lo = INT32_MIN, tallest = 0;
  for (int32_t i = lb->first; i >= 0; i = walk_next(doc, i, true)) {
    Element* e = &doc->elements[i];
    if (placed_on_line(e)) {
      if (e->align == 0) {
        int32_t dy = lb->baseline - e->baseline;
        move_box(e, 0, dy);
        if (e->box.top < hi) hi = e->box.top;
        if (e->box.bottom > lo) lo = e->box.bottom;
      } else {
        int32_t h = e->box.bottom - e->box.top;
        if (h > tallest) tallest = h;
      }
    }
    if (i == lb->last) break;
  }
  // Nothing stands on the baseline, so the tallest of the other boxes serves as the band.
  if (lo < hi) {
    hi = lb->y;
    lo = clamp32(static_cast<int64_t>(lb->y) + tallest);
  }
  // The band is frozen here: hi and lo grow below, but one tall picture must not change where the
  // next one is aligned.
  int32_t a = hi, b = lo;
  for (int32_t i = lb->first; i >= 0; i = walk_next(doc, i, true)) {
    Element* e = &doc->elements[i];
    if (placed_on_line(e) && e->align >= ALIGN_TOP && e->align <= ALIGN_BOTTOM) {
      int32_t clearance = is_control(e->kind) ? P->control_gap : 0;
      if (e->align == ALIGN_TOP) {
        move_box(e, 0, a - e->box.top);
        if (e->box.bottom + clearance > lo) lo = e->box.bottom + clearance;
      } else if (e->align == ALIGN_MIDDLE) {
        // With a band of 0 to 16 and a picture 40 high at y 0, the shift is (16 - 40) / 2 = -12.
        // The picture covers -12 to 28, and the last loop then moves the line down by 12.
        move_box(e, 0, clamp32((static_cast<int64_t>(a) + b - e->box.top - e->box.bottom) / 2));
        if (e->box.top - clearance < hi) hi = e->box.top - clearance;
        if (e->box.bottom + clearance > lo) lo = e->box.bottom + clearance;
      } else {
        move_box(e, 0, b - e->box.bottom);
        if (e->box.top - clearance < hi) hi = e->box.top - clearance;
        if (b + clearance > lo) lo = b + clearance;
      }
    }
    if (i == lb->last) break;
  }
  if (hi != lb->y) {
    int32_t dy = lb->y - hi;
    for (int32_t i = lb->first; i >= 0; i = walk_next(doc, i, true)) {
      Element* e = &doc->elements[i];
      if (placed_on_line(e)) move_box(e, 0, dy);
      if (i == lb->last) break;
    }
  }
  lb->bottom = clamp32(static_cast<int64_t>(lb->y) + lb->extra_space + lo - hi);
}

void layout_align_horizontal(Document* doc, LineBuilder* lb, int mode) {
  int32_t l = INT32_MAX, r = INT32_MIN;
  // Follows next even through tables, because the table's markers and cell contents have to move
  // along with it.
  for (int32_t i = lb->first; i >= 0; i = doc->elements[i].next) {
    const Element* e = &doc->elements[i];
    bool counts = placed_on_line(e) || e->kind == EL_RULE || e->kind == EL_TABLE;
    if (counts) {
      if (e->box.left < l) l = e->box.left;
      if (e->box.right > r) r = e->box.right;
    }
    if (i == lb->last) break;
  }
  // Nothing on the line has a width that counts, so l and r still hold their starting limits.
  if (r < l) return;
  int64_t free_room = static_cast<int64_t>(lb->right) - lb->left - (static_cast<int64_t>(r) - l);
  // Mode 1 centres and the other mode aligns right: contents 200 wide between margins 600 apart
  // move by 200 or by 400. Contents wider than the line stay where they are.
  if (mode == 1) free_room /= 2;
  if (free_room <= 0) return;
  int32_t dx = clamp32(free_room);
  for (int32_t i = lb->first; i >= 0; i = doc->elements[i].next) {
    Element* e = &doc->elements[i];
    int k = e->kind;
    if (k == EL_TEXT || k == EL_IMAGE || k == EL_IMAGE_INPUT || k == EL_RULE || is_control(k) || k == EL_TABLE ||
        k == EL_TABLE_END || k == EL_CELL || k == EL_CELL_END) {
      e->box.left += dx;
      e->box.right += dx;
      if (k == EL_TABLE) table_shift(doc, i, dx);
    }
    if (i == lb->last) break;
  }
}

void layout_place_floats(Document* doc, LineBuilder* lb) {
  const FormatParams* P = layout_params(doc);
  for (int32_t i = lb->first; i >= 0; i = walk_next(doc, i, true)) {
    Element* e = &doc->elements[i];
    if ((e->kind == EL_IMAGE || e->kind == EL_IMAGE_INPUT) && e->image &&
        (e->align == ALIGN_FLOAT_LEFT || e->align == ALIGN_FLOAT_RIGHT)) {
      int32_t w, h;
      image_box_size(doc, lb, i, &w, &h);
      e = &doc->elements[i];
      int32_t indent = clamp32(static_cast<int64_t>(P->indent) * lb->level + lb->left);
      // lb->y has already been moved below the finished line, so the picture hangs under the text
      // that it was found in.
      e->box.top = lb->y;
      e->box.bottom = clamp32(static_cast<int64_t>(lb->y) + h);
      if (e->align == ALIGN_FLOAT_LEFT) {
        e->box.left = indent;
        e->box.right = clamp32(static_cast<int64_t>(indent) + w);
        // The margin moves in for the lines beside the picture, and the old one is kept on the
        // stack: margin 10 with a picture of 100 and an hspace of 5 becomes 115. When the stack is
        // full the picture is still placed, but the margin stays.
        if (lb->left_float_count < FLOAT_STACK_MAX) {
          int32_t margin = clamp32(static_cast<int64_t>(lb->left) + e->hspace + w);
          lb->left_floats[lb->left_float_count++] = {lb->left, margin, e->box.bottom, ALIGN_FLOAT_LEFT};
          lb->left = margin;
        }
      } else {
        // While measuring, the float stands at the indent, so that max_right shows the room it
        // needs and not the position of the margin.
        if (lb->measure) {
          e->box.left = indent;
          e->box.right = clamp32(static_cast<int64_t>(indent) + w);
        } else {
          e->box.right = lb->right;
          e->box.left = clamp32(static_cast<int64_t>(lb->right) - w);
        }
        if (lb->right_float_count < FLOAT_STACK_MAX) {
          int32_t margin = clamp32(static_cast<int64_t>(lb->right) - w);
          lb->right_floats[lb->right_float_count++] = {lb->right, margin, e->box.bottom, ALIGN_FLOAT_RIGHT};
          lb->right = margin;
        }
      }
      e->baseline = e->box.bottom;
      layout_note_box(lb, e);
      // Remembered so that layout_document can make the page reach below a picture that is longer
      // than the text beside it.
      if (e->box.bottom > lb->float_bottom) lb->float_bottom = e->box.bottom;
    }
    if (i == lb->last) break;
  }
}

void layout_pop_floats(Document*, LineBuilder* lb) {
  // Takes at most one float off either side per line, the latest first. A float that ends exactly
  // at y still holds its margin.
  if (lb->left_float_count > 0 && lb->left_floats[lb->left_float_count - 1].bottom < lb->y) {
    lb->left = lb->left_floats[--lb->left_float_count].previous_margin;
  }
  if (lb->right_float_count > 0 && lb->right_floats[lb->right_float_count - 1].bottom < lb->y) {
    lb->right = lb->right_floats[--lb->right_float_count].previous_margin;
  }
}

void layout_begin_line(Document* doc, LineBuilder* lb, int32_t first, bool align) {
  lb->first = first;
  // Clearing moves down past the floats, never up.
  if (lb->clear & 1) {
    // Every left float is popped, not only those already passed, and y goes below the lowest: at y
    // 50, bottoms of 80 and 40 lead to 80.
    while (lb->left_float_count > 0) {
      const FloatEntry* f = &lb->left_floats[--lb->left_float_count];
      lb->left = f->previous_margin;
      if (f->bottom > lb->y) lb->y = f->bottom;
    }
  }
  if (lb->clear & 2) {
    while (lb->right_float_count > 0) {
      const FloatEntry* f = &lb->right_floats[--lb->right_float_count];
      lb->right = f->previous_margin;
      if (f->bottom > lb->y) lb->y = f->bottom;
    }
  }
  layout_pop_floats(doc, lb);
  // Reset before the line is filled, because an EL_CLEAR element in it sets the value for the line
  // after.
  lb->clear = 0;
  lb->float_count = 0;
  const FormatParams* P = layout_params(doc);
  int32_t start_x = clamp32(static_cast<int64_t>(P->indent) * lb->level + lb->left);
  // Vertical alignment comes first; the horizontal step then moves the boxes sideways without
  // touching their heights.
  if (layout_line(doc, lb, start_x)) layout_align_vertical(doc, lb);
  if (align) {
    if (lb->center) layout_align_horizontal(doc, lb, 1);
    else if (lb->right_align) layout_align_horizontal(doc, lb, 2);
  }
}

int32_t layout_end_line(Document* doc, LineBuilder* lb) {
  // Walks into tables as well, so that boxes in cells count towards the width.
  for (int32_t i = lb->first; i >= 0; i = walk_next(doc, i, false)) {
    layout_note_box(lb, &doc->elements[i]);
    if (i == lb->last) break;
  }
  if (lb->leading < 0) lb->leading = 0;
  // y must move on before the floats are placed, since they start at the new y. This is also why
  // layout_document records the line before it calls this function.
  lb->y = clamp32(static_cast<int64_t>(lb->bottom) + lb->leading);
  if (lb->float_count > 0) layout_place_floats(doc, lb);
  return doc->elements[lb->last].next;
}

int32_t layout_next_line(Document* doc, LineBuilder* lb, int32_t first, bool align) {
  layout_begin_line(doc, lb, first, align);
  return layout_end_line(doc, lb);
}

// ---------------------------------------------------------------------------
// The reformat driver.

namespace {

bool same_rect(const Rect32& a, const Rect32& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

int append_line(Document* doc, const LineRecord& line) {
  if (doc->line_count == doc->line_capacity) {
    int32_t capacity = doc->line_capacity ? doc->line_capacity * 2 : LINES_INITIAL;
    LineRecord* grown = nullptr;
    if (doc->line_capacity <= INT32_MAX / 2)
      grown = static_cast<LineRecord*>(realloc(doc->lines, sizeof(LineRecord) * static_cast<size_t>(capacity)));
    // If doubling fails or would overflow, a small step is tried before giving up. A failed
    // realloc leaves the old block valid, so the lines made so far survive the -1.
    if (!grown) {
      capacity = doc->line_capacity + LINES_STEP;
      grown = static_cast<LineRecord*>(realloc(doc->lines, sizeof(LineRecord) * static_cast<size_t>(capacity)));
      if (!grown) return -1;
    }
    doc->lines = grown;
    doc->line_capacity = capacity;
  }
  doc->lines[doc->line_count++] = line;
  return 0;
}

}  // namespace

void layout_invalidate(Document* doc) {
  doc->last_line = -1;
  // built_through can never equal -2: the next run starts from the top even
  // while the builder waits for an unreached fragment.
  if (doc->builder) doc->builder->built_through = -2;
}

int layout_document(Document* doc, const Rect32* rect, void* dc, bool kiosk, int32_t* old_last_line) {
  *old_last_line = doc->last_line;
  if (doc->element_count == 0) return 0;
  if (!doc->builder) {
    doc->builder = static_cast<LineBuilder*>(calloc(1, sizeof(LineBuilder)));
    if (!doc->builder) return -1;
    doc->builder->built_through = -1;
  }
  LineBuilder* lb = doc->builder;
  const FormatParams* P = layout_params(doc);

  *old_last_line = doc->last_line;

  // The builder can be resumed only if it stands just after last_line. If last_line was moved back
  // without it, as layout_find_resized_image does, built_through no longer matches and the layout
  // starts from the top.
  if (!same_rect(*rect, doc->format_rect) || doc->last_line == -1 || lb->built_through != doc->last_line) {
    doc->format_rect = *rect;
    doc->last_line = -1;
    memset(lb, 0, sizeof *lb);
    lb->left = P->margin_left;
    lb->right = rect->right - rect->left - P->margin_left - rect->left;
    lb->y = (kiosk ? 0 : P->margin_top) + rect->top;
    lb->pending_space = PENDING_SPACE_START;
    lb->last = -1;
    lb->prev = -1;
    lb->max_right = 0;
    doc->line_count = 0;
    tables_forget_measures(doc);
  }
  lb->hdc = dc;
  // Drops the provisional last line that an earlier run left for drawing; it is formatted again
  // from its first element.
  doc->line_count = doc->last_line + 1;
  int32_t i = doc->last_line == -1 ? 0 : doc->elements[doc->lines[doc->last_line].last].next;

  int32_t tail = doc->tail;
  uint8_t tail_kind = 0;
  if (tail >= 0) {
    tail_kind = doc->elements[tail].kind;
    // The tail poses as EL_END so that a line can't run into it. Its kind is put back after the
    // loop, so errors inside have to break and must not return.
    doc->elements[tail].kind = EL_END;
  }
  LineBuilder before_line = *lb;
  int32_t lines_made = 0;
  int status = 0;
  while (i >= 0 && i != tail) {
    if (doc->elements[i].kind == EL_TABLE && !table_is_complete(doc, i)) {
      // Lines after the table can't be placed until its size is known, so the run stops here and a
      // later one goes on from this element.
      doc->table_wait = true;
      break;
    }
    doc->table_wait = false;
    // Saved before the line is started, because filling it changes margins, floats, level and
    // pending space that a rewind has to undo.
    before_line = *lb;
    layout_begin_line(doc, lb, i, true);
    LineRecord line = {lb->first, lb->last, lb->y, lb->bottom};
    if (append_line(doc, line) < 0) {
      status = -1;
      break;
    }
    lines_made++;
    i = layout_end_line(doc, lb);
  }
  if (tail >= 0) doc->elements[tail].kind = tail_kind;

  doc->doc_width = lb->max_right;
  doc->last_line = doc->line_count - 1;
  if (!doc->complete && lines_made > 0) {
    // The last line may still grow: the next run formats it again.
    if (doc->last_line >= 0) doc->last_line--;
    *lb = before_line;
  }
  lb->built_through = doc->last_line;
  // The device context belongs to the caller, who may release it after this call, while the
  // builder lives on.
  lb->hdc = nullptr;

  int32_t height = doc->last_line >= 0 ? doc->lines[doc->last_line].bottom : 0;
  if (doc->last_line >= 0 && lb->float_bottom > height) height = lb->float_bottom;
  doc->doc_height = height;
  if (doc->last_line < 0 && doc->line_count == 0) doc->doc_width = 0;
  // Splitting shortens elements, so a selection offset may now lie in one of the new pieces.
  anchor_normalise(doc, &doc->sel_start);
  anchor_normalise(doc, &doc->sel_end);
  return status;
}

void layout_reformat(WindowContext* w) {
  if (!w || !w->doc || w->doc->element_count == 0) return;
  Document* doc = w->doc;
  Rect32 rect;
  if (!g_layout_platform.format_rect(w, &rect)) return;
  bool width_changed = !same_rect(rect, doc->format_rect);
  int32_t entry_last = doc->last_line;
  int32_t from = rect.top;
  // Lines up to last_line keep their place, so painting starts at its bottom, turned into window
  // coordinates by the scroll position.
  if (!width_changed && entry_last >= 0 && entry_last < doc->line_count) from = doc->lines[entry_last].bottom - w->scroll_y;
  if (from < rect.top) from = rect.top;

  void* dc = g_layout_platform.get_dc(w);
  int32_t old_last = -1;
  int status = layout_document(doc, &rect, dc, g_layout_platform.kiosk(), &old_last);
  // The run goes on after the message, so the lines that were finished still get their controls,
  // scroll ranges and repaint.
  if (status < 0) report_message(w, MSG_NO_MEMORY, nullptr, nullptr);

  // Controls of the lines laid out in this run follow their boxes.
  int32_t first_line = old_last + 1 < doc->line_count ? old_last + 1 : doc->line_count;
  if (first_line < 0) first_line = 0;
  for (int32_t l = first_line; l < doc->line_count; l++) {
    for (int32_t i = doc->lines[l].first; i >= 0; i = doc->elements[i].next) {
      Element* e = &doc->elements[i];
      // Boxes are in document coordinates, and the platform is given positions less the scroll
      // offsets.
      if (e->control && is_control(e->kind))
        g_layout_platform.move_control(w, e->control, e->box.left - w->scroll_x, e->box.top - w->scroll_y);
      if (i == doc->lines[l].last) break;
    }
  }
  g_layout_platform.release_dc(w, dc);
  g_layout_platform.set_scroll_ranges(w, doc->doc_width, doc->doc_height, layout_params(doc)->margin_top);
  // With the same last line and the same rectangle nothing is repainted here.
  if (doc->last_line != entry_last || width_changed) {
    Rect32 r = {rect.left, from, rect.right, rect.bottom};
    g_layout_platform.invalidate(w, &r);
  }
}

void layout_reformat_all(WindowContext* w) {
  if (!w || !w->doc) return;
  layout_invalidate(w->doc);
  layout_reformat(w);
}

// ---------------------------------------------------------------------------
// Pictures that change size, anchors, visited links.

namespace {

bool image_box_differs(Document* doc, int32_t i) {
  const Element* e = &doc->elements[i];
  if (e->kind != EL_IMAGE && e->kind != EL_IMAGE_INPUT) return false;
  // A picture that is not usable keeps the box it has and does not cause a new layout.
  if (!e->image || !image_usable(e->image)) return false;
  if (e->align >= ALIGN_DOCK_LEFT && e->align <= ALIGN_DOCK_BOTTOM) return false;  // never laid out
  int32_t b = (e->flags & (ELF_LINK | ELF_USEMAP)) ? 2 * layout_scale(doc, e->border) : 0;
  int64_t w = static_cast<int64_t>(layout_scale(doc, e->image->width)) + b;
  int64_t h = static_cast<int64_t>(layout_scale(doc, e->image->height)) + b;
  return w != static_cast<int64_t>(e->box.right) - e->box.left || h != static_cast<int64_t>(e->box.bottom) - e->box.top;
}

}  // namespace

int layout_find_resized_image(Document* doc) {
  int32_t line = 0;
  for (int32_t i = doc->element_count > 0 ? 0 : -1; i >= 0; i = doc->elements[i].next) {
    if (image_box_differs(doc, i)) {
      doc->last_line = line - 1 >= -1 ? line - 1 : -1;
      if (doc->last_line == -1) layout_invalidate(doc);
      return 1;
    }
    // line follows the walk by moving on whenever a line's last element is passed. It stops at
    // last_line, so a picture further on is charged to that line.
    if (line < doc->last_line && line < doc->line_count && doc->lines[line].last == i) line++;
  }
  return 0;
}

int layout_check_image(Document* doc, int32_t element) {
  if (element < 0 || element >= doc->element_count) return 0;
  // The single element is compared first, so the walk through the document is spared when its size
  // is unchanged.
  return image_box_differs(doc, element) ? layout_find_resized_image(doc) : 0;
}

void anchor_normalise(const Document* doc, TextAnchor* anchor) {
  int32_t i = anchor->element;
  int64_t offset = anchor->offset;
  // An offset equal to the length already belongs to the next text. After a split into 8 and 5
  // characters, offset 10 in the first piece becomes offset 2 in the second.
  while (i >= 0 && i < doc->element_count && doc->elements[i].kind == EL_TEXT &&
         offset >= static_cast<int64_t>(doc->elements[i].text_length)) {
    int32_t n = doc->elements[i].next;
    while (n >= 0 && doc->elements[n].kind != EL_TEXT) n = doc->elements[n].next;
    if (n < 0) break;  // no later text: the anchor stays at the end of this one
    offset -= doc->elements[i].text_length;
    i = n;
  }
  anchor->element = i;
  anchor->offset = clamp32(offset);
}

void mark_visited_links(Document* doc) {
  char small[1024];
  for (int32_t i = doc->element_count > 0 ? 0 : -1; i >= 0; i = doc->elements[i].next) {
    Element* e = &doc->elements[i];
    // Passes over elements that are not links and links already marked, so the history is not
    // asked about them again.
    if ((e->flags & (ELF_LINK | ELF_VISITED)) != ELF_LINK) continue;
    size_t n = e->href_length;
    // The address is copied to give it a terminator; up to 1023 characters fit the stack buffer.
    // If a longer one gets no memory, that link stays unmarked and the walk goes on.
    char* url = n < sizeof small ? small : static_cast<char*>(malloc(n + 1));
    if (!url) continue;
    memcpy(url, element_href(doc, e), n);
    url[n] = 0;
    if (g_html_hooks.global_history_visited(url)) doc->elements[i].flags |= ELF_VISITED;
    if (url != small) free(url);
  }
}

// Binds the layout and table entries of g_html_hooks. global_history_visited, which
// mark_visited_links calls through the same table, is not bound here.
void layout_install_hooks() {
  g_html_hooks.layout_reformat = layout_reformat;
  g_html_hooks.format_params = format_params_default;
  g_html_hooks.table_begin = table_begin;
  g_html_hooks.table_row = table_row;
  g_html_hooks.table_cell = table_cell;
  g_html_hooks.table_caption = table_caption;
  g_html_hooks.table_caption_end = table_caption_end;
  g_html_hooks.table_row_end = table_row_end;
  g_html_hooks.table_end = table_end;
  g_html_hooks.tables_free = tables_free;
}
