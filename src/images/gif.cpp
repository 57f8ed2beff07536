/*
 * Turns the first image of a GIF byte stream into an 8-bit bottom-up bitmap, with input split at
 * arbitrary points. gif_run is a state machine: a reader that runs dry keeps its partial progress
 * in GifDecoder, and the same state is entered again on the next call. Sub-blocks become codes in
 * read_code, pixel values in lzw_next and rows in store_pixel, with dithering lagging behind the
 * finished rows. gif_decode_buffer drives this once with final input; the stream methods drive it
 * block by block and pass the bitmap to an ImageTarget. Ownership moves by nulling the decoder's
 * pointer before gif_release.
 */
#include "images/gif.h"

#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "pipeline/stream.h"

// Both are negative so that they cannot be mistaken for a code or pixel value, which lies in
// 0..4095.
enum {
  LZW_MORE = -1,  // input ran out; resume with the next call
  LZW_END = -2,   // end code, block terminator or the end of final input
};

// ---- Resumable readers ----------------------------------------------------

// Accumulates n bytes into target across calls. With final input it succeeds
// with what there is, the rest zeroed.
static bool read_exact(GifInput* in, GifDecoder* d, uint8_t* target, int n) {
  size_t avail = in->length - in->pos;
  size_t want = (size_t)(n - d->have);
  size_t take = avail < want ? avail : want;
  // The test also covers the empty inputs of gif_stream_new, gif_finish and gif_cancel, whose data
  // pointer is null and must not reach memcpy.
  if (take) memcpy(target + d->have, in->data + in->pos, take);
  in->pos += take;
  d->have += (int)take;
  if (d->have < n) {
    if (!in->final) return false;
    // Zeroes push a truncated structure through the normal checks: a cut signature fails the
    // comparison, a cut descriptor gives a zero size, and a cut colour table ends in black.
    memset(target + d->have, 0, (size_t)(n - d->have));
  }
  // The counter is shared by all structures, so it must be back at 0 before the next one is
  // assembled.
  d->have = 0;
  return true;
}

static int read_byte(GifInput* in) {
  if (in->pos >= in->length) return -1;
  return in->data[in->pos++];
}

// One data sub-block into target (255 bytes at most): its length when complete
// (0 for the terminator), -1 when more input is needed; with final input, the
// bytes obtained.
static int read_sub_block(GifInput* in, GifDecoder* d, uint8_t* target) {
  if (d->sub_length < 0) {
    int b = read_byte(in);
    // A missing length byte at the end of final input acts as a terminator, which ends an
    // extension or the image data.
    if (b < 0) return in->final ? 0 : -1;
    d->sub_length = b;
    d->sub_have = 0;
  }
  size_t avail = in->length - in->pos;
  size_t want = (size_t)(d->sub_length - d->sub_have);
  size_t take = avail < want ? avail : want;
  if (take) memcpy(target + d->sub_have, in->data + in->pos, take);
  in->pos += take;
  d->sub_have += (int)take;
  // A zero length byte completes at once, since sub_have is 0 as well. A block cut off by final
  // input also counts as complete; if none of its bytes arrived, the result 0 reads as a
  // terminator.
  if (d->sub_have == d->sub_length || in->final) {
    d->sub_length = -1;
    return d->sub_have;
  }
  return -1;
}

// ---- LZW ------------------------------------------------------------------

static void lzw_reset(GifDecoder* d) {
  // Codes below clear_code stand for themselves. With a minimum code size of 8, clear_code is 256,
  // entries start at 258, codes are 9 bits wide and widen when next_free reaches 512.
  for (int i = 0; i < GIF_LZW_CODES; i++) {
    d->prefix[i] = 0;
    d->suffix[i] = (uint16_t)(i < d->clear_code ? i : 0);
  }
  d->code_size = d->min_code_size + 1;
  d->code_limit = 2 * d->clear_code;
  d->next_free = d->clear_code + 2;
  d->stack_top = 0;
}

