// Documents built through the real tokenizer and builder for the layout
// tests, the fuzz target and the benchmark.
#pragma once
#include <cstddef>
#include <cstdint>

#include "html/document.h"

struct WindowContext;

// Fake measurer (6 pixels a character, ascent 10, descent 3), the layout
// hooks installed, an empty font cache.
void layout_test_setup();
// A document for w from html; finished (complete) unless finish is false,
// in which case the tokenizer is returned in *parser for more input.
struct Stream;
Document* layout_test_build(WindowContext* w, const char* html, size_t length, bool finish, Stream** parser);
void layout_test_feed(Stream* parser, const char* html, size_t length);
void layout_test_finish(Stream* parser);
// Formats doc for a rectangle of the given width; 0 or -1.
int layout_test_format(Document* doc, int32_t width);
// Checks the formatted document: line tops never decrease, doc_width
// covers every box, cells of a table never overlap. Returns false with a
// reason.
bool layout_check_invariants(const Document* doc, char* why, size_t size);
// Frees every document of w.
void layout_test_release(WindowContext* w);
