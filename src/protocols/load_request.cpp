// Address records, load requests and method names.
#include "protocols/load_request.h"

#include <cstdlib>
#include <cstring>

#include "pipeline/conversion.h"

// Creates, changes and frees address records and load requests, and maps method numbers to names
// and back. An anchor holds private copies of its texts: anchor_new fills the requested pair, then
// the current pair through anchor_set_current, which can later replace the current pair alone.
// When memory runs out, the constructors release what they had built and return null.
LoadHooks g_load_hooks;

static char* dup_text(const char* s, size_t n) {
  char* p = (char*)malloc(n + 1);
  if (!p) return nullptr;
  memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// Splits text at its last '#' into a new URL text and a new fragment (null
// when there is none). 0, or -1 on no memory (nothing allocated then).
static int split_fragment(const char* text, char** url, char** fragment) {
  // "a#b#c" gives URL "a#b" and fragment "c"; "a#" gives an empty fragment, not null.
  const char* hash = strrchr(text, '#');
  size_t n = hash ? (size_t)(hash - text) : strlen(text);
  *url = dup_text(text, n);
  *fragment = nullptr;
  if (!*url) return -1;
  if (hash) {
    *fragment = dup_text(hash + 1, strlen(hash + 1));
    if (!*fragment) {
      free(*url);
      *url = nullptr;
      return -1;
    }
  }
  return 0;
}

Anchor* anchor_new(const char* url) {
  // Must be zeroed: anchor_set_current frees the previous current texts, and anchor_free may get a
  // half-filled record.
  Anchor* a = (Anchor*)calloc(1, sizeof(Anchor));
  if (!a) return nullptr;
  if (split_fragment(url ? url : "", &a->url, &a->fragment) < 0) {
    free(a);
    return nullptr;
  }
  if (anchor_set_current(a, url ? url : "") < 0) {
    anchor_free(a);
    return nullptr;
  }
  return a;
}

int anchor_set_current(Anchor* a, const char* url) {
  char* u;
  char* f;
  // Splitting comes before freeing because url may point into the anchor's own current text, and a
  // failure then leaves the old address intact.
  if (split_fragment(url ? url : "", &u, &f) < 0) return -1;
  free(a->current_url);
  free(a->current_fragment);
  a->current_url = u;
  a->current_fragment = f;
  a->proxy_kind = proxy_kind_for(u);
  return 0;
}

void anchor_free(Anchor* a) {
  if (!a) return;
  free(a->url);
  free(a->current_url);
  free(a->fragment);
  free(a->current_fragment);
  free(a);
}

const char* anchor_fragment(const Anchor* a) {
  if (!a) return nullptr;
  // After "a#x" is redirected to "b" this still gives "x", but a redirect to "b#" gives the empty
  // text.
  return a->current_fragment ? a->current_fragment : a->fragment;
}

LoadRequest* request_new() {
  LoadRequest* r = (LoadRequest*)calloc(1, sizeof(LoadRequest));
  if (!r) return nullptr;
  r->conversions = conversion_list_new();
  if (!r->conversions) {
    free(r);
    return nullptr;
  }
  r->output_format = format_intern("www/present");
  return r;
}

LoadRequest* request_new_for(FormatId output) {
  LoadRequest* r = request_new();
  if (!r) return nullptr;
  if (add_builtin_conversions(r->conversions) < 0) {
    request_free(r);
    return nullptr;
  }
  if (output) r->output_format = output;
  return r;
}

void request_free(LoadRequest* r) {
  if (!r) return;
  conversion_list_free(r->conversions);
  free(r->local_file);
  free(r->head_text);
  free(r);
}

void request_reset(LoadRequest* r, FormatId output) {
  ConversionList* keep = r->conversions;
  free(r->local_file);
  free(r->head_text);
  // Also drops anchor, referer and post_data without freeing them, so their owners must still hold
  // them.
  memset(r, 0, sizeof(*r));
  r->conversions = keep;
  r->output_format = output;
}

// Indexed by METHOD_ value, so the order must follow the enum; METHOD_DEFAULT (0) also reads
// "GET".
static const char* const kMethodNames[] = {"GET", "GET", "POST", "HEAD"};

const char* method_name(int32_t method) {
  if (method < 0 || method > METHOD_HEAD) return "INVALID-METHOD";
  return kMethodNames[method];
}

int32_t method_from_name(const char* name) {
  if (!name) return -1;
  // Starting at 1 makes "GET" return METHOD_GET, not METHOD_DEFAULT.
  for (int32_t m = METHOD_GET; m <= METHOD_HEAD; m++)
    if (strcmp(name, kMethodNames[m]) == 0) return m;
  return -1;
}
