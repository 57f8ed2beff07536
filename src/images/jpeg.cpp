/*
 * Turns JPEG data into a bottom-up bitmap by running libjpeg as a state machine that stops where
 * the input runs dry and resumes with the next block. jpeg_run supplies the input and calls
 * jpeg_step, which moves the decoder from state to state and catches libjpeg's errors through
 * setjmp. The stream at the end wraps such a decoder, reports rows as they come when progressive
 * display is on, and tells its target the outcome when it finishes or is cancelled. The bitmap
 * belongs to the decoder until bits_owned is cleared, which has to happen before the decoder is
 * freed if someone else is to keep it.
 */
#include "images/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "core/messages.h"
#include "pipeline/stream.h"

// libjpeg reports errors by calling error_exit, which must not return: ours
// longjmps back into jpeg_step. Everything between that setjmp and libjpeg
// is plain C-style code with no destructors to skip.

enum {
  JPEG_MAX_MEMORY = 48 << 20,  // libjpeg's own buffers (progressive coefficients)
  // Each scan can cost a whole output pass, so the work grows with the number of scans and not
  // only with the file's size.
  JPEG_MAX_SCANS = 256,        // more is a file built to keep us busy
};

// pub must stay the first member: libjpeg holds a pointer to it, and the callbacks cast that
// pointer back to the whole struct.
struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // the last message, for debugging
};

// pub comes first here too, for the same cast from cinfo->src.
struct JpegSource {
  jpeg_source_mgr pub;
  JpegDecoder* decoder;
  size_t pending_skip;  // bytes still to skip from data not yet received
  bool faked_end;       // an end-of-image marker stood in for missing data
  JOCTET buffer[JPEG_SOURCE_BUFFER];
};

struct JpegLib {
  jpeg_decompress_struct cinfo;
  JpegErrorManager error;
  JpegSource source;
  JSAMPARRAY lines;
  // Set while cinfo has to be destroyed; release_lib relies on it.
  bool created;
  bool last_output_pass;  // the input was complete when this output pass began
};

static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// ---- Error manager ------------------------------------------------------------

static void on_error(j_common_ptr cinfo) {
  JpegErrorManager* e = (JpegErrorManager*)cinfo->err;
  (*cinfo->err->format_message)(cinfo, e->message);
  // The jump target is valid only while jpeg_step is running, so libjpeg calls that can fail on
  // the data belong inside it.
  longjmp(e->jump, 1);
}

// libjpeg's messages are never printed nor shown: warnings are counted only.
static void quiet(j_common_ptr cinfo) {
  JpegErrorManager* e = (JpegErrorManager*)cinfo->err;
  (*cinfo->err->format_message)(cinfo, e->message);
}

// ---- Sources --------------------------------------------------------------------

static void source_init(j_decompress_ptr) {}
static void source_term(j_decompress_ptr) {}

// Suspends a stream that may still get data; otherwise ends the file, so
// that a truncated file gives what was decoded.
static boolean source_fill(j_decompress_ptr cinfo) {
  JpegSource* s = (JpegSource*)cinfo->src;
  // FALSE makes libjpeg suspend: it goes back to the last point it can resume from and leaves the
  // bytes after it unread. source_append therefore has to keep those bytes.
  if (!s->decoder->whole_buffer && !s->decoder->final) return FALSE;
  s->pub.next_input_byte = kEndOfImage;
  s->pub.bytes_in_buffer = 2;
  s->faked_end = true;
  return TRUE;
}

// A skip may reach beyond the data at hand. With 100 bytes held and 300 to skip, the buffer is
// emptied and the other 200 wait in pending_skip for the next block. Over a whole buffer no block
// follows, and the next fill supplies the end marker.
static void source_skip(j_decompress_ptr cinfo, long count) {
  JpegSource* s = (JpegSource*)cinfo->src;
  // A negative count would turn into a huge number in the casts below.
  if (count <= 0) return;
  if ((size_t)count <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= (size_t)count;
  } else {
    s->pending_skip += (size_t)count - s->pub.bytes_in_buffer;
    s->pub.next_input_byte += s->pub.bytes_in_buffer;
    s->pub.bytes_in_buffer = 0;
  }
}

