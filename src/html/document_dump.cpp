// Element listings: "KIND field=value ..." per element, in chain order, with
// only the fields that differ from their defaults.
#include "html/document_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/strtab.h"
#include "html/later_hooks.h"

// Writes a document as plain text, one line per element, into a byte buffer. Optional title, body
// colour and float lines come first, then the element chain is walked from element 0. All output
// passes through one formatting helper, which records a failed append in a shared flag; the dump
// carries on and reports the failure only in its final result. Document text goes through an
// escaping helper, so a line break inside it cannot split an output line.
const char* element_kind_name(int kind) {
  switch (kind) {
    case EL_TEXT: return "TEXT";
    case EL_IMAGE: return "IMAGE";
    case EL_VSPACE: return "VSPACE";
    case EL_RULE: return "RULE";
    case EL_BREAK: return "BREAK";
    case EL_LIST_BEGIN: return "LIST_BEGIN";
    case EL_LIST_END: return "LIST_END";
    case EL_INPUT_TEXT: return "INPUT_TEXT";
    case EL_INPUT_PASSWORD: return "INPUT_PASSWORD";
    case EL_CHECKBOX: return "CHECKBOX";
    case EL_RADIO: return "RADIO";
    case EL_SUBMIT: return "SUBMIT";
    case EL_RESET: return "RESET";
    case EL_SELECT: return "SELECT";
    case EL_LIST: return "LIST";
    case EL_TEXTAREA: return "TEXTAREA";
    case EL_INDENT_BEGIN: return "INDENT_BEGIN";
    case EL_INDENT_END: return "INDENT_END";
    case EL_FORM: return "FORM";
    case EL_FORM_END: return "FORM_END";
    case EL_MULTI_LIST: return "MULTI_LIST";
    case EL_HIDDEN: return "HIDDEN";
    case EL_TAB: return "TAB";
    case EL_ITEM: return "ITEM";
    case EL_ITEM_END: return "ITEM_END";
    case EL_IMAGE_INPUT: return "IMAGE_INPUT";
    case EL_CENTER_BEGIN: return "CENTER_BEGIN";
    case EL_CENTER_END: return "CENTER_END";
    case EL_CLEAR_LEFT: return "CLEAR_LEFT";
    case EL_CLEAR_RIGHT: return "CLEAR_RIGHT";
    case EL_CLEAR_ALL: return "CLEAR_ALL";
    case EL_TABLE: return "TABLE";
    case EL_TABLE_END: return "TABLE_END";
    case EL_CELL: return "CELL";
    case EL_CELL_END: return "CELL_END";
    case EL_TABLE_RESUME: return "TABLE_RESUME";
    case EL_RIGHT_BEGIN: return "RIGHT_BEGIN";
    case EL_RIGHT_END: return "RIGHT_END";
    case EL_END: return "END";
    // Reached by EL_NONE and by numbers the enum skips, such as 8 and 28.
    default: return "KIND?";
  }
}

namespace {

// Carries the output buffer, which the caller owns, and a failure flag that stays set once an
// append fails.
struct Out {
  ByteBuffer* b;
  bool failed;
};

// Formats into a fixed buffer, so one call yields at most 255 bytes. Text of unbounded length has
// to go through quoted instead.
void emit(Out* o, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had: for 300, only the 255 bytes
  // actually stored are appended.
  size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (bytebuffer_append(o->b, line, length) < 0) o->failed = true;
}

// A quoted text with bytes outside printable ASCII, quotes and backslashes escaped.
void quoted(Out* o, const char* label, const char* p, size_t n) {
  // The label sits between the space and the opening quote, so "href=" gives href="..." and an
  // empty label gives just the quoted text.
  emit(o, " %s\"", label);
  for (size_t i = 0; i < n; i++) {
    // Without the unsigned cast, a byte such as 0xe9 could be negative where char is signed and
    // would print as ffffffe9 instead of e9.
    unsigned char c = static_cast<unsigned char>(p[i]);
    // Going byte by byte avoids the length limit of emit and copes with zero bytes, which come out
    // as \x00. A tab becomes \x09.
    if (c == '"' || c == '\\') emit(o, "\\%c", c);
    else if (c < 32 || c > 126) emit(o, "\\x%02x", c);
    else emit(o, "%c", c);
  }
  emit(o, "\"");
}

// These kinds print their level even when it is 0, unlike style, attrs and flags, which are left
// out at zero.
bool has_level(int kind) {
  return kind == EL_LIST_BEGIN || kind == EL_LIST_END || kind == EL_INDENT_BEGIN || kind == EL_INDENT_END ||
         kind == EL_ITEM || kind == EL_ITEM_END;
}

}  // namespace

