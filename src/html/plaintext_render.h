// A formatted document as plain text: for saving as a text file and for
// copying the selection. Runs are wrapped at 72 columns when their style
// collapses white space, rules become 72 dashes, nesting levels become one
// tab per two levels, and lines end with CR LF.
#pragma once
#include "html/document.h"

struct ByteBuffer;
struct WindowContext;

enum { TEXT_WRAP_COLUMNS = 72 };

// The whole document appended to out. 0, or -1 when memory ran out.
int document_text(const Document* doc, ByteBuffer* out);
// The same wrapped at another width (rules as long); columns of at least 1.
int document_text_columns(const Document* doc, ByteBuffer* out, int columns);
// The range [start, end) appended to out; nothing when start.element is -1.
int selection_text(const Document* doc, TextAnchor start, TextAnchor end, ByteBuffer* out);

// The window's document as text, showing progress in its status bar. A new
// buffer (caller frees), or null when memory runs out or there is no document.
ByteBuffer* document_to_text(WindowContext* w);
// The window's selection as text; null when nothing is selected.
ByteBuffer* selection_to_text(WindowContext* w);