// The next code, least significant bit first across sub-blocks: the last two
// buffered bytes move to the carry area so that a code may straddle blocks.
static int read_code(GifInput* in, GifDecoder* d) {
  // A loop, because a sub-block may hold a single byte, too little to complete a 12-bit code.
  while (d->bit_pos + d->code_size > d->buffer_length * 8) {
    if (d->end_of_data) return LZW_END;
    // Fewer than code_size bits are left, at most 11, so two carried bytes hold them. Example: 256
    // valid bytes, bit_pos 2044 and 9-bit codes need bit 2053 of 2048; bit_pos drops by 254 * 8 to
    // 12, and the 4 unread bits sit at the top of the second carry byte. The flag stays set while
    // the sub-block arrives in pieces behind the carry.
    if (!d->refill_pending) {
      d->code_buffer[0] = d->code_buffer[d->buffer_length - 2];
      d->code_buffer[1] = d->code_buffer[d->buffer_length - 1];
      d->bit_pos -= (d->buffer_length - 2) * 8;
      d->buffer_length = 2;
      d->refill_pending = true;
    }
    int n = read_sub_block(in, d, d->code_buffer + 2);
    if (n < 0) return LZW_MORE;
    d->refill_pending = false;
    if (n == 0) {
      d->end_of_data = true;
      return LZW_END;
    }
    d->buffer_length = 2 + n;
  }
  const uint8_t* p = d->code_buffer + (d->bit_pos >> 3);
  // Three bytes are enough: an offset of up to 7 bits plus a 12-bit code spans 19 bits. The slack
  // at the end of code_buffer keeps p[2] inside the array when the code ends in the last valid
  // byte.
  uint32_t v = p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
  int code = (int)((v >> (d->bit_pos & 7)) & ((1u << d->code_size) - 1));
  d->bit_pos += d->code_size;
  return code;
}

// Values are pushed last pixel first, because the prefix chain runs from the end of a string to
// its start; popping restores the order.
static void push(GifDecoder* d, int value) { d->stack[d->stack_top++] = (uint16_t)value; }

// One pixel value (a code below 4096), LZW_MORE or LZW_END.
static int lzw_next(GifInput* in, GifDecoder* d) {
  // A string is handed out completely before another code is read, so LZW_MORE can only occur
  // between strings and the stack survives the pause.
  if (d->stack_top > 0) return d->stack[--d->stack_top];
  for (;;) {
    int code = read_code(in, d);
    if (code < 0) return code;
    if (code == d->clear_code) {
      lzw_reset(d);
      d->after_clear = true;
      continue;
    }
    if (code == d->end_code) {
      // The rest of the image data is never read: the decoder is done.
      d->end_of_data = true;
      return LZW_END;
    }
    // The first code after a clear has no predecessor, so it defines no table entry and only seeds
    // old_code and first_char.
    if (d->after_clear) {
      d->after_clear = false;
      d->old_code = d->first_char = code;
      return code;
    }
    int incoming = code;
    // The new string is the previous one plus its own first value. Example: after a clear, code 1
    // is followed by 258 while next_free is 258. A 1 is pushed here, old_code 1 is expanded on top
    // of it, and 258 becomes prefix 1, suffix 1; the output is 1, 1.
    if (code >= d->next_free) {  // KwKwK: the string being defined right now
      push(d, d->first_char);
      code = d->old_code;
    }
    while (code >= d->clear_code) {
      // A self-referring chain or one longer than the stack is corrupt data:
      // let it show as garbage.
      if (d->prefix[code] == code || d->stack_top >= GIF_STACK_SIZE - 2) return code;
      push(d, d->suffix[code]);
      code = d->prefix[code];
    }
    // The walk ends at a root value, which is the first pixel of the string. It also completes the
    // entry below: the previous string extended by this pixel.
    d->first_char = code;
    push(d, code);
    // With 4096 entries the table is full: nothing is added, and codes stay 12 bits wide until a
    // clear code arrives.
    if (d->next_free < GIF_LZW_CODES) {
      d->prefix[d->next_free] = (uint16_t)d->old_code;
      d->suffix[d->next_free] = (uint16_t)d->first_char;
      d->next_free++;
      // The width grows as soon as the next free entry no longer fits the current one. After entry
      // 511 is stored, next_free is 512, so the following code is read with 10 bits.
      if (d->next_free >= d->code_limit && d->code_limit < GIF_LZW_CODES) {
        d->code_limit *= 2;
        d->code_size++;
      }
    }
    // The code as read, not the root value that the walk left in code.
    d->old_code = incoming;
    return d->stack[--d->stack_top];
  }
}

