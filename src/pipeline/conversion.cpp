// The conversion table and the choice of a stream chain.
#include "pipeline/conversion.h"
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "pipeline/present.h"
#include "protocols/load_request.h"

// Callers lean on the zero fill as well as the memory: add_conversion leaves param untouched and
// conversion_list_new leaves first untouched, so a replacement that hands out unzeroed blocks
// would break both.
void* (*g_pipeline_calloc)(size_t count, size_t size) = calloc;

// Static storage starts zeroed, so each slot reads as empty until a subsystem fills it.
ConstructorHooks g_constructor_hooks;

ConversionList* conversion_list_new() {
  return (ConversionList*)g_pipeline_calloc(1, sizeof(ConversionList));
}

void conversion_list_clear(ConversionList* list) {
  if (!list) return;
  Conversion* c = list->first;
  while (c) {
    // The link is read before the entry is freed, as c may not be touched afterwards.
    Conversion* next = c->next;
    free(c);
    c = next;
  }
  // Without this reset the head would keep pointing at freed entries, and the next add or lookup
  // would follow them.
  list->first = nullptr;
}

void conversion_list_free(ConversionList* list) {
  // A null list passes through both calls without effect.
  conversion_list_clear(list);
  free(list);
}

// The answer is stored in the entry by add_conversion, so a lookup need not scan names for a star
// each time.
static bool has_star(FormatId id) {
  const char* name = format_name(id);
  return name && strchr(name, '*');
}

int add_conversion(ConversionList* list, const char* input, const char* output,
                   StreamConstructor constructor, float quality) {
  if (!list || !input || !output) return -1;
  FormatId in = format_intern(input);
  FormatId out = format_intern(output);
  if (!in || !out) return -1;
  // Both names are interned before anything is allocated, so a refused name leaves no entry to
  // undo.
  Conversion* c = (Conversion*)g_pipeline_calloc(1, sizeof(Conversion));
  if (!c) return -1;
  c->input = in;
  c->output = out;
  c->constructor = constructor;
  c->quality = quality;
  c->input_wild = has_star(in);
  c->output_wild = has_star(out);
  // The entry is linked last, when its fields are complete; each earlier failure returns with the
  // list unchanged.
  c->next = list->first;
  list->first = c;
  return 0;
}

// Trampolines: the rows are added before the subsystems that fill the hooks
// may exist, so the rows hold these and the hooks are read at call time.
#define HOOKED(fn, slot)                                                                    \
  static Stream* fn(WindowContext* w, LoadRequest* req, void* param, FormatId in,          \
                    FormatId out, Stream* sink) {                                           \
    return g_constructor_hooks.slot ? g_constructor_hooks.slot(w, req, param, in, out, sink) \
                                    : nullptr;                                              \
  }
HOOKED(inline_gif_stream, inline_gif)
HOOKED(inline_jpeg_stream, inline_jpeg)
HOOKED(inline_xbm_stream, inline_xbm)
HOOKED(hotlist_stream, hotlist_reader)
HOOKED(global_history_stream, global_history_reader)
HOOKED(map_stream, map_reader)
#undef HOOKED

Stream* unknown_type_stream(WindowContext* w, LoadRequest* req, void* param, FormatId in,
                            FormatId out, Stream* sink) {
  return g_constructor_hooks.unknown_writer
             ? g_constructor_hooks.unknown_writer(w, req, param, in, out, sink)
             : nullptr;
}

struct BuiltinRow {
  const char* input;
  const char* output;
  float quality;
  StreamConstructor constructor;
};

static const BuiltinRow k_builtin_rows[] = {
    {"image/gif", "www/inline_image", 1.0f, inline_gif_stream},
    {"image/jpeg", "www/inline_image", 1.0f, inline_jpeg_stream},
    {"image/x-xbitmap", "www/inline_image", 0.8f, inline_xbm_stream},
    {"text/html", "www/present", 1.0f, present_stream},
    {"text/plain", "www/present", 1.0f, present_stream},
    {"image/gif", "www/present", 1.0f, present_stream},
    {"image/jpeg", "www/present", 1.0f, present_stream},
    {"audio/basic", "www/present", 1.0f, present_stream},
    {"audio/x-aiff", "www/present", 1.0f, present_stream},
    {"text/html", "www/hotlist", 1.0f, hotlist_stream},
    {"text/html", "www/global_history", 1.0f, global_history_stream},
    {"text/html", "www/map", 1.0f, map_stream},
    {"*/*", "www/present", 0.3f, present_stream},
    {"*/*", "www/unknown", 0.3f, unknown_type_stream},
};

