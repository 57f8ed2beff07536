// The MIME registry and its part of the settings file.
#include "pipeline/mime.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "config/ini_store.h"
#include "config/preferences.h"
#include "core/strtab.h"
#include "pipeline/conversion.h"
#include "pipeline/plaintext.h"
#include "pipeline/present.h"

// Keeps one MimeType record per type name and answers which type, encoding, suffix or viewer
// belongs to a file. The table owns the records: mime_define allocates them, and mime_delete and
// mime_free_all free them. Built-in types come first through mime_init; mime_load_ini then passes
// the settings through the same mime_define, which updates existing records in place. Suffixes are
// stored as one lower-case string such as ".htm .html ", and the lookups depend on that exact
// form.
static StrTab* g_mime;  // type name -> MimeType* (data word)

static const char k_viewers[] = "Viewers";
static const char k_vdx_viewers[] = "VDX_Viewers";
static const char k_suffixes[] = "Suffixes";
static const char k_encodings[] = "Encodings";
static const char k_descriptions[] = "MIME Descriptions";

struct BuiltinType {
  const char* type;
  const char* description;
  const char* suffixes;
  const char* encoding;
  StreamConstructor presenter;
};

static const BuiltinType k_builtin_types[] = {
    {"text/html", "HTML Documents", ".htm .html", "8bit", present_html},
    {"text/plain", "Text Files", ".txt .c .h .ini", "7bit", new_plain_text_stream},
    {"image/jpeg", "JPEG Images", ".jpeg .jpg", "binary", present_image},
    {"image/gif", "GIF Images", ".gif", "binary", present_image},
    {"audio/basic", "Audio Files", ".au", "binary", present_sound},
    {"audio/x-aiff", "AIFF Files", ".aiff", "binary", present_sound},
};

