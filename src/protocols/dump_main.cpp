// orrery-dump: loads a URL (or a local path) through the real pipeline —
// access method, streams, tokenizer, document builder — and prints the
// document as plain text, as its element list or as its source.
//
//   orrery-dump [--width N] [--text | --elements | --source | --layout WIDTH | --image OUT.bmp]
//               URL-or-PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/document_dump.h"
#include "html/plaintext_render.h"
#include "images/colour.h"
#include "images/gif.h"
#include "images/jpeg.h"
#include "images/xbm.h"
#include "layout/layout.h"
#include "layout/measure.h"
#include "net/url.h"
#include "pipeline/stream.h"
#include "protocols/engine.h"
#include "protocols/load_request.h"

#include "net/socket_table.h"
#include "protocols/tool_network.h"

namespace {

enum Mode { MODE_TEXT, MODE_ELEMENTS, MODE_SOURCE, MODE_LAYOUT, MODE_IMAGE };

int g_reports;

int usage() {
  fprintf(stderr, "usage: orrery-dump [--width N] [--text | --elements | --source | --layout WIDTH | --image OUT.bmp] URL-or-PATH\n");
  return 2;
}

// Reports go to standard error, one line each, as the Errors window would show them.
bool report_to_stderr(WindowContext*, const char* line) {
  fprintf(stderr, "orrery-dump: %s\n", line);
  g_reports++;
  return true;
}

bool has_scheme(const char* s) {
  const char* p = s;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '+' ||
         *p == '-' || *p == '.')
    p++;
  // "c:\x" is a drive letter, not a scheme.
  return *p == ':' && p - s > 1;
}

// file: URL of a local path, so relative links resolve as they would when loaded.
char* file_url(const char* path) {
  char full[4096];
#ifdef _WIN32
  if (_fullpath(full, path, sizeof full)) path = full;
#else
  if (realpath(path, full)) path = full;
#endif
  char* escaped = path_to_url(path);
  if (!escaped) return nullptr;
  size_t size = strlen(escaped) + 16;
  char* url = static_cast<char*>(malloc(size));
  if (url) snprintf(url, size, "file:%s%s", escaped[0] == '/' ? "" : "/", escaped);
  free(escaped);
  return url;
}

// Reads a whole file; null when it cannot be read.
uint8_t* read_file(const char* path, size_t* length) {
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  size_t size = 0, cap = 65536;
  uint8_t* data = static_cast<uint8_t*>(malloc(cap));
  size_t n;
  while (data && (n = fread(data + size, 1, cap - size, f)) > 0) {
    size += n;
    if (size == cap) {
      uint8_t* bigger = static_cast<uint8_t*>(realloc(data, cap * 2));
      if (!bigger) {
        free(data);
        data = nullptr;
        break;
      }
      data = bigger;
      cap *= 2;
    }
  }
  fclose(f);
  *length = size;
  return data;
}

// Decodes a GIF, JPEG or XBM file with the picture decoders (GIF keeps its
// own colours, JPEG decodes to 24-bit colour) into r. A file that stops
// early still leaves the rows decoded so far. Returns true when the
// picture is whole.
bool decode_picture(const uint8_t* data, size_t length, ImageRecord* r, PictureColours* colours) {
  r->transparent = -1;
  if (length >= 4 && memcmp(data, "GIF8", 4) == 0) {
    GifOptions options = {nullptr, DISPLAY_DIRECT, false, false, nullptr};
    GifDecoder* d = static_cast<GifDecoder*>(malloc(sizeof(GifDecoder)));
    if (!d) return false;
    gif_init(d, &options);
    GifInput in = {data, length, 0, true};
    int state = gif_run(&in, d);
    // Final input that stops inside the pixels ends the picture early.
    bool whole = state == GIF_DONE && d->rows_decoded >= d->height;
    r->width = d->width;
    r->height = d->height;
    r->transparent = d->transparent;
    r->bits = d->bits;
    d->bits = nullptr;
    colours->count = 256;
    memcpy(colours->entries, d->palette_out, sizeof colours->entries);
    r->palette = colours;
    gif_release(d);
    free(d);
    return whole;
  }
  if (length >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    JpegOptions options = {nullptr, DISPLAY_DIRECT, false};
    JpegDecoder* d = jpeg_decoder_new(&options, true);
    if (!d) return false;
    d->final = true;
    int state = jpeg_run(data, length, d);
    bool whole = state == JPEG_DONE && !jpeg_cut_short(d);
    r->width = d->width;
    r->height = d->height;
    r->status |= IMAGE_JPEG;
    r->bits = d->bits;
    d->bits_owned = false;
    jpeg_decoder_free(d);
    return whole;
  }
  // Anything else is read as an X bitmap: text with its C declarations.
  char* text = static_cast<char*>(malloc(length + 1));
  if (!text) return false;
  memcpy(text, data, length);
  text[length] = 0;
  int ok = xbm_parse(nullptr, text, &r->bits, &r->width, &r->height);
  free(text);
  r->status |= IMAGE_MONO;
  return ok >= 0 && r->bits;
}

