// Streams, element sinks and format identifiers: the shapes that every
// producer and consumer of document data share.
//
// A stream is a record whose first member points at its StreamClass; the rest
// is private to the class. Exactly one of finish or cancel ends every stream
// that was created, and a stream that wraps another ends it the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/scheduler.h"

struct WindowContext;
struct LoadRequest;

// A format name interned in one process-wide table: its index plus one, 0 for none.
typedef int FormatId;

FormatId format_intern(const char* name);   // adds the name when new; 0 only on no memory
const char* format_name(FormatId id);       // null for 0 or unknown
void formats_free();                        // at shutdown

enum {
  STREAM_CANCEL_FAILED = 0,        // read or write failure
  STREAM_CANCEL_ABORTED = -10000,  // the task carrying the transfer was aborted
};

struct Stream;

struct StreamClass {
  const char* name;
  const char* progress_text;        // one %s (URL), length unknown
  const char* progress_text_sized;  // two %s (size text, URL)
  StateFn prepare;                  // optional: runs before any data is written
  void (*finish)(Stream* s);
  void (*cancel)(Stream* s, int code);
  int (*write_char)(Stream* s, int ch);
  int (*write_string)(Stream* s, const char* text);
  int (*write_block)(Stream* s, const char* bytes, size_t length);  // 0: wants no more
};

struct Stream {
  const StreamClass* cls;
};

// The tokenizer writes into an element sink. present and values are parallel
// arrays indexed by the element's attribute numbers; a value may be null.
struct ElementSink;

struct ElementSinkClass {
  const char* name;
  void (*finish)(ElementSink* s);
  void (*cancel)(ElementSink* s, int code);
  int (*write_char)(ElementSink* s, int ch);
  int (*write_string)(ElementSink* s, const char* text);
  int (*write_block)(ElementSink* s, const char* bytes, size_t length);
  void (*open_element)(ElementSink* s, int element, const bool* present, const char* const* values);
  void (*close_element)(ElementSink* s, int element);
  void (*write_entity)(ElementSink* s, int entity);
  int (*write_source)(ElementSink* s, const char* bytes, size_t length);  // optional; <0 on failure
  void (*flush)(ElementSink* s);                                          // optional
};

struct ElementSink {
  const ElementSinkClass* cls;
};

// A constructor makes the first stream of a chain:
// (window, request, parameter, input format, output format, request's output stream).
typedef Stream* (*StreamConstructor)(WindowContext* w, LoadRequest* req, void* param,
                                     FormatId input, FormatId output, Stream* sink);
