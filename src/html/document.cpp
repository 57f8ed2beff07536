// The document record: its text pool, element array and floating-image list.
#include "html/document.h"

#include <cstdlib>
#include <cstring>

#include "core/strtab.h"
#include "html/later_hooks.h"

// Allocates, grows, searches and releases the storage behind one document. A new document starts
// with a fixed first block of text pool and elements, and the append functions enlarge these with
// realloc, so callers keep offsets and indexes, not pointers. Each growth goes into a temporary
// pointer first, which leaves the old block in place when memory runs out. Freeing first gives
// back what the elements hold through the hooks, then releases the arrays themselves.
Document* document_new(const char* url) {
  Document* doc = static_cast<Document*>(calloc(1, sizeof(Document)));
  if (!doc) return nullptr;
  const char* u = url ? url : "";
  doc->url = static_cast<char*>(malloc(strlen(u) + 1));
  doc->pool = static_cast<char*>(malloc(DOC_POOL_INITIAL));
  doc->elements = static_cast<Element*>(malloc(sizeof(Element) * DOC_ELEMENTS_INITIAL));
  // calloc left the counts at zero and the other pointers null, so document_free can take this
  // half-made record: its element loop runs zero times.
  if (!doc->url || !doc->pool || !doc->elements) {
    document_free(doc);
    return nullptr;
  }
  strcpy(doc->url, u);
  doc->pool_size = DOC_POOL_INITIAL;
  doc->element_capacity = DOC_ELEMENTS_INITIAL;
  // Zero is a valid element or line index, so "none" has to be set to -1 explicitly after calloc.
  doc->tail = -1;
  strcpy(doc->charset, "iso-8859-1");
  doc->sel_start.element = doc->sel_end.element = -1;
  doc->last_line = -1;
  doc->next_control_id = 8192;
  return doc;
}

void document_free(Document* doc) {
  if (!doc) return;
  // Called before anything is released, so the hook still sees the document whole. This is the one
  // hook here that may be unset.
  if (g_html_hooks.document_freed) g_html_hooks.document_freed(doc);
  // Goes by array position, not along the chain, so elements that were appended but never linked
  // also give up their image, map and control.
  for (int32_t i = 0; i < doc->element_count; i++) {
    Element* e = &doc->elements[i];
    if (e->image) g_html_hooks.image_drop_user(e->image, doc, i);
    if (e->map) g_html_hooks.map_drop_user(e->map);
    if (e->control) g_html_hooks.form_control_free(e->control);
  }
  if (doc->background) g_html_hooks.image_drop_user(doc->background, nullptr, -1);
  if (doc->tables) g_html_hooks.tables_free(doc);
  free(doc->tables);
  free(doc->table_stack);
  free(doc->url);
  free(doc->title);
  free(doc->pool);
  free(doc->elements);
  bytebuffer_free(doc->source);
  free(doc->floats);
  free(doc->lines);
  free(doc->builder);
  free(doc);
}

int32_t document_pool_append(Document* doc, const void* bytes, size_t length) {
  // Offsets are signed 32-bit; refuse to grow past that rather than wrap.
  if (length > static_cast<size_t>(INT32_MAX) - doc->pool_used) return -1;
  // Cannot wrap, because the check above keeps the sum within INT32_MAX.
  uint32_t need = doc->pool_used + static_cast<uint32_t>(length);
  if (need > doc->pool_size) {
    // Doubles, or takes the exact need if that is larger: from 8192, a need of 9000 gives 16384
    // and a need of 20000 gives 20000. As realloc may move the pool, bytes must not point into it.
    uint64_t wanted = static_cast<uint64_t>(doc->pool_size) * 2;
    if (wanted < need) wanted = need;
    if (wanted > INT32_MAX) wanted = INT32_MAX;
    char* grown = static_cast<char*>(realloc(doc->pool, static_cast<size_t>(wanted)));
    if (!grown) {
      // Doubling failed, so try the need rounded up to a multiple of 8192: 20000 becomes 24576.
      wanted = (static_cast<uint64_t>(need) + DOC_POOL_INITIAL - 1) / DOC_POOL_INITIAL * DOC_POOL_INITIAL;
      if (wanted > INT32_MAX) wanted = need;
      grown = static_cast<char*>(realloc(doc->pool, static_cast<size_t>(wanted)));
      if (!grown) return -1;
    }
    doc->pool = grown;
    doc->pool_size = static_cast<uint32_t>(wanted);
  }
  int32_t offset = static_cast<int32_t>(doc->pool_used);
  if (length) memcpy(doc->pool + doc->pool_used, bytes, length);
  doc->pool_used = need;
  return offset;
}

