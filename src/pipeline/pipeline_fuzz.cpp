// Fuzzes the pipeline's text handling: suffix lists, type guessing,
// wildcard matching and the newline filter, on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include "pipeline/conversion.h"
#include "pipeline/mime.h"
#include "pipeline/nettotext.h"

namespace {

// cls must stay the first member: the sink is passed around as a Stream*, and callers find the
// function table there.
struct Sink {
  const StreamClass* cls;
  size_t bytes;
  bool last_cr_then_lf;
};

int sink_block(Stream* s, const char* b, size_t n) {
  Sink* k = (Sink*)s;
  for (size_t i = 0; i < n; i++)
    if (b[i] == '\n') abort();  // the filter must have turned every LF into CR
  k->bytes += n;
  return 1;
}
int sink_char(Stream* s, int ch) { return sink_block(s, (const char*)&ch, 1); }
int sink_string(Stream* s, const char* t) { return sink_block(s, t, strlen(t)); }
// The filter's finish frees itself and then calls this, so one finish on the wrapper releases both
// objects.
void sink_end(Stream* s) { free(s); }
void sink_cancel(Stream* s, int) { free(s); }
const StreamClass k_sink = {"FuzzSink", "", "", nullptr, sink_end, sink_cancel, sink_char, sink_string, sink_block};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The registry is built on the first input and kept for the whole run.
  static bool ready = mime_init() == 0;
  if (!ready || size == 0) return 0;
  // The first byte picks the target and the rest is its text. Targets given c_str() see it only up
  // to the first zero byte; the filter gets all of it.
  std::string text((const char*)data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      MimeType m = {};
      mime_add_suffixes(&m, text.c_str());
      if (strlen(m.suffixes) >= sizeof m.suffixes) abort();
      // As large as the whole list, so a failure below cannot come from a short buffer.
      char out[MIME_SUFFIXES_SIZE];
      for (int i = 0; i < m.suffix_count; i++)
        if (mime_nth_suffix(&m, i, out, sizeof out) < 0) abort();
      mime_find_by_suffix(text.c_str());
      break;
    }
    case 1: {
      FormatId encoding;
      guess_type(text.c_str(), &encoding);
      break;
    }
    case 2: {
      size_t cut = text.find('\n');
      // Without a newline, cut is npos and the whole text becomes the pattern, matched against an
      // empty name.
      std::string pattern = text.substr(0, cut);
      std::string actual = cut == std::string::npos ? "" : text.substr(cut + 1);
      format_names_match(pattern.c_str(), actual.c_str());
      break;
    }
    case 3: {
      Sink* k = (Sink*)calloc(1, sizeof(Sink));
      k->cls = &k_sink;
      Stream* s = wrap_newline_filter((Stream*)k);
      if (!s) {
        free(k);
        break;
      }
      // Split into blocks at bytes of value 0xff so CR/LF pairs cross them.
      size_t start = 0;
      // Runs one step past the last byte so that the final block is written too. The 0xff bytes
      // are dropped: "a\r", 0xff, "\nb" arrives as the blocks "a\r" and "\nb".
      for (size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || (unsigned char)text[i] == 0xff) {
          s->cls->write_block(s, text.data() + start, i - start);
          start = i + 1;
        }
      }
      s->cls->finish(s);
      break;
    }
  }
  return 0;
}