// ---- Rows -----------------------------------------------------------------

static uint8_t* row_at(const GifDecoder* d, uint8_t* buffer, int row) {
  // Picture row 0 is last in memory: with a height of 10 it starts at 9 * row_length, and row 9
  // starts at 0.
  return buffer + (size_t)(d->height - 1 - row) * d->row_length;
}

// Where decoded values go: indices of interlaced dithered pictures wait in
// index_bits; everything else is written into bits.
static uint8_t* pixel_buffer(const GifDecoder* d) { return d->index_bits ? d->index_bits : d->bits; }

// Floyd-Steinberg into the colour cube, the first count pixels of a row.
static void dither_row(GifDecoder* d, const uint8_t* src, uint8_t* dst, int count) {
  // The error for pixel x is kept at index x + 1, which leaves index 0 for what pixel 0 passes
  // down to its left. src and dst may be the same row, since src[x] is read before dst[x] is
  // written.
  int stride = d->width + 2;
  int32_t* below[3] = {d->errors, d->errors + stride, d->errors + 2 * stride};
  int right[3] = {0, 0, 0}, carry[3] = {0, 0, 0};
  for (int x = 0; x < count; x++) {
    int index = src[x];
    if (index == d->transparent) {
      dst[x] = CUBE_TRANSPARENT;
      // Transparent pixels neither take nor pass on error, so nothing bleeds across them from one
      // opaque area to another.
      for (int c = 0; c < 3; c++) {
        right[c] = 0;
        below[c][x + 1] = 0;
        carry[c] = 0;
      }
      continue;
    }
    int level[3];
    for (int c = 0; c < 3; c++) {
      int value = d->table[index * 3 + c] + below[c][x + 1] + right[c];
      // Rounds to the nearest of six levels spaced 51 apart. The clamps are needed because
      // accumulated error can push value outside 0..255.
      int l = (value + 25) / 51;
      if (l < 0) l = 0;
      if (l > 5) l = 5;
      int error = value - l * 51;
      // Value 118 becomes level 2 (102) with error 16: 3 goes below left, 5 below, 1 below right
      // and 7 to the right. The below-right share waits in carry, because its slot still holds the
      // error that the next pixel has to read from the row above.
      below[c][x] += error * 3 / 16;
      below[c][x + 1] = error * 5 / 16 + carry[c];
      carry[c] = error / 16;
      right[c] = error - error * 9 / 16;
      level[c] = l;
    }
    dst[x] = (uint8_t)(level[0] * 36 + level[1] * 6 + level[2]);
  }
}

// Dithers the rows that became ready since the last run, through last.
static void dither_through(GifDecoder* d, int last) {
  // No error rows means no dithering: store_pixel has already written final values.
  if (!d->errors) return;
  if (last > d->height - 1) last = d->height - 1;
  // Rows must be taken in order without gaps, as errors holds only what the previous row passed
  // down.
  for (int r = d->dithered_to + 1; r <= last; r++)
    dither_row(d, row_at(d, pixel_buffer(d), r), row_at(d, d->bits, r), d->width);
  if (last > d->dithered_to) d->dithered_to = last;
}

// Each interlace pass changes rows that were dithered before, so the run restarts at row 0 without
// old errors.
static void start_dither_run(GifDecoder* d) {
  memset(d->errors, 0, sizeof(int32_t) * 3 * (size_t)(d->width + 2));
  d->dithered_to = -1;
}

