// The HTML tokenizer: a stream of class "SGMLParser" that reads a document
// one byte at a time and calls an element sink with element numbers,
// attribute arrays, characters and entity numbers (see html_tables.h).
//
// Its state lives in the stream record, so the calls it makes do not depend
// on how the document is cut into writes.
#pragma once
#include "html/html_tables.h"
#include "pipeline/stream.h"

struct WindowContext;

enum {
  // Strict_HTML: a ">" inside a quoted attribute value belongs to the value
  // instead of ending the tag.
  SGML_STRICT_HTML = 1,
};

extern const StreamClass g_sgml_parser_class;

// Makes a tokenizer that writes into sink. content_length is the document's
// length when known, else 0; with a window and a known length the window's
// progress gauge follows the bytes received. flags: SGML_* bits.
//
// On success the tokenizer owns the sink and ends it with finish or cancel
// when it is itself ended. On lack of memory it reports message 20070 and
// returns null; the sink then stays the caller's.
//
// The present/value arrays passed to open_element hold HTML_MAX_ATTRIBUTES
// slots and stay the tokenizer's: a sink copies what it keeps. Slots of
// attributes that are not present hold no value.
Stream* new_sgml_parser(WindowContext* w, const HtmlTables* tables, ElementSink* sink,
                        long content_length, int flags);
