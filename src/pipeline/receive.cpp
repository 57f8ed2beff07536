// Receiving status texts and the connection pump.
#include "pipeline/receive.h"
#include <cstdio>
#include <cstring>
#include "core/messages.h"
#include "core/status.h"
#include "pipeline/conversion.h"
#include "pipeline/nettotext.h"
#include "protocols/load_request.h"

ReceiveNet g_receive_net;

// Lengths below 1000 are plain bytes and those up to 9998 get a thousands comma. From 9999 on they
// are whole KB rounded down, and from 999 * 1024 = 1022976 on they are MB, so that value reads
// "0.9 MB".
size_t format_size_text(char* out, size_t size, long length) {
  if (!out || size == 0) return 0;
  int n;
  if (length < 1000) {
    n = snprintf(out, size, load_text(MSG_SIZE_BYTES), length);
  } else if (length < 9999) {
    n = snprintf(out, size, load_text(MSG_SIZE_THOUSANDS), length / 1000, length % 1000);
  } else if (length < 999L * 1024) {
    n = snprintf(out, size, "%ld KB", length / 1024);
  } else {
    // Tenths from the remainder, so 1.9 MB never reads as 1.0 MB.
    long mb = length / 1048576;
    long tenths = (length % 1048576) * 10 / 1048576;
    n = snprintf(out, size, load_text(MSG_SIZE_MEGABYTES), mb, tenths);
  }
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // snprintf reports the length it wanted, so a cut text is reported as the size - 1 characters
  // that really fit.
  return (size_t)n < size ? (size_t)n : size - 1;
}

static const char* request_url(const LoadRequest* req) {
  return req && req->anchor && req->anchor->current_url ? req->anchor->current_url : "";
}

// The sized text takes the size first and the URL second. A stream class without a text leaves the
// status line as it was, but the gauge is still started for a known length.
void show_receiving_status(WindowContext* w, Stream* stream, LoadRequest* req) {
  if (!w || !stream || !req) return;
  long length = req->content_length;
  char text[2048];
  text[0] = 0;
  if (length <= 0) {
    const char* format = stream->cls->progress_text;
    if (format && *format) snprintf(text, sizeof text, format, request_url(req));
  } else {
    const char* format = stream->cls->progress_text_sized;
    char size_text[64];
    format_size_text(size_text, sizeof size_text, length);
    if (format && *format) snprintf(text, sizeof text, format, size_text, request_url(req));
  }
  if (text[0]) status_set_text(w, text);
  if (length > 0) progress_range(w, 0, 100, (int)length);
}

enum {
  RECEIVE_PUMPING = 1,  // a read or the stream's prepare is on the task above us
};

// The common exit for every path that has a stream. Clearing f->stream before the call keeps a
// second pass from ending the chain twice, and the null checks let it run on a frame that was only
// partly set up.
static int32_t receive_end(ReceiveFrame* f, bool ok, int code, int32_t outcome) {
  if (f->stream) {
    Stream* s = f->stream;
    f->stream = nullptr;
    if (ok) s->cls->finish(s);
    else s->cls->cancel(s, code);
  }
  if (f->buffer && g_receive_net.buffer_free) g_receive_net.buffer_free(f->buffer);
  f->buffer = nullptr;
  if (f->status) *f->status = outcome;
  return STATE_DONE;
}

static int32_t receive_no_memory(WindowContext* w, ReceiveFrame* f) {
  report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
  return receive_end(f, false, STREAM_CANCEL_FAILED, LOAD_FAILED);
}

// The status is preset to -1, so a read machine that ends without storing a result counts as a
// failed read, not as data.
static bool push_read(ReceiveFrame* f) {
  f->prepared = false;
  f->read_status = -1;
  return g_receive_net.push_read && g_receive_net.push_read(f->buffer, &f->read_status) == 0;
}

static int32_t receive_start(WindowContext* w, ReceiveFrame* f) {
  LoadRequest* req = f->request;
  Stream* s = make_stream(w, f->input, req);
  if (!s) {
    if (f->status) *f->status = LOAD_NO_CONVERTER;
    return STATE_DONE;
  }
  f->stream = s;
  if (wants_newline_filter(req)) {
    Stream* filter = wrap_newline_filter(s);
    if (!filter) return receive_no_memory(w, f);
    // From here on the filter stands for the whole chain. If wrapping failed, f->stream is still
    // the bare stream, and the error path above cancels that one.
    f->stream = filter;
  }
  show_receiving_status(w, f->stream, req);
  f->total = 0;
  f->buffer = g_receive_net.buffer_new ? g_receive_net.buffer_new(f->socket) : nullptr;
  if (!f->buffer) return receive_no_memory(w, f);
  // A stream with a prepare step runs it before the first read; its result lands in read_status
  // just as a byte count would.
  if (f->stream->cls->prepare) {
    if (push_prepare(f->stream, req, &f->read_status) < 0) return receive_no_memory(w, f);
    f->prepared = true;
  } else if (!push_read(f)) {
    return receive_end(f, false, STREAM_CANCEL_FAILED, LOAD_FAILED);
  }
  return RECEIVE_PUMPING;
}

// Runs after the pushed machine is done. A negative status cancels and 0 finishes. A positive one
// means bytes to deliver, or, after a prepare, leave to start reading; the buffer holds nothing
// yet in that case, so the delivery is skipped.
static int32_t receive_step(WindowContext* w, ReceiveFrame* f) {
  if (f->read_status < 0) return receive_end(f, false, STREAM_CANCEL_FAILED, LOAD_FAILED);
  if (f->read_status == 0) return receive_end(f, true, 0, LOAD_DONE);
  long length = f->request ? f->request->content_length : 0;
  if (!f->prepared) {
    size_t n = 0;
    const char* bytes = g_receive_net.data ? g_receive_net.data(f->buffer, &n) : nullptr;
    if (!bytes) n = 0;
    // Bytes past the announced length are not this document's.
    if (length > 0 && (long)n > length - f->total) n = (size_t)(length - f->total);
    if (n > 0) {
      f->total += (int32_t)n;
      if (length > 0) progress_update(w, f->total);
      // A stream that returns 0 has had enough, which counts as a normal end: it is finished, not
      // cancelled, and the load is done.
      if (!f->stream->cls->write_block(f->stream, bytes, n)) return receive_end(f, true, 0, LOAD_DONE);
    }
    // Ends as soon as the announced length is reached, without another read that might wait on a
    // connection the other side keeps open.
    if (length > 0 && f->total >= length) return receive_end(f, true, 0, LOAD_DONE);
  }
  if (!push_read(f)) return receive_end(f, false, STREAM_CANCEL_FAILED, LOAD_FAILED);
  return RECEIVE_PUMPING;
}

// The state machine the scheduler calls: START sets up the chain and pushes the first machine,
// then PUMPING is entered once per completed machine. An abort, or an unknown state, cancels
// whatever the frame holds at that moment.
int32_t receive_into_stream(WindowContext* w, int32_t state, void** data) {
  ReceiveFrame* f = (ReceiveFrame*)*data;
  if (!f) return STATE_DONE;
  switch (state) {
    case STATE_START:
      return receive_start(w, f);
    case RECEIVE_PUMPING:
      return receive_step(w, f);
    case STATE_ABORT:
    default:
      return receive_end(f, false, STREAM_CANCEL_ABORTED, LOAD_FAILED);
  }
}
