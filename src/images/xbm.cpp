/*
 * Collects the text of an X bitmap in one growing buffer and, when the transfer finishes, parses
 * it into a 1-bit bottom-up bitmap for the target. The write calls only append; parsing needs the
 * whole zero-terminated text, so nothing is shown before finish. Finish and cancel each publish
 * one result and free the stream, so it must not be used after either. A publish with width 0
 * reports failure and carries the status in the height argument. The grab functions write numbered
 * copies of the raw text to disk.
 */
#include "images/xbm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/status.h"
#include "pipeline/stream.h"

enum {
  XBM_LINE_PIECE = 512,        // longer header lines are read in pieces
  XBM_UNKNOWN_LENGTH = 32768,  // first buffer when the length is not known
  XBM_FIRST_BUFFER_MAX = 1 << 20,  // a claimed length does not buy more than this up front
  XBM_MAX_TEXT = 16 << 20,     // far more text than the largest bitmap needs
};

// Called from xbm_finish before parsing, so it also receives texts that turn out not to be
// bitmaps; cancelled transfers never reach it.
void (*g_xbm_grab)(const char* bytes, size_t length);

// ---- Parsing --------------------------------------------------------------

struct Token {
  // Points into the text being parsed and is not zero-terminated, so length must be respected.
  const char* start;
  size_t length;
};

static bool token_is(const Token& t, const char* word) {
  return t.length == strlen(word) && memcmp(t.start, word, t.length) == 0;
}

// Decimal value, saturating above IMAGE_MAX_SIDE; anything else gives 0.
static int32_t side_value(const Token& t) {
  int64_t v = 0;
  for (size_t i = 0; i < t.length; i++) {
    char c = t.start[i];
    // Digits before another character count: "16;" gives 16, while "-8" stops at once and gives 0.
    if (c < '0' || c > '9') return i ? (int32_t)v : 0;
    v = v * 10 + (c - '0');
    // Returning here keeps v from overflowing on a long run of digits, and the result is sure to
    // fail the range check in xbm_parse.
    if (v > IMAGE_MAX_SIDE) return IMAGE_MAX_SIDE + 1;
  }
  return (int32_t)v;
}

// XBM keeps the leftmost pixel in the lowest bit, the bitmap in the highest: 0x01 becomes 0x80 and
// 0x03 becomes 0xc0. Bits above the low eight are ignored.
static uint8_t reverse_bits(uint32_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++)
    if (v & (1u << i)) r |= (uint8_t)(0x80 >> i);
  return r;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next value of the array, or -1 at the end of the text.
static int64_t next_value(const char** cursor) {
  // From " 0x1f, 0x02" this returns 31 and leaves the cursor after the comma. Digits are read as
  // hex even without the prefix, so "10" is 16. An opening brace is skipped like a blank, which
  // lets values start on a line after the declaration.
  const char* p = *cursor;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '{') p++;
  if (!*p) {
    *cursor = p;
    return -1;
  }
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t v = 0;
  // Excess leading digits are shifted out of the 32 bits. The int64_t result stays non-negative,
  // so a value cannot be mistaken for the -1 of the end.
  for (int d; (d = hex_digit(*p)) >= 0; p++) v = v << 4 | (uint32_t)d;
  while (*p && *p != ',' && *p != '}') p++;
  // Steps over the separator, but never past the terminating zero.
  if (*p) p++;
  *cursor = p;
  return v;
}

