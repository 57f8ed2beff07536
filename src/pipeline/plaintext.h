// "PlainText": a text file shown in a window as preformatted text.
#pragma once
#include <cstddef>
#include "pipeline/stream.h"

struct Document;

// The window document operations the stream writes through; the document
// builder fills them. Without open, no PlainText stream can be made.
struct PlainTextSink {
  // A new document for the window, started, in paragraph style 11 (PRE).
  Document* (*open)(WindowContext* w, LoadRequest* req);
  void (*add_text)(Document* doc, const char* bytes, size_t length);
  void (*refresh)(Document* doc);   // show what has arrived (after each block)
  void (*complete)(Document* doc);  // normal end
  void (*abort)(Document* doc);     // ended as aborted
};
extern PlainTextSink g_plain_text_sink;

enum { PLAIN_TEXT_STYLE = 11 };  // the paragraph style of PRE

// The built-in presenter of "text/plain" (a StreamConstructor).
Stream* new_plain_text_stream(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                              FormatId output, Stream* sink);