// Cuts text that is too long and always terminates it; size must be at least 1.
static void copy_text(char* out, size_t size, const char* text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

// Replaces a field only when the whole text fits.
static void set_field(char* field, size_t size, const char* text) {
  // A shortened command or service name would mean something else, so the old value is kept
  // instead.
  if (strlen(text) < size) copy_text(field, size, text);
}

// Starts from an empty table, so calling it again drops every earlier definition. After -1 the
// table may hold only some of the types.
int mime_init() {
  mime_free_all();
  g_mime = strtab_new();
  if (!g_mime) return -1;
  for (const BuiltinType& b : k_builtin_types)
    if (!mime_define(b.type, b.description, b.suffixes, b.encoding, "", b.presenter, "")) return -1;
  return 0;
}

void mime_free_all() {
  if (!g_mime) return;
  // Records are freed while the table still exists, because mime_nth finds them through it.
  for (int i = 0, n = strtab_count(g_mime); i < n; i++) free(mime_nth(i));
  strtab_free(g_mime);
  g_mime = nullptr;
}

int mime_count() { return strtab_count(g_mime); }

MimeType* mime_nth(int index) {
  StrTabData data = 0;
  if (!g_mime || strtab_get(g_mime, index, nullptr, nullptr, &data) < 0) return nullptr;
  return (MimeType*)data;
}

MimeType* mime_find_name(const char* type) {
  StrTabData data = 0;
  if (!g_mime || !type || strtab_find(g_mime, type, nullptr, &data) < 0) return nullptr;
  return (MimeType*)data;
}

MimeType* mime_find(FormatId type) { return mime_find_name(format_name(type)); }

int mime_delete(FormatId type) {
  const char* name = format_name(type);
  int index = g_mime && name ? strtab_find(g_mime, name, nullptr, nullptr) : -1;
  if (index < 0) return -1;
  // The record is reached through its index, so it must be freed before the entry is deleted.
  free(mime_nth(index));
  return strtab_delete(g_mime, index);
}

// Creates a type or updates the one with that name. A null argument leaves its field alone, while
// an empty encoding, command or service clears it. Suffixes are only ever added. Returns null for
// an empty type name or when memory runs out.
MimeType* mime_define(const char* type, const char* description, const char* suffixes,
                      const char* encoding, const char* viewer_command,
                      StreamConstructor presenter, const char* dde_service) {
  if (!type || !*type) return nullptr;
  if (!g_mime && !(g_mime = strtab_new())) return nullptr;
  FormatId id = format_intern(type);
  if (!id) return nullptr;
  MimeType* m = mime_find_name(type);
  if (!m) {
    // Zeroed memory matters: the suffix list must start as an empty string, and an empty
    // description is what triggers the fallback to the type name.
    m = (MimeType*)g_pipeline_calloc(1, sizeof(MimeType));
    if (!m) return nullptr;
    if (strtab_add(g_mime, type, nullptr, (StrTabData)m) < 0) {
      free(m);
      return nullptr;
    }
  }
  m->type = id;
  // Descriptions are for display only, so a long one is cut to fit.
  if (description && *description)
    copy_text(m->description, sizeof m->description, description);
  else if (!m->description[0])
    copy_text(m->description, sizeof m->description, type);
  if (suffixes) mime_add_suffixes(m, suffixes);
  if (encoding) m->encoding = *encoding ? format_intern(encoding) : 0;
  if (dde_service) set_field(m->dde_service, sizeof m->dde_service, dde_service);
  if (viewer_command) set_field(m->viewer_command, sizeof m->viewer_command, viewer_command);
  // Settings are loaded with a null presenter, so a built-in type keeps its own when its other
  // fields change.
  if (presenter) m->presenter = presenter;
  return m;
}

// A dot also ends a suffix, so ".htm.html" is read as two.
static bool ends_suffix(char c) {
  return c == 0 || c == '.' || c == ',' || isspace((unsigned char)c);
}

// Returns how many suffixes were new. Text before the first dot is skipped, and a suffix that is
// already listed or does not fit is passed over without stopping the rest.
int mime_add_suffixes(MimeType* m, const char* text) {
  if (!m || !text) return 0;
  int added = 0;
  const char* p = strchr(text, '.');
  while (p) {
    const char* start = p + 1;
    const char* end = start;
    while (!ends_suffix(*end)) end++;
    size_t n = (size_t)(end - start);
    size_t used = strlen(m->suffixes);
    // ".htm." or ". html" hold an empty suffix: it would match every dot.
    if (n > 0 && used + n + 2 < sizeof m->suffixes) {
      char key[MIME_SUFFIXES_SIZE];
      key[0] = '.';
      for (size_t i = 0; i < n; i++) key[i + 1] = (char)tolower((unsigned char)start[i]);
      key[n + 1] = ' ';
      key[n + 2] = 0;
      // The key includes both the dot and the closing space, so ".htm " is not mistaken for part
      // of ".html ".
      if (!strstr(m->suffixes, key)) {
        // n + 3 bytes cover the dot, the suffix, the space and the terminator, which overwrites
        // the old one.
        memcpy(m->suffixes + used, key, n + 3);
        m->suffix_count++;
        added++;
      }
    }
    p = strchr(end, '.');
  }
  return added;
}

// Builds the same dot-and-space key as mime_add_suffixes, so "HTML" and ".html" both search for
// ".html ". If two types share a suffix, the first in table order wins.
MimeType* mime_find_by_suffix(const char* suffix) {
  if (!suffix || !g_mime) return nullptr;
  char key[MIME_SUFFIXES_SIZE];
  size_t n = 1;
  key[0] = '.';
  for (const char* p = suffix; *p; p++) {
    if (*p == '.') continue;
    // Leaves room for the closing space and the terminator.
    if (n + 2 >= sizeof key) return nullptr;  // longer than any list can hold
    key[n++] = (char)tolower((unsigned char)*p);
  }
  if (n == 1) return nullptr;
  key[n++] = ' ';
  key[n] = 0;
  for (int i = 0, count = mime_count(); i < count; i++) {
    MimeType* m = mime_nth(i);
    if (m && m->suffix_count > 0 && strstr(m->suffixes, key)) return m;
  }
  return nullptr;
}

// Walks the stored list: *start/*length of suffix n (without dot), or false.
static bool nth_suffix_span(const MimeType* m, int n, const char** start, size_t* length) {
  if (!m || n < 0 || n >= m->suffix_count) return false;
  const char* p = m->suffixes;
  for (int i = 0;; i++) {
    p = strchr(p, '.');
    if (!p) return false;
    const char* end = strchr(p, ' ');
    if (!end) end = p + strlen(p);
    if (i == n) {
      *start = p + 1;
      *length = (size_t)(end - p - 1);
      return true;
    }
    p = end;
  }
}

// Fails with -1 rather than cutting a suffix that does not fit in out.
int mime_nth_suffix(const MimeType* m, int n, char* out, size_t size) {
  const char* start;
  size_t length;
  if (!out || !nth_suffix_span(m, n, &start, &length) || length >= size) return -1;
  memcpy(out, start, length);
  out[length] = 0;
  return 0;
}

// Goes by the last path segment: "docs/readme" has no dot and is plain text, "docs/" has an empty
// segment and counts as HTML, and "a.tar.gz" is looked up as "gz". An unknown suffix gives
// application/octet-stream with encoding 0.
FormatId guess_type(const char* path, FormatId* encoding) {
  if (encoding) *encoding = 0;
  if (!path) return format_intern("application/octet-stream");
  const char* segment = strrchr(path, '/');
  segment = segment ? segment + 1 : path;
  const char* dot = strrchr(segment, '.');
  MimeType* m;
  if (!dot && *segment) {
    if (encoding) *encoding = format_intern("8bit");
    return format_intern("text/plain");
  }
  if (!dot) {
    m = mime_find_by_suffix("html");
  } else {
    char suffix[MIME_SUFFIX_MAX + 1];
    size_t n = 0;
    for (const char* p = dot + 1; *p && *p != '/' && n < MIME_SUFFIX_MAX; p++) suffix[n++] = *p;
    suffix[n] = 0;
    m = mime_find_by_suffix(suffix);
  }
  if (!m) return format_intern("application/octet-stream");
  if (encoding) *encoding = m->encoding;
  return m->type;
}

FormatId default_encoding(FormatId type) {
  MimeType* m = mime_find(type);
  return m && m->encoding ? m->encoding : format_intern("binary");
}

// Prefers the first suffix of at most three letters, so ".jpeg .jpg " yields ".jpg". If there is
// none, the first suffix is used, as with ".aiff".
int save_suffix(FormatId type, char* out, size_t size) {
  MimeType* m = mime_find(type);
  if (!m || m->suffix_count <= 0 || !out) return -1;
  const char* start = nullptr;
  size_t length = 0;
  for (int i = 0; i < m->suffix_count; i++) {
    const char* s;
    size_t n;
    if (!nth_suffix_span(m, i, &s, &n)) break;
    if (!start) start = s, length = n;
    if (n <= 3) {
      start = s, length = n;
      break;
    }
  }
  if (!start || length + 2 > size) return -1;
  out[0] = '.';
  memcpy(out + 1, start, length);
  out[length + 1] = 0;
  return 0;
}

// An older way of writing a command put "%ls" for the file name: read it as "%s".
static void fix_percent_l(char* command) {
  char* percent = strchr(command, '%');
  // Moves the tail, terminator included, one place left over the "l". Only the first percent sign
  // is examined. The ranges overlap, hence memmove.
  if (percent && percent[1] == 'l') memmove(percent + 1, percent + 2, strlen(percent + 2) + 1);
}

int mime_load_ini(const IniStore* ini, const char* path) {
  if (!ini) return -1;
  int result = 0;
  for (int n = 0;; n++) {
    char key[24], type[64];
    snprintf(key, sizeof key, "TYPE%d", n);
    // Numbering must have no gaps: reading stops at the first TYPEn that is missing or empty.
    if (ini->get_string(k_viewers, key, "", type, sizeof type, path) <= 0 || !type[0]) break;
    char command[261], service[256], suffixes[256], encoding[32], description[256];
    ini->get_string(k_viewers, type, "", command, sizeof command, path);
    fix_percent_l(command);
    ini->get_string(k_vdx_viewers, type, "", service, sizeof service, path);
    ini->get_string(k_suffixes, type, "", suffixes, sizeof suffixes, path);
    ini->get_string(k_encodings, type, "binary", encoding, sizeof encoding, path);
    if (!encoding[0]) copy_text(encoding, sizeof encoding, "binary");
    ini->get_string(k_descriptions, type, "", description, sizeof description, path);
    // One type that cannot be defined makes the result -1, but the remaining types are still read.
    if (!mime_define(type, description, suffixes, encoding, command, nullptr, service)) result = -1;
  }
  return result;
}

int mime_save_ini(const IniStore* ini, const char* path) {
  if (!ini) return -1;
  int result = 0;
  // Keeps the first error for the final result and lets the saving go on; the return value lets
  // the caller react to a particular one.
  auto put = [&](const char* section, const char* key, const char* value) {
    int r = ini->put_string(section, key, value, path);
    if (r < 0 && result == 0) result = r;
    return r;
  };
  int number = 0;
  for (int i = 0, count = mime_count(); i < count; i++) {
    const MimeType* m = mime_nth(i);
    const char* name = m ? format_name(m->type) : nullptr;
    if (!name || m->registered_at_run_time) continue;
    // A name the file cannot hold as a key is left out rather than written
    // half, which would break the numbering read back.
    if (put(k_suffixes, name, m->suffixes) == INI_ERR_BAD_NAME) continue;
    char key[24];
    // Counts only the types written, not the table index, so skipped types leave no gap.
    snprintf(key, sizeof key, "TYPE%d", number++);
    put(k_viewers, key, name);
    // A null value removes the key, so a viewer cleared since the last save does not come back.
    put(k_viewers, name, m->viewer_command[0] ? m->viewer_command : nullptr);
    put(k_encodings, name, m->encoding ? format_name(m->encoding) : nullptr);
    // Deleted when equal, so an older description is not read back.
    put(k_descriptions, name, strcmp(m->description, name) ? m->description : nullptr);
    put(k_vdx_viewers, name, m->dde_service);
  }
  char key[24];
  snprintf(key, sizeof key, "TYPE%d", number);
  // Removes the entry after the last one. After five types, TYPE0 to TYPE4, a TYPE5 left from a
  // longer list would otherwise be read back.
  put(k_viewers, key, nullptr);
  int r = prefs_write_helpers(&g_prefs, ini, path);
  if (r < 0 && result == 0) result = r;
  return result;
}
