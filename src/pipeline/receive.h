// Receiving a transfer: the status texts and the task that pumps a
// connection into a stream chain.
#pragma once
#include <cstddef>
#include <cstdint>
#include "pipeline/stream.h"

struct ConnBuffer;

enum {
  MSG_SIZE_BYTES = 20050,      // "%ld bytes"
  MSG_SIZE_THOUSANDS = 20051,  // "%ld,%03ld bytes"
  MSG_SIZE_MEGABYTES = 20052,  // "%ld.%ld MB"
};

// "999 bytes", "1,000 bytes", "9 KB", "2.0 MB" for a content length.
// Returns the length written (out always terminated).
size_t format_size_text(char* out, size_t size, long length);

// Shows "Receiving ... (size): URL" (or the unsized text) as the window's
// status and starts its progress gauge when the length is known.
void show_receiving_status(WindowContext* w, Stream* stream, LoadRequest* req);

// How receive_into_stream reads the connection; the network layer fills it.
struct ReceiveNet {
  ConnBuffer* (*buffer_new)(int32_t socket);  // 4096-byte receive buffer, null on no memory
  void (*buffer_free)(ConnBuffer* buffer);
  // Pushes a machine that reads up to 4096 bytes into the buffer and stores
  // the count (> 0), 0 at end of data or a negative error in *status.
  // 0, or -1 when nothing could be pushed.
  int (*push_read)(ConnBuffer* buffer, int32_t* status);
  // The bytes of the last read.
  const char* (*data)(ConnBuffer* buffer, size_t* length);
};
extern ReceiveNet g_receive_net;

// Frame data of receive_into_stream (calloc'd by the caller, who fills the
// first four fields). *status ends as LOAD_DONE, LOAD_NO_CONVERTER or
// LOAD_FAILED; the stream chain ends with exactly one finish or cancel.
struct ReceiveFrame {
  FormatId input;
  int32_t socket;
  LoadRequest* request;
  int32_t* status;
  // private
  Stream* stream;
  ConnBuffer* buffer;
  int32_t read_status;
  int32_t total;
  bool prepared;  // the last pushed machine was the stream's prepare
};

int32_t receive_into_stream(WindowContext* w, int32_t state, void** data);