// Moves what libjpeg left to the front and appends as much of block as fits,
// serving a pending skip first. Returns the bytes of block used.
static size_t source_append(JpegSource* s, const uint8_t* block, size_t length) {
  size_t used = 0;
  // The bytes to drop are the first of the new block, so they go before anything is copied. With
  // 200 pending and a block of 1000, 200 are dropped and 800 remain to be stored.
  if (s->pending_skip) {
    used = s->pending_skip < length ? s->pending_skip : length;
    s->pending_skip -= used;
  }
  size_t kept = s->pub.bytes_in_buffer;
  // The two ranges can overlap, hence memmove.
  if (kept && s->pub.next_input_byte != s->buffer) memmove(s->buffer, s->pub.next_input_byte, kept);
  s->pub.next_input_byte = s->buffer;
  // The buffer holds 6144 bytes. With 144 kept there is room for 6000, so a block of 8000 is taken
  // only in part and jpeg_run offers the rest again.
  size_t room = sizeof s->buffer - kept, n = length - used < room ? length - used : room;
  if (n) memcpy(s->buffer + kept, block + used, n);
  s->pub.bytes_in_buffer = kept + n;
  return used + n;
}

// ---- Decoding ---------------------------------------------------------------------

static void release_lib(JpegDecoder* d) {
  // The flag lets this be called before libjpeg was set up, or more than once.
  if (d->lib->created) jpeg_destroy_decompress(&d->lib->cinfo);
  d->lib->created = false;
}

// Must run after the header is read, which makes the file's colour space known, and before
// jpeg_start_decompress, which acts on these settings.
static void set_output(JpegDecoder* d) {
  jpeg_decompress_struct* c = &d->lib->cinfo;
  bool grey = c->jpeg_color_space == JCS_GRAYSCALE;
  c->dct_method = JDCT_IFAST;
  c->out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  if (d->options.display == DISPLAY_DIRECT) {
    c->quantize_colors = FALSE;
    return;
  }
  c->quantize_colors = TRUE;
  // Two-pass quantizing would need to see the whole picture before giving its first row.
  c->two_pass_quantize = FALSE;
  c->dither_mode = JDITHER_FS;
  if (d->options.display == DISPLAY_PALETTE) {
    // libjpeg's 216-colour map is our cube: index 36r + 6g + b, levels 0, 51, ...
    c->desired_number_of_colors = grey ? 6 : 216;
  } else if (grey) {
    // Gives the levels 0 to 2, which store_rows turns into sixteen-colour indices.
    c->desired_number_of_colors = 3;
  } else {
    // libjpeg wants the map by component first and colour second, the reverse of
    // g_sixteen_colours. It comes from the image pool, so libjpeg frees it.
    JSAMPARRAY map = (*c->mem->alloc_sarray)((j_common_ptr)c, JPOOL_IMAGE, 16, 3);
    for (int i = 0; i < 16; i++)
      for (int k = 0; k < 3; k++) map[k][i] = g_sixteen_colours[i][k];
    c->colormap = map;
    c->actual_number_of_colors = 16;
  }
}