// A stream that keeps every byte it is given: the raw body of a URL.
struct CollectStream {
  Stream base;
  ByteBuffer* bytes;
  bool finished;
};

void collect_finish(Stream* s) { reinterpret_cast<CollectStream*>(s)->finished = true; }
void collect_cancel(Stream*, int) {}
int collect_char(Stream* s, int ch) {
  return bytebuffer_append_byte(reinterpret_cast<CollectStream*>(s)->bytes, static_cast<unsigned char>(ch)) == 0;
}
int collect_string(Stream* s, const char* text) {
  return bytebuffer_append(reinterpret_cast<CollectStream*>(s)->bytes, text, strlen(text)) == 0;
}
int collect_block(Stream* s, const char* bytes, size_t length) {
  return bytebuffer_append(reinterpret_cast<CollectStream*>(s)->bytes, bytes, length) == 0;
}
const StreamClass kCollectClass = {"Collect", "", "", nullptr, collect_finish, collect_cancel,
                                   collect_char, collect_string, collect_block};

// Fetches url's body through its access method (redirections followed, no
// newline conversion). Null after a report when it could not be had.
uint8_t* fetch_raw(WindowContext* w, const char* url, size_t* length) {
  CollectStream sink = {{&kCollectClass}, bytebuffer_new(), false};
  LoadRequest* req = request_new_for(format_intern("*/*"));
  Anchor* anchor = anchor_new(url);
  LoadFrame* frame = static_cast<LoadFrame*>(calloc(1, sizeof(LoadFrame)));
  int32_t status = 0;
  uint8_t* data = nullptr;
  if (sink.bytes && req && anchor && frame) {
    req->anchor = anchor;
    req->output_stream = &sink.base;
    req->flags |= LRF_RAW;
    frame->request = req;
    frame->status = &status;
    if (task_spawn(fetch_follow_fn, frame, w)) {
      frame = nullptr;  // the task owns it now
      engine_run_tasks(100000000L, tool_network_wait);
    }
  }
  if (status == 1 && sink.finished) {
    *length = bytebuffer_length(sink.bytes);
    data = static_cast<uint8_t*>(malloc(*length ? *length : 1));
    if (data) memcpy(data, bytebuffer_data(sink.bytes), *length);
  } else if (req && !(req->flags & LRF_REPORTED)) {
    report_message(w, MSG_LOAD_FAILED, url, nullptr);
  }
  free(frame);
  request_free(req);
  anchor_free(anchor);
  bytebuffer_free(sink.bytes);
  return data;
}

