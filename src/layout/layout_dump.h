// The listing of a formatted document's lines and boxes (layout_dump in
// layout.h writes it to a file).
#pragma once
#include "html/document.h"

struct ByteBuffer;

// Appends "size W x H", then per final line "line TOP-BOTTOM" and its boxed
// elements. 0, or -1 on no memory.
int layout_dump_lines(const Document* doc, ByteBuffer* out);