int document_dump(const Document* doc, ByteBuffer* out) {
  // Text is appended to whatever the buffer already holds; nothing here clears it.
  Out o = {out, false};
  if (doc->title) {
    emit(&o, "TITLE");
    quoted(&o, "", doc->title, strlen(doc->title));
    emit(&o, "\n");
  }
  if (doc->colour_flags) {
    // The flag bits decide which colours are printed, not the values, so an override to colour 0
    // still shows. Flags of 0x11 print bgcolor and text.
    emit(&o, "BODY colours=0x%x", doc->colour_flags);
    if (doc->colour_flags & DOCF_BACKGROUND) emit(&o, " bgcolor=0x%08x", doc->background_colour);
    if (doc->colour_flags & DOCF_TEXT) emit(&o, " text=0x%08x", doc->text_colour);
    if (doc->colour_flags & DOCF_LINK) emit(&o, " link=0x%08x", doc->link_colour);
    if (doc->colour_flags & DOCF_VLINK) emit(&o, " vlink=0x%08x", doc->vlink_colour);
    if (doc->colour_flags & DOCF_ALINK) emit(&o, " alink=0x%08x", doc->alink_colour);
    emit(&o, "\n");
  }
  if (doc->float_count) {
    emit(&o, "FLOATS");
    // These are array indexes, newest float first. They need not match the order of the element
    // lines, which follow the chain.
    for (int32_t i = 0; i < doc->float_count; i++) emit(&o, " %d", doc->floats[i]);
    emit(&o, "\n");
  }
  const FormatParams* params = doc->params ? doc->params : &g_default_format_params;
  int32_t steps = 0;
  // Starts at -1 for an empty document. The step count ends the walk if the links loop: with three
  // elements linked 0, 1, 0, three lines are printed.
  for (int32_t i = doc->element_count ? 0 : -1; i >= 0 && i < doc->element_count && steps < doc->element_count;
       i = doc->elements[i].next, steps++) {
    const Element* e = &doc->elements[i];
    emit(&o, "%s", element_kind_name(e->kind));
    if (e->style) emit(&o, " style=%d", e->style);
    if (e->attrs) emit(&o, " attrs=0x%x", e->attrs);
    if (e->flags) emit(&o, " flags=0x%x", e->flags);
    if (has_level(e->kind)) emit(&o, " level=%d", e->level);
    // The default size is that of the element's paragraph style, so size appears only where the
    // text departs from it. A style number of 14 or more is looked up as style 0, which keeps the
    // index inside the table.
    if (e->kind == EL_TEXT && e->size != params->styles[e->style < STYLE_COUNT ? e->style : 0].size)
      emit(&o, " size=%d", e->size);
    if (e->flags & ELF_COLOUR) emit(&o, " colour=0x%08x", e->colour);
    if (e->kind == EL_VSPACE) emit(&o, " units=%d", e->vspace_units);
    if (e->kind == EL_RULE) emit(&o, " rule_size=%d rule_width=%d align=%d", e->rule_size, e->rule_width, e->align);
    if (e->kind == EL_IMAGE)
      emit(&o, " align=%d border=%d hspace=%d vspace=%d", e->align, e->border, e->hspace, e->vspace);
    // Text and image elements print their quotes even when the text is empty, so an unlabelled
    // string on an element line is its own text.
    if (e->kind == EL_TEXT || e->kind == EL_IMAGE) quoted(&o, "", element_text(doc, e), e->text_length);
    if (e->flags & ELF_LINK) quoted(&o, "href=", element_href(doc, e), e->href_length);
    if (e->flags & ELF_NAMED) quoted(&o, "name=", element_name(doc, e), e->name_length);
    emit(&o, "\n");
  }
  // On -1 the buffer may hold a partial listing, possibly with gaps, since later appends were
  // still tried.
  return o.failed ? -1 : 0;
}
