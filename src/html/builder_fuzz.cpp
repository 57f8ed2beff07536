// Arbitrary bytes through the tokenizer into the document builder, then the
// element listing and the plain text of whatever was built.
#include <cstddef>
#include <cstdint>

#include "core/strtab.h"
#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/document_dump.h"
#include "html/html_sink.h"
#include "html/plaintext_render.h"
#include "html/sgml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WindowContext w{};
  DocRequestInfo info = {"http://fuzz/dir/page.html", "frag", 1, nullptr, 0, 0};
  HtmlSink* sink = new_html_sink_for(&w, &info, nullptr);
  if (!sink) return 0;
  Stream* p = new_sgml_parser(&w, &g_html_tables, &sink->sink, 0, size & 1);
  if (!p) return 0;
  // Two blocks, so that formatting between blocks is exercised too.
  size_t half = size / 2;
  p->cls->write_block(p, reinterpret_cast<const char*>(data), half);
  p->cls->write_block(p, reinterpret_cast<const char*>(data) + half, size - half);
  p->cls->finish(p);
  if (w.doc) {
    ByteBuffer* out = bytebuffer_new();
    document_dump(w.doc, out);
    document_text(w.doc, out);
    if (w.doc->tail >= 0) {
      TextAnchor start = {0, 1}, end = {w.doc->tail, 3};
      selection_text(w.doc, start, end, out);
    }
    bytebuffer_free(out);
  }
  cache_free_all(&w);
  return 0;
}