// Writes target (a local path or a URL) decoded into out as a BMP file.
// 0, or -1 after a report (a picture cut short is still written).
int dump_image(WindowContext* w, const char* target, bool is_url, const char* out) {
  size_t length = 0;
  uint8_t* data = is_url ? fetch_raw(w, target, &length) : read_file(target, &length);
  if (!data) {
    if (!is_url) report_message(w, MSG_NOT_FOUND, target, nullptr);
    return -1;
  }
  ImageRecord r{};
  PictureColours colours{};
  bool whole = decode_picture(data, length, &r, &colours);
  free(data);
  int status = 0;
  DeviceInfo info;
  if (!r.bits || device_info_build(&info, &r, DISPLAY_DIRECT, 0xFFFFFF, 0x000000) < 0) {
    report_message(w, MSG_LOAD_FAILED, target, nullptr);
    status = -1;
  } else {
    if (write_bmp(w, out, &info, r.bits) != 1) status = -1;
    if (!whole) {
      report_message(w, MSG_LOAD_FAILED, target, nullptr);  // what was decoded is written
      status = -1;
    }
  }
  free(r.bits);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode = MODE_TEXT;
  long width = TEXT_WRAP_COLUMNS;
  long layout_width = 0;
  const char* image_out = nullptr;
  const char* target = nullptr;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--text") == 0) mode = MODE_TEXT;
    else if (strcmp(a, "--elements") == 0) mode = MODE_ELEMENTS;
    else if (strcmp(a, "--source") == 0) mode = MODE_SOURCE;
    else if (strcmp(a, "--image") == 0) {
      if (++i >= argc) return usage();
      image_out = argv[i];
      mode = MODE_IMAGE;
    } else if (strcmp(a, "--layout") == 0) {
      if (++i >= argc) return usage();
      char* end = nullptr;
      layout_width = strtol(argv[i], &end, 10);
      if (!*argv[i] || *end || layout_width < 1 || layout_width > 100000) return usage();
      mode = MODE_LAYOUT;
    }
    else if (strcmp(a, "--width") == 0) {
      if (++i >= argc) return usage();
      char* end = nullptr;
      width = strtol(argv[i], &end, 10);
      if (!*argv[i] || *end || width < 1 || width > 100000) return usage();
    } else if (a[0] == '-' && a[1]) {
      return usage();
    } else if (!target) {
      target = a;
    } else {
      return usage();
    }
  }
  if (!target) return usage();

  g_message_hooks.errors_append = report_to_stderr;
  engine_init();
  prefs_set_defaults(&g_prefs);
  engine_settings_changed();
  // Layout measures in fixed character cells here, so a dump is the same on
  // every machine and in both builds.
  measure_install_fake(7, 11, 3);
  scheduler_reset();
  tool_network_start();

  char* url = has_scheme(target) ? strdup(target) : file_url(target);
  WindowContext w{};
  w.wintype = WT_DOCUMENT;
  w.doc_request = request_new_for(format_intern("www/present"));
  g_window_list = &w;
  int status = 0;
  if (!url || !w.doc_request) {
    report_message(&w, MSG_NO_MEMORY, nullptr, nullptr);
    status = -1;
  } else if (mode == MODE_IMAGE) {
    status = dump_image(&w, has_scheme(target) ? url : target, has_scheme(target), image_out);
  } else {
    load_url(&w, url, false, false, false, false, nullptr, nullptr);
    if (!engine_run_tasks(100000000L, tool_network_wait)) status = -1;
  }

  ByteBuffer* out = bytebuffer_new();
  if (mode == MODE_IMAGE) {
    // The picture went to its file.
  } else if (status == 0 && (!out || !w.doc)) status = -1;
  if (status == 0 && mode != MODE_IMAGE) {
    if (mode == MODE_LAYOUT) status = layout_dump(w.doc, static_cast<int32_t>(layout_width), stdout);
    else if (mode == MODE_TEXT) {
      // The text takes its indents from the levels the layout sets.
      Rect32 rect = {0, 0, 640, 1 << 20};
      int32_t old = 0;
      status = layout_document(w.doc, &rect, nullptr, false, &old);
      if (status >= 0) status = document_text_columns(w.doc, out, static_cast<int>(width));
    }
    else if (mode == MODE_ELEMENTS) status = document_dump(w.doc, out);
    else if (w.doc->source)
      status = bytebuffer_append(out, bytebuffer_data(w.doc->source), bytebuffer_length(w.doc->source));
    if (status < 0) report_message(&w, MSG_NO_MEMORY, nullptr, nullptr);
  }
  if (status == 0 && bytebuffer_length(out) &&
      fwrite(bytebuffer_data(out), 1, bytebuffer_length(out), stdout) != bytebuffer_length(out))
    status = -1;
  if (fflush(stdout) != 0) status = -1;
  bytebuffer_free(out);
  window_tasks_kill(&w);
  cache_free_all(&w);
  request_free(w.doc_request);
  g_window_list = nullptr;
  free(url);
  net_sockets_release();
  engine_release();
  // A load that reported a failure (a missing file, say) fails the command.
  return status < 0 || g_reports ? 1 : 0;
}