int32_t document_append_element(Document* doc) {
  if (doc->element_count == doc->element_capacity) {
    Element* grown = nullptr;
    int32_t capacity = 0;
    if (doc->element_capacity <= INT32_MAX / 2 &&
        static_cast<size_t>(doc->element_capacity) * 2 <= SIZE_MAX / sizeof(Element)) {
      capacity = doc->element_capacity * 2;
      grown = static_cast<Element*>(realloc(doc->elements, sizeof(Element) * capacity));
    }
    // When doubling is refused or would overflow, a step of 20 elements may still fit.
    if (!grown && doc->element_capacity <= INT32_MAX - 20) {
      capacity = doc->element_capacity + 20;
      grown = static_cast<Element*>(realloc(doc->elements, sizeof(Element) * capacity));
    }
    if (!grown) return -1;
    doc->elements = grown;
    doc->element_capacity = capacity;
  }
  int32_t index = doc->element_count++;
  // Zeroing leaves next and prev at 0, which is the index of element 0 and not the end of the
  // chain, so the caller must set both.
  memset(&doc->elements[index], 0, sizeof(Element));
  return index;
}

// The pool append adds no terminator, so these texts must be read with their stored lengths.
const char* element_text(const Document* doc, const Element* e) { return doc->pool + e->text_offset; }
const char* element_href(const Document* doc, const Element* e) { return doc->pool + e->href_offset; }
const char* element_name(const Document* doc, const Element* e) { return doc->pool + e->name_offset; }

int document_add_float(Document* doc, int32_t element) {
  if (doc->float_count == doc->float_capacity) {
    int32_t capacity = doc->float_capacity ? doc->float_capacity * 2 : 8;
    int32_t* grown = static_cast<int32_t*>(realloc(doc->floats, sizeof(int32_t) * capacity));
    if (!grown) return -1;
    doc->floats = grown;
    doc->float_capacity = capacity;
  }
  // Shifts the list up one place to keep the newest first: adding 9 to 5, 2 gives 9, 5, 2. The
  // ranges overlap, hence memmove.
  memmove(doc->floats + 1, doc->floats, sizeof(int32_t) * doc->float_count);
  doc->floats[0] = element;
  doc->float_count++;
  return 0;
}

int32_t find_named_element(const Document* doc, const char* name) {
  // An empty document has no element 0 to name: answer "not found".
  if (!doc || doc->element_count == 0 || !name) return -1;
  size_t length = strlen(name);
  // The step count bounds the walk should the chain ever be broken into a loop.
  int32_t steps = 0;
  // Element 0 is taken as the head of the chain; the first match in chain order wins, whatever its
  // array position.
  for (int32_t i = 0; i >= 0 && i < doc->element_count && steps < doc->element_count;
       i = doc->elements[i].next, steps++) {
    const Element* e = &doc->elements[i];
    // Comparing lengths first stops "top" from matching "topic" and keeps memcmp inside the stored
    // name. The match is case-sensitive.
    if ((e->flags & ELF_NAMED) && e->name_length == length &&
        memcmp(doc->pool + e->name_offset, name, length) == 0)
      return i;
  }
  return -1;
}
