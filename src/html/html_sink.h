// The "text/html" element sink: turns the tokenizer's elements, characters
// and entities into document-builder operations for a window's document.
#pragma once
#include <cstddef>

#include "html/builder.h"
#include "html/html_tables.h"
#include "pipeline/stream.h"

struct ByteBuffer;
struct LoadRequest;
struct MapReader;
struct WindowContext;

enum {
  SINK_STACK_MAX = 63,
  SINK_BASE_MAX = 1023,
};

struct SinkStackEntry {
  int style;    // paragraph style the element established
  int element;  // HTML element number, -1 for the bottom entry
};

struct HtmlSink {
  ElementSink sink;  // class "text/html"
  char* url;         // owned
  char base[SINK_BASE_MAX + 1];
  DocBuilder* builder;
  Stream* output;              // the request's output stream, ended with the sink; may be null
  const StreamClass* output_class;
  char* title;                 // owned, grows in steps of 128
  size_t title_length;
  size_t title_size;
  const HtmlTables* tables;
  bool style_pending;
  int pending_style;
  SinkStackEntry stack[SINK_STACK_MAX + 1];  // [0] is the bottom entry
  int depth;                                  // entries above the bottom
  int overflow;                               // pushes refused because the stack was full
  MapReader* map;
  ByteBuffer* source;  // the document's source store (the document owns it)
};

extern const ElementSinkClass g_html_sink_class;

// A sink with a new document for the window; null on no memory (reported).
// Takes ownership of output: the sink ends it when it ends.
HtmlSink* new_html_sink(WindowContext* w, LoadRequest* req, Stream* output);
HtmlSink* new_html_sink_for(WindowContext* w, const DocRequestInfo* info, Stream* output);

// The built-in presenter of "text/html" (a StreamConstructor): a tokenizer
// feeding a new sink.
Stream* new_html_presenter(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                           FormatId output_format, Stream* output);