static void store_rows(JpegDecoder* d, int count) {
  jpeg_decompress_struct* c = &d->lib->cinfo;
  // Rows produced after the data ran out are guesses: leave them black.
  if (d->lib->source.faked_end && !d->progressive) {
    d->rows_read += count;
    return;
  }
  // A grey of level k has r = g = b = k in the cube, so its index is 36k + 6k + k = 43k; level 5
  // gives 215.
  static const uint8_t kGreyCube[6] = {0, 43, 86, 129, 172, 215};
  static const uint8_t kGreySixteen[3] = {0, 7, 15};
  for (int i = 0; i < count && d->rows_read + i < d->height; i++) {
    const JSAMPLE* src = d->lib->lines[i];
    // The first row goes to the end of the bitmap: at height 100, row 0 is stored at position 99
    // and row 99 at position 0.
    uint8_t* dst = d->bits + (size_t)(d->height - 1 - (d->rows_read + i)) * d->row_length;
    int w = d->width;
    if (c->out_color_space == JCS_RGB && !c->quantize_colors) {
      for (int x = 0; x < w; x++) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    } else if (c->out_color_space == JCS_RGB) {
      memcpy(dst, src, (size_t)w);
    } else if (!c->quantize_colors) {
      for (int x = 0; x < w; x++) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
    } else if (d->options.display == DISPLAY_PALETTE) {
      // The clamp keeps an unexpected level inside the table.
      for (int x = 0; x < w; x++) dst[x] = kGreyCube[src[x] < 6 ? src[x] : 5];
    } else {
      for (int x = 0; x < w; x++) dst[x] = kGreySixteen[src[x] < 3 ? src[x] : 2];
    }
  }
  d->rows_read += count;
}

// Reads the scanlines of the current output pass; false when suspended.
static bool read_lines(JpegDecoder* d) {
  jpeg_decompress_struct* c = &d->lib->cinfo;
  while (c->output_scanline < c->output_height) {
    // lines has room for 8 rows, so no more may be asked for. libjpeg can return fewer, and 0
    // means that it waits for data; output_scanline remembers where to go on.
    JDIMENSION n = jpeg_read_scanlines(c, d->lib->lines, 8);
    if (n == 0) return false;
    store_rows(d, (int)n);
    d->pass = d->progressive ? c->output_scan_number : 1;
    // The index of the last row and not a count: after the first 8 rows it is 7.
    d->rows_ready = d->rows_read - 1;
  }
  return true;
}

// Buffered-image mode: one output pass per scan that has arrived; true when
// the last pass is done.
static bool progressive_loop(JpegDecoder* d) {
  // pass_state records the step that was suspended, so that the next call enters there and does
  // not repeat finished work.
  jpeg_decompress_struct* c = &d->lib->cinfo;
  for (;;) {
    if (d->pass_state == 0) {
      int r;
      do {
        // Takes in as much as has arrived, up to the end of a scan, so that the pass shows the
        // newest complete data.
        r = jpeg_consume_input(c);
      } while (r != JPEG_SUSPENDED && r != JPEG_REACHED_EOI && r != JPEG_SCAN_COMPLETED);
      if (c->input_scan_number > JPEG_MAX_SCANS) ERREXIT(c, JERR_BAD_PROGRESSION);
      // Noted before the pass starts. If the input completes during the pass, its rows may lack
      // the last data, and one more pass is needed.
      d->lib->last_output_pass = jpeg_input_complete(c);
      if (!jpeg_start_output(c, c->input_scan_number)) return false;
      d->rows_read = 0;
      d->pass_state = 1;
    }
    if (d->pass_state == 1) {
      if (!read_lines(d)) return false;
      d->pass_state = 2;
    }
    d->first_pass = 0;
    if (!jpeg_finish_output(c)) return false;
    d->pass_state = 0;
    if (d->lib->last_output_pass) return true;
  }
}

