// A readable listing of a document's element chain, one element a line, for
// the dump tool and the builder's golden tests.
#pragma once
#include "html/document.h"

struct ByteBuffer;

const char* element_kind_name(int kind);
// Appends the listing to out (lines end with LF). 0, or -1 on no memory.
int document_dump(const Document* doc, ByteBuffer* out);
