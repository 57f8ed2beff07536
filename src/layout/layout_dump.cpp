// A readable listing of a formatted document: each line with its elements'
// boxes, for the dump tool and the layout tests.
#include <cstdio>
#include <cstring>

#include "core/strtab.h"
#include "html/document_dump.h"
#include "layout/layout.h"
#include "layout/layout_dump.h"

namespace {

// Turns a formatted document into text in two layers: the inner one walks the line records and the
// element chain into a byte buffer, the outer one first formats at the given width and then writes
// the buffer to a file. Running out of memory at either stage yields -1.
int append(ByteBuffer* out, const char* text) { return bytebuffer_append(out, text, strlen(text)); }

}  // namespace

int layout_dump_lines(const Document* doc, ByteBuffer* out) {
  char line[256];
  snprintf(line, sizeof line, "size %d x %d\n", doc->doc_width, doc->doc_height);
  if (append(out, line) < 0) return -1;
  // last_line is an index, hence the inclusive test; line_count keeps the walk inside the array.
  for (int32_t l = 0; l <= doc->last_line && l < doc->line_count; l++) {
    const LineRecord* r = &doc->lines[l];
    snprintf(line, sizeof line, "line %d-%d\n", r->top, r->bottom);
    if (append(out, line) < 0) return -1;
    for (int32_t i = r->first; i >= 0; i = doc->elements[i].next) {
      const Element* e = &doc->elements[i];
      bool boxed = e->kind == EL_TEXT || e->kind == EL_IMAGE || e->kind == EL_RULE || e->kind == EL_TABLE ||
                   e->kind == EL_CELL || e->kind == EL_IMAGE_INPUT;
      if (boxed) {
        int n = snprintf(line, sizeof line, "  %s %d,%d %d,%d", element_kind_name(e->kind), e->box.left, e->box.top,
                         e->box.right, e->box.bottom);
        if (e->kind == EL_TEXT) {
          // The precision limits the copy to 40 bytes, so a 200-byte text shows its first 40 and a
          // shorter one stops at text_length without needing a terminator.
          int shown = e->text_length > 40 ? 40 : static_cast<int>(e->text_length);
          snprintf(line + n, sizeof line - n, " \"%.*s\"", shown, element_text(doc, e));
        }
        if (append(out, line) < 0 || append(out, "\n") < 0) return -1;
      }
      // The next links run on past this line, so the walk stops at r->last, tested after printing
      // so that the last element is listed too.
      if (i == r->last) break;
    }
  }
  return 0;
}

int layout_dump(Document* doc, int32_t width, FILE* out) {
  Rect32 rect = {0, 0, width, 1 << 20};
  int32_t old = 0;
  if (layout_document(doc, &rect, nullptr, false, &old) < 0) return -1;
  ByteBuffer* b = bytebuffer_new();
  if (!b) return -1;
  int status = layout_dump_lines(doc, b);
  // A listing cut short by a failed append is not written at all.
  if (status == 0) fwrite(bytebuffer_data(b), 1, bytebuffer_length(b), out);
  bytebuffer_free(b);
  return status;
}