// Goes through the states until the picture is done, an error occurs or libjpeg suspends. On
// suspension the state is left as it is, so the next call repeats the same libjpeg function.
static int jpeg_step(JpegDecoder* d) {
  JpegLib* lib = d->lib;
  jpeg_decompress_struct* c = &lib->cinfo;
  // d, lib and c are not changed after setjmp, so they still hold their values after the jump.
  // Bits already handed on are not freed here, only forgotten.
  if (setjmp(lib->error.jump)) {
    release_lib(d);
    if (d->bits_owned) free(d->bits);
    d->bits = nullptr;
    d->state = JPEG_FAILED;
    return JPEG_FAILED;
  }
  for (;;) {
    switch (d->state) {
      case JPEG_READY:
        // err has to be set before the create call, which can itself report an error. That call
        // clears the rest of the struct, so the memory limit and the source are set after it.
        c->err = &lib->error.pub;
        jpeg_create_decompress(c);
        lib->created = true;
        c->mem->max_memory_to_use = JPEG_MAX_MEMORY;
        c->src = &lib->source.pub;
        d->state = JPEG_HEADER;
        break;

      case JPEG_HEADER: {
        if (jpeg_read_header(c, TRUE) == JPEG_SUSPENDED) return d->state;
        int bpp = d->options.display == DISPLAY_DIRECT ? 24 : 8;
        // Checked before jpeg_start_decompress and image_alloc_bits reserve memory according to
        // the size the header claims.
        if (!image_checked_size(d->options.window, image_row_length(c->image_width, bpp), c->image_height,
                                IMAGE_MAX_BYTES, MSG_IMAGE_NO_MEMORY))
          ERREXIT(c, JERR_IMAGE_TOO_BIG);
        set_output(d);
        if (jpeg_has_multiple_scans(c)) {
          // Buffered-image mode has to be chosen between reading the header and starting to
          // decompress.
          c->buffered_image = TRUE;
          d->progressive = true;
          d->pass_state = 0;
        }
        d->state = JPEG_STARTING;
        break;
      }

      case JPEG_STARTING:
        if (!jpeg_start_decompress(c)) return d->state;
        d->width = (int32_t)c->output_width;
        d->height = (int32_t)c->output_height;
        d->state = JPEG_ALLOCATING;
        break;

      case JPEG_ALLOCATING:
        d->bits = image_alloc_bits(d->options.window, (uint32_t)d->width, (uint32_t)d->height,
                                   d->options.display == DISPLAY_DIRECT ? 24 : 8, 0, &d->row_length);
        if (!d->bits) ERREXIT(c, JERR_OUT_OF_MEMORY);
        d->bits_owned = true;
        // output_components is 1 for quantized colours and 3 for RGB, so the rows fit either way.
        // They live in the image pool and go with cinfo.
        lib->lines = (*c->mem->alloc_sarray)((j_common_ptr)c, JPOOL_IMAGE,
                                             c->output_width * (JDIMENSION)c->output_components, 8);
        d->rows_read = 0;
        d->rows_ready = -1;
        d->pass = 0;
        d->first_pass = 1;
        d->state = JPEG_SCANLINES;
        break;

      case JPEG_SCANLINES:
        if (!(d->progressive ? progressive_loop(d) : read_lines(d))) return d->state;
        // One more than the last row's index, which marks the picture as complete.
        d->rows_ready = d->height;
        d->state = JPEG_FINISHING;
        break;

      case JPEG_FINISHING:
        // May suspend while looking for the end of the file. All rows are stored by then, so
        // jpeg_has_picture accepts this state too.
        if (!jpeg_finish_decompress(c)) return d->state;
        release_lib(d);
        d->state = JPEG_DONE;
        return JPEG_DONE;

      default:
        return d->state;
    }
  }
}

JpegDecoder* jpeg_decoder_new(const JpegOptions* options, bool whole_buffer) {
  JpegDecoder* d = (JpegDecoder*)calloc(1, sizeof(JpegDecoder));
  JpegLib* lib = d ? (JpegLib*)calloc(1, sizeof(JpegLib)) : nullptr;
  // Covers either allocation failing, since lib is null in both cases and free accepts a null d.
  if (!lib) {
    free(d);
    return nullptr;
  }
  d->options = *options;
  d->whole_buffer = whole_buffer;
  d->state = JPEG_NEW;
  d->rows_ready = -1;
  d->first_pass = 1;
  d->lib = lib;
  JpegSource* s = &lib->source;
  s->decoder = d;
  s->pub.init_source = source_init;
  s->pub.fill_input_buffer = source_fill;
  s->pub.skip_input_data = source_skip;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = source_term;
  s->pub.next_input_byte = s->buffer;
  return d;
}