static void store_pixel(GifDecoder* d, int value) {
  // table_size is at most 256, so the clamped value fits a byte and indexes table within bounds,
  // even for codes up to 4095.
  if (value >= d->table_size) value = d->table_size - 1;
  if (d->row < d->height) {
    uint8_t* p = row_at(d, pixel_buffer(d), d->row) + d->col;
    // With dithering the raw index is stored even in cube mode, because dither_row needs it later
    // to look up the colour and to recognise transparency.
    if (!d->cube || d->dither)
      *p = (uint8_t)value;
    else if (value == d->transparent)
      *p = CUBE_TRANSPARENT;
    else
      *p = (uint8_t)cube_index(d->table[value * 3], d->table[value * 3 + 1], d->table[value * 3 + 2]);
  }
  if (++d->col < d->width) return;

  // A row is complete.
  d->col = 0;
  // Counts rows in order of arrival; gif_run stops reading codes when it reaches the height.
  d->rows_decoded++;
  if (!d->interlaced) {
    d->rows_ready = d->row++;
    return;
  }
  if (d->row < d->height) {
    // The gap down to the next row of this pass is filled with copies, so an early pass shows a
    // coarse but complete picture. In the first pass row 0 is copied to rows 1 to 7, and
    // rows_ready becomes 7.
    if (d->options.progressive) {
      int last = d->row + d->replication;
      if (last > d->height - 1) last = d->height - 1;
      uint8_t* buffer = pixel_buffer(d);
      for (int r = d->row + 1; r <= last; r++)
        memcpy(row_at(d, buffer, r), row_at(d, buffer, d->row), d->row_length);
      d->rows_ready = last;
    } else {
      d->rows_ready = d->row;
    }
  }
  d->row += d->row_step;
  // A loop, because low pictures have empty passes. With a height of 3, row 0 is followed by row
  // 8, pass 1 would start at row 4, and only pass 2 finds a row to fill, row 2.
  while (d->row >= d->height && d->pass < 4) {
    // The pass is over: show it whole, then refine from the top again.
    if (d->errors) {
      // After the last pass the indices are final, so this run covers the whole picture and no
      // further one is started.
      if (d->pass == 3) {
        dither_through(d, d->height - 1);
      } else {
        dither_through(d, d->rows_ready);
        start_dither_run(d);
      }
    }
    d->pass++;
    d->first_pass = 0;
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    if (d->pass < 4) {
      d->row = kStart[d->pass];
      d->row_step = kStep[d->pass];
      // Rows above the gap are already in place from earlier passes, so only half a step is
      // filled: 3, 1 and 0 copies for steps 8, 4 and 2.
      d->replication = d->row_step / 2 - 1;
    }
  }
}

// The image data is over (complete, end code, or final input exhausted).
static void finish_pixels(GifDecoder* d) {
  if (d->errors) {
    if (d->interlaced) {
      // index_bits was filled with a valid index, so rows that never arrived can be dithered like
      // decoded ones. Does nothing if the last pass was completed.
      dither_through(d, d->height - 1);
    } else {
      // Only decoded values may be dithered in place: the rest is already fill.
      dither_through(d, d->rows_decoded - 1);
      if (d->col > 0 && d->row < d->height) {
        uint8_t* p = row_at(d, d->bits, d->row);
        dither_row(d, p, p, d->col);
        memset(p + d->col, d->transparent >= 0 ? CUBE_TRANSPARENT : 0, (size_t)(d->width - d->col));
      }
    }
  }
  // One past the last row, which marks the picture as complete even when data was missing.
  d->rows_ready = d->height;
}

// ---- Work buffers ---------------------------------------------------------

static void free_work(GifDecoder* d) {
  // The pointers are cleared so that repeated calls do nothing, and pixel_buffer falls back to
  // bits once index_bits is gone.
  free(d->prefix);
  free(d->suffix);
  free(d->stack);
  free(d->errors);
  free(d->index_bits);
  d->prefix = d->suffix = d->stack = nullptr;
  d->errors = nullptr;
  d->index_bits = nullptr;
}

// Leaves bits and the palette handle alone; gif_release disposes of them later.
static int fail(GifDecoder* d, bool low_memory) {
  if (low_memory) report_message(d->options.window, MSG_IMAGE_NO_MEMORY, nullptr, nullptr);
  free_work(d);
  d->state = GIF_FAILED;
  return GIF_FAILED;
}

