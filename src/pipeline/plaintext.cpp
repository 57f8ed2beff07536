// The "PlainText" stream.
#include "pipeline/plaintext.h"
#include <cstdlib>
#include <cstring>
#include "core/status.h"
#include "pipeline/conversion.h"
#include "protocols/load_request.h"

// Static storage starts every slot as null, so each use below tests its slot first. Without
// add_text the bytes are dropped but still counted.
PlainTextSink g_plain_text_sink;

// cls must stay the first member, because callers hold this object as a Stream and reach its
// methods through cls.
struct PlainText {
  const StreamClass* cls;
  long length;    // content length from the request, 0 if unknown
  long received;
  Document* doc;
  WindowContext* window;
};

// The gauge moves only when a length is known, matching the constructor, which sets the gauge's
// range only then.
static void count(PlainText* p, size_t n) {
  p->received += (long)n;
  if (p->length > 0) progress_update(p->window, (int)p->received);
}

// An empty block still returns 1, since the connection pump takes 0 as a wish to stop. Text is
// added before the refresh so that the refresh can show it.
static int pt_write_block(Stream* s, const char* bytes, size_t length) {
  PlainText* p = (PlainText*)s;
  if (length == 0) return 1;
  if (g_plain_text_sink.add_text) g_plain_text_sink.add_text(p->doc, bytes, length);
  count(p, length);
  if (g_plain_text_sink.refresh) g_plain_text_sink.refresh(p->doc);
  return 1;
}

static int pt_write_char(Stream* s, int ch) {
  PlainText* p = (PlainText*)s;
  char c = (char)ch;
  if (g_plain_text_sink.add_text) g_plain_text_sink.add_text(p->doc, &c, 1);
  count(p, 1);
  return 1;
}

static int pt_write_string(Stream* s, const char* text) {
  PlainText* p = (PlainText*)s;
  size_t n = strlen(text);
  if (g_plain_text_sink.add_text) g_plain_text_sink.add_text(p->doc, text, n);
  count(p, n);
  return 1;
}

static void pt_finish(Stream* s) {
  PlainText* p = (PlainText*)s;
  if (g_plain_text_sink.complete) g_plain_text_sink.complete(p->doc);
  free(p);
}

// The code is ignored: whatever the reason, the document is aborted and the stream freed, so s is
// dead after this call, as it is after pt_finish.
static void pt_cancel(Stream* s, int code) {
  PlainText* p = (PlainText*)s;
  if (g_plain_text_sink.abort) g_plain_text_sink.abort(p->doc);
  free(p);
}

static const StreamClass k_plain_text_class = {
    "PlainText",
    "Receiving text file: %s",
    "Receiving text file (%s): %s",
    nullptr,
    pt_finish,
    pt_cancel,
    pt_write_char,
    pt_write_string,
    pt_write_block,
};

Stream* new_plain_text_stream(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                              FormatId output, Stream* sink) {
  if (!g_plain_text_sink.open) return nullptr;
  PlainText* p = (PlainText*)g_pipeline_calloc(1, sizeof(PlainText));
  if (!p) return nullptr;
  // Opened after the allocation, so running out of memory leaves no document to undo, and a failed
  // open has just the empty record to free.
  Document* doc = g_plain_text_sink.open(w, req);
  if (!doc) {
    free(p);
    return nullptr;
  }
  p->cls = &k_plain_text_class;
  p->length = req && req->content_length > 0 ? req->content_length : 0;
  p->doc = doc;
  p->window = w;
  if (p->length > 0) progress_range(w, 0, 100, (int)p->length);
  return (Stream*)p;
}
