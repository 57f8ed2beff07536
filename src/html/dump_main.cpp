// orrery-dump: a local HTML file through the tokenizer and the document
// builder, printed as plain text, as the element list or as the source the
// builder kept.
//
//   orrery-dump [--width N] [--text | --elements | --source] PATH
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/document_dump.h"
#include "html/html_sink.h"
#include "html/plaintext_render.h"
#include "html/sgml.h"
#include "net/url.h"

namespace {

// Reads one local file, feeds it through a parser into an HtmlSink and prints what the resulting
// document holds. main checks the options, builds the sink and then the parser on top of it,
// pushes the bytes through block by block and finishes the parser. The listing is then taken from
// w.doc, not from the sink, which main no longer touches by that point. The exit status is 2 for
// bad usage, 1 for a failure and 0 otherwise.
enum Mode { MODE_TEXT, MODE_ELEMENTS, MODE_SOURCE };

int usage() {
  fprintf(stderr, "usage: orrery-dump [--width N] [--text | --elements | --source] PATH\n");
  return 2;
}

void fail_message(int id, const char* text) {
  char line[1024];
  format_message(line, sizeof line, id, text, nullptr);
  fprintf(stderr, "orrery-dump: %s\n", line);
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
  // An escaped path "/tmp/a.html" gives "file:/tmp/a.html", and "x.html" gives "file:/x.html". The
  // prefix, the slash and the final zero take 7 bytes of the 16 added above.
  if (url) snprintf(url, size, "file:%s%s", escaped[0] == '/' ? "" : "/", escaped);
  free(escaped);
  return url;
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode = MODE_TEXT;
  long width = TEXT_WRAP_COLUMNS;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--text") == 0) mode = MODE_TEXT;
    else if (strcmp(a, "--elements") == 0) mode = MODE_ELEMENTS;
    else if (strcmp(a, "--source") == 0) mode = MODE_SOURCE;
    else if (strcmp(a, "--width") == 0) {
      if (++i >= argc) return usage();
      char* end = nullptr;
      width = strtol(argv[i], &end, 10);
      // Empty text, trailing characters as in "80x" and values outside 1 to 100000 are refused.
      // Overflow needs no test of its own, because strtol then returns LONG_MAX or LONG_MIN, which
      // fails the range check.
      if (!*argv[i] || *end || width < 1 || width > 100000) return usage();
    } else if (a[0] == '-' && a[1]) {
      return usage();
    } else if (!path) {
      path = a;
    } else {
      return usage();
    }
  }
  if (!path) return usage();

  FILE* f = fopen(path, "rb");
  if (!f) {
    fail_message(MSG_NOT_FOUND, path);
    return 1;
  }
  char* url = file_url(path);
  WindowContext w{};
  DocRequestInfo info = {url ? url : "", nullptr, 1, nullptr, 0, 0};
  HtmlSink* sink = new_html_sink_for(&w, &info, nullptr);
  Stream* parser = sink ? new_sgml_parser(&w, &g_html_tables, &sink->sink, 0, 0) : nullptr;
  if (!parser) {
    // With no parser to end the sink, it has to be cancelled here; its cancel also frees it.
    if (sink) sink->sink.cls->cancel(&sink->sink, STREAM_CANCEL_FAILED);
    fclose(f);
    free(url);
    cache_free_all(&w);
    fail_message(MSG_NO_MEMORY, nullptr);
    return 1;
  }
  // Line ends become single CRs, as the newline filter of a real load makes them.
  char block[8192], lines[8192];
  size_t n;
  bool read_failed = false, after_cr = false;
  while ((n = fread(block, 1, sizeof block, f)) > 0) {
    size_t m = 0;
    for (size_t i = 0; i < n; i++) {
      char c = block[i];
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      // after_cr outlives the block, so a CR LF pair split between two reads still gives one CR.
      // "a\r\n\nb" becomes "a\r\rb". At most one byte is written for each byte read, so lines
      // can't overflow.
      after_cr = c == '\r';
      lines[m++] = c == '\n' ? '\r' : c;
    }
    parser->cls->write_block(parser, lines, m);
  }
  if (ferror(f)) read_failed = true;
  fclose(f);
  if (read_failed) {
    parser->cls->cancel(parser, STREAM_CANCEL_FAILED);
    fail_message(MSG_LOAD_FAILED, path);
    free(url);
    cache_free_all(&w);
    return 1;
  }
  parser->cls->finish(parser);

  int status = 0;
  ByteBuffer* out = bytebuffer_new();
  if (!out || !w.doc) {
    status = -1;
  } else if (mode == MODE_TEXT) {
    status = document_text_columns(w.doc, out, static_cast<int>(width));
  } else if (mode == MODE_ELEMENTS) {
    status = document_dump(w.doc, out);
  } else if (w.doc->source) {
    status = bytebuffer_append(out, bytebuffer_data(w.doc->source), bytebuffer_length(w.doc->source));
  }
  // A null out has already made status negative, so the length calls below run only on a real
  // buffer.
  if (status < 0) {
    fail_message(MSG_NO_MEMORY, nullptr);
  } else if (bytebuffer_length(out) &&
             fwrite(bytebuffer_data(out), 1, bytebuffer_length(out), stdout) != bytebuffer_length(out)) {
    status = -1;
  }
  // stdout is buffered, so a failed write may show only at this flush.
  if (fflush(stdout) != 0) status = -1;
  bytebuffer_free(out);
  free(url);
  cache_free_all(&w);
  return status < 0 ? 1 : 0;
}