int add_builtin_conversions(ConversionList* list) {
  int result = 0;
  // A failed row does not stop the loop: later rows are still tried, and the -1 tells that at
  // least one is missing.
  for (const BuiltinRow& row : k_builtin_rows)
    if (add_conversion(list, row.input, row.output, row.constructor, row.quality) < 0) result = -1;
  return result;
}

bool format_names_match(const char* pattern, const char* actual) {
  if (!pattern || !actual) return false;
  if (strcmp(pattern, "*") == 0) return true;
  // A pattern without a star is refused even when both names are equal. Equality is settled by id
  // in qualifies, before the names are compared.
  if (!strchr(pattern, '*')) return false;
  const char* pslash = strchr(pattern, '/');
  const char* aslash = strchr(actual, '/');
  if (!pslash || !aslash) return false;
  const char* psub = pslash + 1;
  const char* asub = aslash + 1;
  bool main_any = pslash > pattern && pslash[-1] == '*';
  bool sub_any = psub[0] == '*';
  if (main_any && (sub_any || strcasecmp(psub, asub) == 0)) return true;
  size_t plen = (size_t)(pslash - pattern);
  size_t alen = (size_t)(aslash - actual);
  return sub_any && plen == alen && strncasecmp(pattern, actual, plen) == 0;
}

bool formats_match(FormatId pattern, FormatId actual) {
  return format_names_match(format_name(pattern), format_name(actual));
}

static bool qualifies(FormatId entry, bool wild, FormatId actual) {
  // Equal ids are the quick path; names are compared just for entries flagged as wild.
  return entry == actual || (wild && formats_match(entry, actual));
}

const Conversion* find_conversion(const ConversionList* list, FormatId input, FormatId output) {
  if (!list) return nullptr;
  const Conversion* best = nullptr;
  // The start value lies far below ordinary qualities, so an entry of quality 0 can still be
  // chosen.
  float best_quality = -1e10f;
  for (const Conversion* c = list->first; c; c = c->next) {
    if (!qualifies(c->input, c->input_wild, input) || !qualifies(c->output, c->output_wild, output))
      continue;
    if (c->quality > best_quality) {
      best = c;
      best_quality = c->quality;
    }
  }
  return best;
}

Stream* make_stream(WindowContext* w, FormatId input, LoadRequest* req) {
  if (!req) return nullptr;
  FormatId out = req->output_format;
  // No conversion is wanted here, so the request's own stream is returned as it is and the table
  // is not searched.
  if (out == format_intern("*/*") || input == out) return req->output_stream;
  const Conversion* c = find_conversion(req->conversions, input, out);
  if (!c || !c->constructor) return nullptr;
  return c->constructor(w, req, c->param, input, out, req->output_stream);
}

int push_prepare(Stream* stream, LoadRequest* req, int32_t* status) {
  *status = -1;
  PrepareFrame* frame = (PrepareFrame*)g_pipeline_calloc(1, sizeof(PrepareFrame));
  if (!frame) return -1;
  // The frame borrows the stream, the request and the status address, so all three must outlive
  // the pushed machine.
  frame->stream = stream;
  frame->request = req;
  frame->status = status;
  // task_push reports a failure itself but cannot say so; the frame is then
  // not on the task and still ours.
  Task* t = task_current();
  task_push(stream->cls->prepare, frame);
  // Success is recognised by finding this very frame on top of the task. A missing task or an
  // empty stack counts as failure too.
  if (!t || !t->top || t->top->data != frame) {
    free(frame);
    return -1;
  }
  return 0;
}