// Table in force, palette and bitmap (state 9).
static int setup_image(GifDecoder* d) {
  // A local table takes precedence over the global one. Entries beyond its size stay black.
  memset(d->table, 0, sizeof d->table);
  if (d->local_size) {
    memcpy(d->table, d->local_table, (size_t)d->local_size * 3);
    d->table_size = d->local_size;
  } else if (d->global_size) {
    memcpy(d->table, d->global_table, (size_t)d->global_size * 3);
    d->table_size = d->global_size;
  } else {
    d->table_size = 256;  // no table: every index is black
  }
  for (int i = 0; i < 256; i++) {
    d->palette_out[i * 4 + 0] = d->table[i * 3 + 2];
    d->palette_out[i * 4 + 1] = d->table[i * 3 + 1];
    d->palette_out[i * 4 + 2] = d->table[i * 3 + 0];
    d->palette_out[i * 4 + 3] = 0;
  }
  const ImagePlatform* platform = d->options.platform;
  if (platform && platform->palette_create && !d->palette_handle)
    d->palette_handle = platform->palette_create(d->palette_out, 256);

  d->cube = d->options.display == DISPLAY_PALETTE;
  d->dither = d->options.dither;
  // Two fill values, because index_bits holds colour indices while bits holds cube values in cube
  // mode. They are what remains visible where pixel data is missing.
  int index_fill = d->transparent >= 0 ? d->transparent : 0;
  int fill = index_fill;
  if (d->cube) fill = d->transparent >= 0 ? CUBE_TRANSPARENT : 0;
  d->bits = image_alloc_bits(d->options.window, (uint32_t)d->width, (uint32_t)d->height, 8, fill,
                             &d->row_length);
  if (!d->bits) return fail(d, false);  // reported by image_alloc_bits
  // Later passes dither the same rows again and need the original indices, which dithering in
  // place would have overwritten. row_at uses the row_length obtained for bits on this buffer too,
  // so both must keep the same width and depth.
  if (d->interlaced && d->cube && d->dither) {
    d->index_bits = image_alloc_bits(d->options.window, (uint32_t)d->width, (uint32_t)d->height, 8,
                                     index_fill, nullptr);
    if (!d->index_bits) return fail(d, false);
  }
  return GIF_LZW_START;
}

// LZW tables, row state and error rows (state 10, after the minimum code size).
static int start_lzw(GifDecoder* d, int min_code_size) {
  // Eleven is the limit because codes start one bit wider, and 12 bits is all that the 4096-entry
  // tables can index.
  if (min_code_size < 1 || min_code_size > 11) return fail(d, false);
  d->prefix = (uint16_t*)malloc(sizeof(uint16_t) * GIF_LZW_CODES);
  d->suffix = (uint16_t*)malloc(sizeof(uint16_t) * GIF_LZW_CODES);
  d->stack = (uint16_t*)malloc(sizeof(uint16_t) * GIF_STACK_SIZE);
  if (!d->prefix || !d->suffix || !d->stack) return fail(d, true);
  d->min_code_size = min_code_size;
  d->clear_code = 1 << min_code_size;
  d->end_code = d->clear_code + 1;
  lzw_reset(d);
  d->after_clear = true;  // the first code read starts a string table
  d->old_code = d->first_char = 0;
  d->end_of_data = false;
  d->refill_pending = false;
  // The two carry bytes count as already consumed, so the first read_code fetches a sub-block and
  // starts at its first byte, bit 16.
  d->buffer_length = 2;
  d->bit_pos = 16;
  d->sub_length = -1;

  d->row = d->col = d->pass = 0;
  d->row_step = 1;
  d->replication = 0;
  if (d->interlaced) {
    d->row_step = 8;
    d->replication = 7;
  }
  d->rows_decoded = 0;
  d->rows_ready = -1;
  d->first_pass = 1;
  if (d->cube && d->dither) {
    d->errors = (int32_t*)calloc(3 * (size_t)(d->width + 2), sizeof(int32_t));
    if (!d->errors) return fail(d, true);
    d->dithered_to = -1;
  }
  return GIF_PIXELS;
}

// ---- State machine ----------------------------------------------------------

void gif_init(GifDecoder* d, const GifOptions* options) {
  // Zero is a real value for the fields set to -1 below: colour index 0, row 0 and the length of a
  // terminator.
  memset(d, 0, sizeof *d);
  d->options = *options;
  d->state = GIF_START;
  d->transparent = -1;
  d->sub_length = -1;
  d->rows_ready = -1;
  d->first_pass = 1;
}