int jpeg_run(const uint8_t* block, size_t length, JpegDecoder* d) {
  JpegLib* lib = d->lib;
  // The error manager must be in place before jpeg_step makes its first libjpeg call. An empty
  // first block stops here in JPEG_READY, which jpeg_stream_new relies on.
  if (d->state == JPEG_NEW) {
    jpeg_std_error(&lib->error.pub);
    lib->error.pub.error_exit = on_error;
    lib->error.pub.output_message = quiet;
    d->state = JPEG_READY;
    if (!length && !d->final) return d->state;
  }
  if (d->state == JPEG_DONE) return d->state;
  // Also the way to give up from outside: jpeg_cancel sets this state and calls in to have
  // everything released.
  if (d->state == JPEG_FAILED) {
    release_lib(d);
    if (d->bits_owned) free(d->bits);
    d->bits = nullptr;
    return d->state;
  }
  if (d->whole_buffer) {
    // Only the first call sets the input; doing it again would send libjpeg back to the start of
    // the data.
    if (!lib->created) {
      lib->source.pub.next_input_byte = block;
      lib->source.pub.bytes_in_buffer = length;
    }
    return jpeg_step(d);
  }
  // A block larger than the buffer goes in as libjpeg makes room.
  int state;
  // The body runs once even for an empty block, which lets the last call from jpeg_finish complete
  // the picture.
  do {
    size_t used = source_append(&lib->source, block, length);
    block += used;
    length -= used;
    state = jpeg_step(d);
    if (state == JPEG_DONE || state == JPEG_FAILED) return state;
    // The buffer is full, nothing was taken from the block and libjpeg freed no room, so without
    // this check the loop would never end.
    if (length && !used && lib->source.pub.bytes_in_buffer == sizeof lib->source.buffer) {
      // libjpeg needs more than the buffer holds at once.
      d->state = JPEG_FAILED;
      return jpeg_run(nullptr, 0, d);
    }
  } while (length);
  return state;
}

bool jpeg_cut_short(const JpegDecoder* d) { return d && d->lib && d->lib->source.faked_end; }

void jpeg_decoder_free(JpegDecoder* d) {
  if (!d) return;
  release_lib(d);
  if (d->bits_owned) free(d->bits);
  free(d->lib);
  free(d);
}

uint8_t* jpeg_decode_buffer(const uint8_t* data, size_t length, int32_t* width, int32_t* height,
                            DisplayKind mode) {
  JpegOptions o = {nullptr, mode, false};
  JpegDecoder* d = jpeg_decoder_new(&o, true);
  if (!d) return nullptr;
  d->final = true;
  uint8_t* bits = nullptr;
  if (jpeg_run(data, length, d) == JPEG_DONE) {
    bits = d->bits;
    // Cleared before jpeg_decoder_free, which would otherwise free the bitmap being returned. On
    // failure width and height are left untouched.
    d->bits_owned = false;
    if (width) *width = d->width;
    if (height) *height = d->height;
  }
  jpeg_decoder_free(d);
  return bits;
}

// ---- The "JPEG" stream --------------------------------------------------------------

struct JpegStream {
  // Must stay first, because the stream functions cast their Stream pointer to JpegStream.
  Stream base;
  ImageTarget target;
  JpegDecoder* decoder;
  bool published;
  bool shown;
};

// From JPEG_SCANLINES on, the bitmap is allocated and its size is known, even if no row has been
// read yet.
static bool jpeg_has_picture(const JpegDecoder* d) {
  return d->state == JPEG_SCANLINES || d->state == JPEG_FINISHING || d->state == JPEG_DONE;
}

// The record owns the bits from here on; the decoder only writes rows into them.
static void jpeg_publish(JpegStream* s) {
  JpegDecoder* d = s->decoder;
  d->bits_owned = false;
  s->published = true;
  s->target.publish(s->target.context, d->bits, d->width, d->height, nullptr, -1, IMAGE_JPEG);
}

