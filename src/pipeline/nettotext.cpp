// The newline filter.
#include "pipeline/nettotext.h"
#include <cstdlib>
#include <cstring>
#include "pipeline/conversion.h"
#include "protocols/load_request.h"

enum { NET_TO_TEXT_CHUNK = 4096 };

struct NetToText {
  StreamClass* cls;  // own copy: carries the inner stream's progress texts
  StreamClass own_class;
  bool after_cr;     // last byte seen was CR (an LF right after it is dropped)
  Stream* inner;
};

// Converts length bytes from in into out (at least as long); returns the
// bytes written. Never writes into the caller's block.
static size_t convert(NetToText* f, const char* in, size_t length, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < length; i++) {
    char c = in[i];
    if (c == '\n') {
      if (!f->after_cr) out[n++] = '\r';
      f->after_cr = false;
    } else {
      out[n++] = c;
      f->after_cr = c == '\r';
    }
  }
  return n;
}

static int ntt_write_block(Stream* s, const char* bytes, size_t length) {
  NetToText* f = (NetToText*)s;
  char out[NET_TO_TEXT_CHUNK];
  int result = 1;
  while (length > 0) {
    size_t take = length < sizeof out ? length : sizeof out;
    size_t n = convert(f, bytes, take, out);
    bytes += take;
    length -= take;
    if (n == 0) continue;
    result = f->inner->cls->write_block(f->inner, out, n);
    if (!result) return 0;
  }
  return result;
}

static int ntt_write_char(Stream* s, int ch) {
  NetToText* f = (NetToText*)s;
  char in = (char)ch, out;
  if (convert(f, &in, 1, &out) == 0) return 1;
  return f->inner->cls->write_char(f->inner, (unsigned char)out);
}

static int ntt_write_string(Stream* s, const char* text) {
  return ntt_write_block(s, text, strlen(text));
}

static void ntt_finish(Stream* s) {
  NetToText* f = (NetToText*)s;
  Stream* inner = f->inner;
  free(f);
  inner->cls->finish(inner);
}

static void ntt_cancel(Stream* s, int code) {
  NetToText* f = (NetToText*)s;
  Stream* inner = f->inner;
  free(f);
  inner->cls->cancel(inner, code);
}

// The wrapper writes nothing itself: the inner stream's prepare decides.
static int32_t ntt_prepare(WindowContext* w, int32_t state, void** data) {
  PrepareFrame* frame = (PrepareFrame*)*data;
  if (state != STATE_START || !frame) return STATE_DONE;  // abort: status already -1
  NetToText* f = (NetToText*)frame->stream;
  if (!f->inner->cls->prepare) {
    *frame->status = 1;
    return STATE_DONE;
  }
  // The inner machine replaces this one on the task.
  push_prepare(f->inner, frame->request, frame->status);
  return STATE_DONE;
}

Stream* wrap_newline_filter(Stream* inner) {
  if (!inner) return nullptr;
  NetToText* f = (NetToText*)g_pipeline_calloc(1, sizeof(NetToText));
  if (!f) return nullptr;
  f->own_class.name = "NetToText";
  f->own_class.progress_text = inner->cls->progress_text;
  f->own_class.progress_text_sized = inner->cls->progress_text_sized;
  f->own_class.prepare = inner->cls->prepare ? ntt_prepare : nullptr;
  f->own_class.finish = ntt_finish;
  f->own_class.cancel = ntt_cancel;
  f->own_class.write_char = ntt_write_char;
  f->own_class.write_string = ntt_write_string;
  f->own_class.write_block = ntt_write_block;
  f->cls = &f->own_class;
  f->inner = inner;
  return (Stream*)f;
}

bool wants_newline_filter(const LoadRequest* req) {
  if (!req || (req->flags & LRF_RAW)) return false;
  const char* encoding = format_name(req->content_encoding);
  return encoding && (strcmp(encoding, "7bit") == 0 || strcmp(encoding, "8bit") == 0);
}