// Returning d->state means waiting for more input in the same state. With final input no state
// waits, so the result is then GIF_DONE or GIF_FAILED.
int gif_run(GifInput* in, GifDecoder* d) {
  for (;;) {
    switch (d->state) {
      case GIF_START:
        d->images = 0;
        d->transparent = -1;
        d->state = GIF_HEADER;
        break;

      case GIF_HEADER:
        if (!read_exact(in, d, d->assembly, 6)) return d->state;
        if (memcmp(d->assembly, "GIF", 3) != 0 ||
            (memcmp(d->assembly + 3, "87a", 3) != 0 && memcmp(d->assembly + 3, "89a", 3) != 0))
          return fail(d, false);
        d->state = GIF_SCREEN;
        break;

      case GIF_SCREEN: {
        if (!read_exact(in, d, d->assembly, 7)) return d->state;
        int flags = d->assembly[4];
        if (flags & 0x80) {
          // Gives 2 to 256 entries; flags 0x87 means 256, which fills the 768 bytes of
          // global_table exactly.
          d->global_size = 2 << (flags & 7);
          d->state = GIF_GLOBAL_TABLE;
        } else {
          d->state = GIF_BLOCK;
        }
        break;
      }

      case GIF_GLOBAL_TABLE:
        if (!read_exact(in, d, d->global_table, d->global_size * 3)) return d->state;
        d->state = GIF_BLOCK;
        break;

      case GIF_BLOCK: {
        int b = read_byte(in);
        if (b < 0) return in->final ? fail(d, false) : d->state;
        if (b == ';') {
          if (!d->images) return fail(d, false);
          d->state = GIF_DONE;
        } else if (b == '!') {
          d->state = GIF_EXT_LABEL;
        } else if (b == ',') {
          d->images++;
          d->state = GIF_DESCRIPTOR;
        }
        break;  // other bytes are skipped
      }

      case GIF_EXT_LABEL: {
        int b = read_byte(in);
        if (b < 0) return in->final ? fail(d, false) : d->state;
        d->ext_label = b;
        d->ext_phase = 0;
        d->state = GIF_EXTENSION;
        break;
      }

      case GIF_EXTENSION: {
        int n = read_sub_block(in, d, d->ext_block);
        if (n < 0) return d->state;
        // The terminator leads back to the block loop. Sub-blocks of other extensions are read and
        // dropped one by one.
        if (n == 0) {
          d->state = GIF_BLOCK;
          break;
        }
        // A Graphic Control Extension too short to hold the index is ignored.
        if (d->ext_phase == 0 && d->ext_label == 0xF9 && n >= 4 && (d->ext_block[0] & 1))
          d->transparent = d->ext_block[3];
        d->ext_phase = 1;
        break;
      }

      case GIF_DESCRIPTOR: {
        if (!read_exact(in, d, d->assembly, 9)) return d->state;
        const uint8_t* a = d->assembly;
        // Sizes are little-endian: bytes 0x40 0x01 give 320. The bitmap takes its size from the
        // image descriptor, not from the logical screen.
        d->width = a[4] | a[5] << 8;
        d->height = a[6] | a[7] << 8;
        d->interlaced = (a[8] & 0x40) != 0;
        if (d->width == 0 || d->height == 0) return fail(d, false);
        if (a[8] & 0x80) {
          d->local_size = 1 << ((a[8] & 7) + 1);
          d->state = GIF_LOCAL_TABLE;
        } else {
          d->state = GIF_SETUP;
        }
        break;
      }

      case GIF_LOCAL_TABLE:
        if (!read_exact(in, d, d->local_table, d->local_size * 3)) return d->state;
        d->state = GIF_SETUP;
        break;

      case GIF_SETUP:
        if (setup_image(d) < 0) return GIF_FAILED;
        d->state = GIF_LZW_START;
        break;

      case GIF_LZW_START: {
        int b = read_byte(in);
        if (b < 0) {
          // Reached with final input only after setup_image, so a bitmap exists and can still be
          // delivered.
          if (!in->final) return d->state;
          // No image data at all: the picture stays as filled.
          finish_pixels(d);
          d->state = GIF_IMAGE_END;
          break;
        }
        if (start_lzw(d, b) < 0) return GIF_FAILED;
        d->state = GIF_PIXELS;
        break;
      }

      case GIF_PIXELS:
        while (d->rows_decoded < d->height) {
          int p = lzw_next(in, d);
          if (p == LZW_MORE) {
            // Dithering catches up before control returns, so that every row through rows_ready
            // holds displayable values when the caller draws it.
            dither_through(d, d->rows_ready);
            return d->state;
          }
          // Leaves the while loop, not the switch, so truncated data ends in finish_pixels as
          // well.
          if (p == LZW_END) break;
          store_pixel(d, p);
        }
        finish_pixels(d);
        d->state = GIF_IMAGE_END;
        break;

      case GIF_IMAGE_END:
        in->pos = in->length;  // the rest of the file is not used
        free_work(d);
        d->state = GIF_DONE;
        break;

      case GIF_DONE:
        // Input after the picture is swallowed, which lets a stream keep delivering the rest of
        // the file.
        in->pos = in->length;
        return GIF_DONE;

      default:
        // Failure is permanent: every later call ends here. gif_cancel relies on this to release
        // the work buffers.
        free_work(d);
        d->state = GIF_FAILED;
        return GIF_FAILED;
    }
  }
}