// Scans lines until a static char or short declaration is found, noting the sizes on the way;
// defines after the declaration are not seen. The outputs are set only on success.
int xbm_parse(WindowContext* w, const char* text, uint8_t** bits_out, int32_t* width_out,
              int32_t* height_out) {
  int32_t width = 0, height = 0;
  int value_bits = 0;  // 8 or 16 once the declaration is found
  const char* p = text;
  const char* values = nullptr;
  while (!values) {
    if (!*p) return -1;  // no declaration
    const char* line = p;
    size_t n = 0;
    while (n < XBM_LINE_PIECE && line[n] && line[n] != '\r' && line[n] != '\n') n++;
    p = line + n;
    // CR, LF and CR LF each end one line. A piece cut at XBM_LINE_PIECE stops at neither, so the
    // next round carries on within the same line.
    if (*p == '\r') p++;
    if (*p == '\n') p++;

    Token tokens[4];
    int count = 0;
    // Four tokens are enough for "static unsigned char name[]"; the rest of the line is found
    // through the brace search.
    for (size_t i = 0; i < n && count < 4;) {
      while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
      size_t start = i;
      while (i < n && line[i] != ' ' && line[i] != '\t') i++;
      if (i > start) tokens[count++] = Token{line + start, i - start};
    }
    if (count >= 3 && token_is(tokens[0], "#define")) {
      Token name = tokens[1];
      // Keeps what follows the last underscore: "my_logo_width" becomes "width". A name without
      // one is compared whole.
      for (size_t i = name.length; i > 0; i--) {
        if (name.start[i - 1] == '_') {
          name.start += i;
          name.length -= i;
          break;
        }
      }
      if (token_is(name, "width")) width = side_value(tokens[2]);
      if (token_is(name, "height")) height = side_value(tokens[2]);
    } else if (count >= 2 && token_is(tokens[0], "static")) {
      int i = 1;
      // The count check makes sure that a token is left after "unsigned".
      if (token_is(tokens[i], "unsigned") && count > 2) i++;
      if (token_is(tokens[i], "short")) {
        value_bits = 16;
      } else if (token_is(tokens[i], "char")) {
        if (i + 1 < count && tokens[i + 1].start[0] == '*') return -1;  // a pixmap
        value_bits = 8;
      } else if (tokens[i].length > 4 && memcmp(tokens[i].start, "char*", 5) == 0) {
        return -1;
      }
      // Another type, such as int, leaves value_bits at 0, and the scan moves on to the next line.
      if (value_bits) {
        // Values follow the brace when it is on this line, else the next line.
        const char* brace = (const char*)memchr(tokens[i].start, '{', (size_t)(line + n - tokens[i].start));
        values = brace ? brace + 1 : p;
      }
    }
  }
  // Also catches a missing define, which leaves 0, and the saturated result of side_value. It has
  // to come before the size is used for allocation.
  if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return -1;

  uint32_t row_length = 0;
  uint8_t* bits = image_alloc_bits(w, (uint32_t)width, (uint32_t)height, 1, 0, &row_length);
  if (!bits) return -1;
  int bytes_per_row = (width + 7) / 8;
  // A width of 20 takes 3 bytes a row and the mask 0xf0, which keeps the 4 pixels used in the last
  // byte.
  uint8_t last_mask = (uint8_t)(width % 8 ? 0xff << (8 - width % 8) : 0xff);
  const char* cursor = values;
  bool ended = false;
  for (int r = 0; r < height && !ended; r++) {
    // The text runs from the top row down, the bitmap from the bottom up.
    uint8_t* row = bits + (size_t)(height - 1 - r) * row_length;
    if (value_bits == 8) {
      for (int j = 0; j < bytes_per_row; j++) {
        int64_t v = next_value(&cursor);
        if (v < 0) {
          ended = true;
          break;
        }
        row[j] = reverse_bits((uint32_t)v);
      }
    } else {
      for (int j = 0; j < bytes_per_row; j += 2) {
        int64_t v = next_value(&cursor);
        if (v < 0) {
          ended = true;
          break;
        }
        row[j] = reverse_bits((uint32_t)v & 0xff);
        // Each 16-bit value holds the left byte in its low half. With 3 bytes a row the second
        // value fills only the last byte and its high half is dropped.
        if (j + 1 < bytes_per_row) row[j + 1] = reverse_bits((uint32_t)v >> 8 & 0xff);
      }
    }
    // Runs for a row cut short by the end of the text too; the rows after it are left as
    // allocated.
    row[bytes_per_row - 1] &= last_mask;  // pixels beyond the width stay clear
  }
  *bits_out = bits;
  *width_out = width;
  *height_out = height;
  return 0;
}

// ---- The -grab copy -----------------------------------------------------------

int xbm_grab_copy(const char* folder, int* counter, const char* bytes, size_t length) {
  char name[32], path[1024];
  // The number is used up even if the file cannot be opened, so a later copy never reuses it.
  snprintf(name, sizeof name, "img%d.xbm", *counter);
  (*counter)++;
  snprintf(path, sizeof path, "%s%s", folder, name);
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  bool ok = fwrite(bytes, 1, length, f) == length;
  // fclose stands first so that the file is closed even after a short write; its result counts
  // because buffered data may fail only then.
  ok = fclose(f) == 0 && ok;
  snprintf(path, sizeof path, "%simages.txt", folder);
  // Mode "w" empties the index, so it names just the latest copy.
  f = fopen(path, "w");
  if (!f) return -1;
  ok = fprintf(f, "%s\n", name) > 0 && ok;
  ok = fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}

void xbm_grab_to_temp(const char* bytes, size_t length) {
  static int counter = 0;
  xbm_grab_copy("c:\\temp\\", &counter, bytes, length);
}

// ---- The "XBM" stream -------------------------------------------------------

struct XbmStream {
  // Must stay first: the stream functions cast between Stream* and XbmStream*.
  Stream base;
  ImageTarget target;
  WindowContext* window;
  size_t expected;   // content length, 0 when unknown
  // Null once an append has failed, which makes later writes return 0 and finish publish a
  // failure.
  char* buffer;      // received bytes and room for the terminating zero
  size_t capacity;
  size_t received;
};

static void xbm_free(XbmStream* s) {
  free(s->buffer);
  free(s);
}