static void jpeg_progress(JpegStream* s) {
  JpegDecoder* d = s->decoder;
  if (!jpeg_has_picture(d)) return;
  if (!s->published) jpeg_publish(s);
  // rows_ready is an index, so progress starts with the second row.
  if (d->rows_ready >= 1 && s->target.progress) {
    ImageProgress p = {d->pass, d->rows_ready, d->first_pass};
    s->target.progress(s->target.context, &p);
    s->shown = true;
  }
}

static void jpeg_stream_free(JpegStream* s) {
  jpeg_decoder_free(s->decoder);
  free(s);
}

static int jpeg_write_block(Stream* stream, const char* bytes, size_t length) {
  JpegStream* s = (JpegStream*)stream;
  // More data may follow, so running out of bytes must suspend the decoder and not end the
  // picture.
  s->decoder->final = false;
  if (jpeg_run((const uint8_t*)bytes, length, s->decoder) == JPEG_FAILED) return 0;
  if (s->decoder->options.progressive) jpeg_progress(s);
  return 1;
}

static int jpeg_write_char(Stream* stream, int ch) {
  char c = (char)ch;
  return jpeg_write_block(stream, &c, 1);
}

static int jpeg_write_string(Stream*, const char*) { return 0; }

static void jpeg_finish(Stream* stream) {
  JpegStream* s = (JpegStream*)stream;
  JpegDecoder* d = s->decoder;
  // With final set, source_fill supplies an end marker, so a file cut short still yields the rows
  // it had.
  d->final = true;
  if (d->state != JPEG_DONE) jpeg_run(nullptr, 0, d);
  // For null bits the status travels in the argument that otherwise carries the height.
  if (!jpeg_has_picture(d))
    s->target.publish(s->target.context, nullptr, 0, IMAGE_FAILED, nullptr, -1, 0);
  else if (d->options.progressive)
    jpeg_progress(s);
  else
    jpeg_publish(s);
  jpeg_stream_free(s);
}

static void jpeg_cancel(Stream* stream, int code) {
  JpegStream* s = (JpegStream*)stream;
  JpegDecoder* d = s->decoder;
  d->final = true;
  d->state = JPEG_FAILED;
  jpeg_run(nullptr, 0, d);  // releases libjpeg
  // Rows already on screen are kept when the load is aborted. In the other cases the target is
  // given null bits and a status.
  if (d->options.progressive && code == STREAM_CANCEL_ABORTED && s->shown) {
    if (s->target.partial) s->target.partial(s->target.context);
  } else {
    int status = code == STREAM_CANCEL_ABORTED ? IMAGE_NOT_LOADED : IMAGE_FAILED;
    s->target.publish(s->target.context, nullptr, 0, status, nullptr, -1, 0);
  }
  jpeg_stream_free(s);
}

const StreamClass g_jpeg_stream_class = {
    "JPEG",
    "Receiving inline JPEG image: %s",
    "Receiving inline JPEG image (%s): %s",
    nullptr,
    jpeg_finish,
    jpeg_cancel,
    jpeg_write_char,
    jpeg_write_string,
    jpeg_write_block,
};

Stream* jpeg_stream_new(const JpegOptions* options, const ImageTarget* target) {
  JpegStream* s = (JpegStream*)calloc(1, sizeof(JpegStream));
  JpegDecoder* d = s ? jpeg_decoder_new(options, false) : nullptr;
  // This first run only sets up the error manager, so any state but JPEG_READY means that the
  // stream cannot start.
  if (!d || jpeg_run(nullptr, 0, d) != JPEG_READY) {
    if (!d) report_message(options->window, MSG_IMAGE_NO_MEMORY, nullptr, nullptr);
    jpeg_decoder_free(d);
    free(s);
    target->publish(target->context, nullptr, 0, IMAGE_NOT_LOADED, nullptr, -1, 0);
    return nullptr;
  }
  s->base.cls = &g_jpeg_stream_class;
  // Copied, as the options are in jpeg_decoder_new, so the caller's structs need not outlive this
  // call.
  s->target = *target;
  s->decoder = d;
  return &s->base;
}