void gif_release(GifDecoder* d) {
  // Usable in any state after gif_init, since pointers that were never set or were handed over are
  // null.
  free_work(d);
  free(d->bits);
  d->bits = nullptr;
  if (d->palette_handle && d->options.platform && d->options.platform->palette_delete)
    d->options.platform->palette_delete(d->palette_handle);
  d->palette_handle = nullptr;
}

uint8_t* gif_decode_buffer(const GifOptions* options, const uint8_t* data, size_t length,
                           int32_t* width, int32_t* height, int32_t* transparent,
                           uint8_t* palette_out) {
  GifDecoder* d = (GifDecoder*)malloc(sizeof(GifDecoder));
  if (!d) {
    report_message(options->window, MSG_IMAGE_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  gif_init(d, options);
  GifInput in = {data, length, 0, true};
  uint8_t* bits = nullptr;
  // The input is final, so truncated pixel data still yields a picture. On failure the output
  // parameters are left untouched.
  if (gif_run(&in, d) == GIF_DONE && d->bits) {
    bits = d->bits;
    // Taking bits out keeps gif_release from freeing them. A palette handle is not taken and gets
    // deleted there; the caller receives the colours through palette_out.
    d->bits = nullptr;
    if (width) *width = d->width;
    if (height) *height = d->height;
    if (transparent) *transparent = d->transparent;
    if (palette_out) memcpy(palette_out, d->palette_out, sizeof d->palette_out);
  }
  gif_release(d);
  free(d);
  return bits;
}

// ---- The "GIF" stream -------------------------------------------------------

struct GifStream {
  // Must stay the first member: the stream methods cast Stream* to GifStream* and back.
  Stream base;
  ImageTarget target;
  bool published;  // the picture (bits, palette) belongs to the target
  bool shown;      // rows were handed over for drawing
  GifDecoder decoder;
};

// From these states on, bits, palette and LZW setup are settled, so there is a picture to publish.
// Failed decoders give false.
static bool gif_reached_pixels(const GifDecoder* d) {
  return d->state == GIF_PIXELS || d->state == GIF_IMAGE_END || d->state == GIF_DONE;
}

// The picture passes to the target once: from then on the decoder only
// writes rows into bits, and the stream must not free them.
static void gif_publish(GifStream* s) {
  GifDecoder* d = &s->decoder;
  s->target.publish(s->target.context, d->bits, d->width, d->height, d->palette_handle,
                    d->transparent, 0);
  s->published = true;
  // Nulled so that gif_release does not delete a handle the target now holds. bits stays set,
  // because decoding continues into it.
  d->palette_handle = nullptr;
}

static void gif_progress(GifStream* s) {
  GifDecoder* d = &s->decoder;
  if (!gif_reached_pixels(d)) return;
  if (!s->published) gif_publish(s);
  // Waits for two rows, as rows_ready is a row number. A one-row picture passes when finish_pixels
  // sets rows_ready to its height, 1.
  if (d->rows_ready >= 1 && s->target.progress) {
    ImageProgress p = {d->pass, d->rows_ready, d->first_pass};
    s->target.progress(s->target.context, &p);
    s->shown = true;
  }
}

static void gif_stream_free(GifStream* s) {
  // Only a published bitmap belongs to the target; one left over from a failed or cancelled decode
  // is freed by gif_release.
  if (s->published) s->decoder.bits = nullptr;
  gif_release(&s->decoder);
  free(s);
}

static int gif_write_block(Stream* stream, const char* bytes, size_t length) {
  GifStream* s = (GifStream*)stream;
  GifInput in = {(const uint8_t*)bytes, length, 0, false};
  int state = gif_run(&in, &s->decoder);
  // The stream is not freed on failure; that is left to gif_finish or gif_cancel.
  if (state == GIF_FAILED) return 0;
  if (s->decoder.options.progressive) gif_progress(s);
  return 1;
}

static int gif_write_char(Stream* stream, int ch) {
  char c = (char)ch;
  return gif_write_block(stream, &c, 1);
}

// GIF data contains zero bytes, which a C string cannot carry; nothing is decoded and the result
// is 0, as for a failed block.
static int gif_write_string(Stream*, const char*) { return 0; }

static void gif_finish(Stream* stream) {
  GifStream* s = (GifStream*)stream;
  GifDecoder* d = &s->decoder;
  // An empty final input settles a decoder that is still waiting: missing pixels keep the fill,
  // while a file cut before its image data fails.
  if (d->state != GIF_DONE) {
    GifInput in = {nullptr, 0, 0, true};
    gif_run(&in, d);
  }
  if (!gif_reached_pixels(d)) {
    s->target.publish(s->target.context, nullptr, 0, IMAGE_FAILED, nullptr, -1, 0);
  } else if (d->options.progressive) {
    // Publishes first if no block has done so, then reports the complete picture.
    gif_progress(s);
  } else {
    gif_publish(s);
  }
  gif_stream_free(s);
}

static void gif_cancel(Stream* stream, int code) {
  GifStream* s = (GifStream*)stream;
  GifDecoder* d = &s->decoder;
  // Forces gif_run into its failure branch. This must come after nothing that needs the decoder's
  // old state: the choice below depends on shown, not on state.
  d->state = GIF_FAILED;
  GifInput in = {nullptr, 0, 0, true};
  gif_run(&in, d);  // frees the work buffers
  // Once rows are on display, an abort is reported through partial; in the other cases the target
  // gets a null picture with a status.
  if (d->options.progressive && code == STREAM_CANCEL_ABORTED && s->shown) {
    if (s->target.partial) s->target.partial(s->target.context);
  } else {
    int status = code == STREAM_CANCEL_ABORTED ? IMAGE_NOT_LOADED : IMAGE_FAILED;
    s->target.publish(s->target.context, nullptr, 0, status, nullptr, -1, 0);
  }
  gif_stream_free(s);
}

// The entries are positional and must follow the member order of StreamClass.
const StreamClass g_gif_stream_class = {
    "GIF",
    "Receiving inline GIF image: %s",
    "Receiving inline GIF image (%s): %s",
    nullptr,
    gif_finish,
    gif_cancel,
    gif_write_char,
    gif_write_string,
    gif_write_block,
};

Stream* gif_stream_new(const GifOptions* options, const ImageTarget* target) {
  GifStream* s = (GifStream*)malloc(sizeof(GifStream));
  if (!s) {
    report_message(options->window, MSG_IMAGE_NO_MEMORY, nullptr, nullptr);
    target->publish(target->context, nullptr, 0, IMAGE_NOT_LOADED, nullptr, -1, 0);
    return nullptr;
  }
  // The memory is not cleared, so each member is set here or by gif_init before use.
  s->base.cls = &g_gif_stream_class;
  s->target = *target;
  s->published = false;
  s->shown = false;
  gif_init(&s->decoder, options);
  GifInput in = {nullptr, 0, 0, false};
  // Without input the decoder can only step from GIF_START to GIF_HEADER, where it waits for the
  // first block.
  if (gif_run(&in, &s->decoder) != GIF_HEADER) {
    target->publish(target->context, nullptr, 0, IMAGE_NOT_LOADED, nullptr, -1, 0);
    gif_stream_free(s);
    return nullptr;
  }
  return &s->base;
}