// Appends; grows by step, or more when the bytes need it. A buffer that cannot
// grow is dropped, and with it every later byte.
static int xbm_append(XbmStream* s, const char* bytes, size_t length, size_t step) {
  if (!s->buffer) return 0;
  // received never exceeds XBM_MAX_TEXT, so the subtraction cannot wrap, and testing length this
  // way avoids an overflowing sum.
  if (length > (size_t)XBM_MAX_TEXT - s->received) {
    free(s->buffer);
    s->buffer = nullptr;
    return 0;
  }
  // The extra byte is reserved at each append so that xbm_finish can write the terminating zero
  // without growing the buffer.
  if (s->received + length + 1 > s->capacity) {
    size_t capacity = s->capacity + (step > length ? step : length);
    if (capacity < s->received + length + 1) capacity = s->received + length + 1;
    char* grown = (char*)realloc(s->buffer, capacity);
    if (!grown) {
      report_message(s->window, MSG_IMAGE_NO_MEMORY, nullptr, nullptr);
      free(s->buffer);
      s->buffer = nullptr;
      return 0;
    }
    s->buffer = grown;
    s->capacity = capacity;
  }
  memcpy(s->buffer + s->received, bytes, length);
  s->received += length;
  if (s->expected && s->window) progress_update(s->window, (int)(s->received < 0x7fffffff ? s->received : 0x7fffffff));
  return 1;
}

static int xbm_write_char(Stream* stream, int ch) {
  char c = (char)ch;
  // The large step avoids a realloc for each character: one growth makes room for 32768 of them.
  return xbm_append((XbmStream*)stream, &c, 1, XBM_UNKNOWN_LENGTH);
}

static int xbm_write_block(Stream* stream, const char* bytes, size_t length) {
  return xbm_append((XbmStream*)stream, bytes, length, length);
}

static int xbm_write_string(Stream*, const char*) { return 0; }

static void xbm_finish(Stream* stream) {
  XbmStream* s = (XbmStream*)stream;
  uint8_t* bits = nullptr;
  int32_t width = 0, height = 0;
  int result = -1;
  if (s->buffer) {
    // The copy is handed over by length, before the terminator is added.
    if (g_xbm_grab) g_xbm_grab(s->buffer, s->received);
    s->buffer[s->received] = 0;
    result = xbm_parse(s->window, s->buffer, &bits, &width, &height);
  }
  if (result == 0) {
    // The bits go to the target here, so they are not freed in this function.
    s->target.publish(s->target.context, bits, width, height, nullptr, -1, IMAGE_MONO);
    // The whole picture is there at once: progressive display draws it now,
    // as it draws the last rows of the other decoders.
    if (s->target.progress) {
      ImageProgress p = {0, height, 0};
      s->target.progress(s->target.context, &p);
    }
  } else
    s->target.publish(s->target.context, nullptr, 0, IMAGE_FAILED, nullptr, -1, 0);
  xbm_free(s);
}

static void xbm_cancel(Stream* stream, int code) {
  XbmStream* s = (XbmStream*)stream;
  int status = code == STREAM_CANCEL_ABORTED ? IMAGE_NOT_LOADED : IMAGE_FAILED;
  s->target.publish(s->target.context, nullptr, 0, status, nullptr, -1, 0);
  xbm_free(s);
}

const StreamClass g_xbm_stream_class = {
    "XBM", "", "", nullptr, xbm_finish, xbm_cancel, xbm_write_char, xbm_write_string, xbm_write_block,
};

Stream* xbm_stream_new(WindowContext* w, size_t expected_length, const ImageTarget* target) {
  XbmStream* s = (XbmStream*)calloc(1, sizeof(XbmStream));
  size_t first = XBM_UNKNOWN_LENGTH;
  if (expected_length) {
    size_t cap = XBM_FIRST_BUFFER_MAX;
    // The extra byte is for the terminating zero: a true length of 100 gets 101 bytes and never
    // needs to grow.
    first = (expected_length < cap ? expected_length : cap) + 1;
  }
  char* buffer = s ? (char*)malloc(first) : nullptr;
  if (!buffer) {
    // s may be null here, which free accepts; the caller's target hears of the failure before null
    // is returned.
    free(s);
    report_message(w, MSG_IMAGE_NO_MEMORY, nullptr, nullptr);
    target->publish(target->context, nullptr, 0, IMAGE_NOT_LOADED, nullptr, -1, 0);
    return nullptr;
  }
  s->base.cls = &g_xbm_stream_class;
  s->target = *target;
  s->window = w;
  s->expected = expected_length;
  s->buffer = buffer;
  s->capacity = first;
  if (expected_length && w) progress_range(w, 0, 100, (int)(expected_length < 0x7fffffff ? expected_length : 0x7fffffff));
  return &s->base;
}
