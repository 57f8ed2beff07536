// The disk cache: index, index files, macros and mappings, eviction, the
// "CacheWriter" stream and the cache access method.
#include "pipeline/disk_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/app.h"
#include "core/messages.h"
#include "core/strtab.h"
#include "net/url.h"
#include "pipeline/conversion.h"
#include "pipeline/local_file.h"
#include "pipeline/mime.h"
#include "protocols/http.h"
#include "protocols/load_request.h"

// The time is cut to 32 bits, the width used for the times in an index entry.
static uint32_t system_now() { return (uint32_t)time(nullptr); }
// cache_touch reads the clock through this pointer, so the use times that steer eviction can be
// controlled from outside.
uint32_t (*g_cache_now)() = system_now;

static const char kIndexName[] = "MAIN.NDX";
static const char kIndexTemp[] = "MAIN.NEW";  // written first, then renamed over the index
// is_copy_name looks for this prefix when strays are deleted, so new copies and the clean-up must
// share it.
static const char kCopyPrefix[] = "gtr";

namespace {

// Null is returned both for null input and when memory runs out; a caller that must tell them
// apart has to check the input itself.
char* dup_text(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = (char*)malloc(n);
  if (d) memcpy(d, s, n);
  return d;
}

char* join(const char* a, const char* b) {
  size_t na = strlen(a), nb = strlen(b);
  char* d = (char*)malloc(na + nb + 1);
  if (!d) return nullptr;
  memcpy(d, a, na);
  // The extra byte copies the terminator of b along with its text.
  memcpy(d + na, b, nb + 1);
  return d;
}

// Both texts are owned. A URL that starts with prefix is looked for below dir, which has its
// macros already expanded.
struct Mapping {
  char* prefix;
  char* dir;
};

struct Macro {
  char* name;  // with its "$(" and ")"
  char* dir;
};

struct MacroList {
  Macro* items;
  int count;
};

// All state of the cache lives in one object. release_all frees the index, mappings and macros but
// leaves the settings and dir, which cache_init_with sets again when the cache is enabled.
struct CacheState {
  bool enabled;
  int policy;
  bool clear_on_exit;
  long size_kilobytes;
  char dir[LOCAL_PATH_MAX + 1];  // ends with '\', "" for no main cache
  StrTab* index;                 // URL -> CacheEntry*
  // Sum of the sizes of main entries in the index. Entries of read-only caches are not counted,
  // and a copy being written counts from its commit on.
  uint32_t total;
  Mapping* maps;
  int map_count;
  MacroList program_macros;
  // Held just while one read-only cache is loaded, so its macros do not reach the next one.
  MacroList cache_macros;        // of the read-only cache being read
  // Result of the index write at the last shutdown of an enabled cache.
  int last_write;
};

CacheState g;

void report_no_memory() { report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr); }

int macro_add(MacroList* list, const char* name, const char* dir) {
  Macro* grown = (Macro*)realloc(list->items, (size_t)(list->count + 1) * sizeof(Macro));
  if (!grown) return -1;
  // The grown block is stored at once, because realloc has given up the old one even if the copies
  // below fail. The count stays as it was until both texts exist.
  list->items = grown;
  // Four extra bytes hold "$(", ")" and the terminator: "CDROM1" needs 6 + 4 = 10.
  char* n = (char*)malloc(strlen(name) + 4);
  char* d = dup_text(dir);
  if (!n || !d) {
    free(n);
    free(d);
    return -1;
  }
  sprintf(n, "$(%s)", name);
  list->items[list->count].name = n;
  list->items[list->count].dir = d;
  list->count++;
  return 0;
}

void macros_clear(MacroList* list) {
  for (int i = 0; i < list->count; i++) {
    free(list->items[i].name);
    free(list->items[i].dir);
  }
  free(list->items);
  list->items = nullptr;
  list->count = 0;
}

// A macro is recognised just at the start of the text, with case respected. The closing bracket is
// part of the name, so "$(CDROM1)" does not match "$(CDROM12)".
const Macro* macro_match(const MacroList* list, const char* text) {
  for (int i = 0; i < list->count; i++) {
    size_t n = strlen(list->items[i].name);
    if (strncmp(text, list->items[i].name, n) == 0) return &list->items[i];
  }
  return nullptr;
}

// New text: text with a leading macro replaced by its directory (and '/'
// made '\'), or text unchanged.
char* expand_macros(const char* text) {
  // Program macros are tried first, so a read-only cache cannot redefine EXEDIR or a CDROM name.
  const Macro* m = macro_match(&g.program_macros, text);
  if (!m) m = macro_match(&g.cache_macros, text);
  if (!m) return dup_text(text);
  char* out = join(m->dir, text + strlen(m->name));
  if (out)
    for (char* p = out; *p; p++)
      if (*p == '/') *p = '\\';
  return out;
}

// Numbers the drives in the order reported, starting at 1: with letters D and E, "$(CDROM2)"
// becomes "E:\". This must run before a directory or an index line that uses these names is
// expanded.
void find_program_macros() {
  if (g_app.program_dir[0]) macro_add(&g.program_macros, "EXEDIR", g_app.program_dir);
  char letters[26];
  int n = cache_platform_cdroms(letters, (int)sizeof letters);
  for (int i = 0; i < n; i++) {
    char name[24], root[4] = {letters[i], ':', '\\', 0};
    snprintf(name, sizeof name, "CDROM%d", i + 1);
    if (macro_add(&g.program_macros, name, root) < 0) report_no_memory();
  }
}

int mapping_add(const char* prefix, const char* dir) {
  Mapping* grown = (Mapping*)realloc(g.maps, (size_t)(g.map_count + 1) * sizeof(Mapping));
  if (!grown) return -1;
  g.maps = grown;
  char* p = dup_text(prefix);
  // The directory is expanded now, since the macros of a read-only cache are cleared once its
  // index has been read.
  char* d = expand_macros(dir);
  if (!p || !d) {
    free(p);
    free(d);
    return -1;
  }
  g.maps[g.map_count].prefix = p;
  g.maps[g.map_count].dir = d;
  g.map_count++;
  return 0;
}

bool is_separator_field(char c) { return c == '\t' || c == ' '; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes an index field may not hold as they are.
bool needs_escape(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// The byte of a "%XX" at p that stands for an escaped byte, or -1.
int escaped_at(const char* p) {
  // Examples: "%20" gives 32 and "%25" gives 37, but "%41" gives -1, because a letter is never
  // written in escaped form and so must stay as it stands.
  if (p[0] != '%') return -1;
  int h = hex_value(p[1]);
  // The second digit is read just when the first one is valid, so a text ending in "%" is not read
  // past its terminator.
  int l = h < 0 ? -1 : hex_value(p[2]);
  if (l < 0) return -1;
  int v = h * 16 + l;
  // '%' itself too, so that a literal "%0A" in a URL survives the trip.
  // Never NUL: that would cut the field short.
  return v != 0 && (needs_escape((unsigned char)v) || v == '%') ? v : -1;
}

// A missing field or one without leading digits gives 0; anything after the digits is ignored.
uint32_t read_number(const char* s) { return s ? (uint32_t)strtoul(s, nullptr, 10) : 0; }

// Accepts a plain file name directly below dir. With dir "C:\CACHE\", the path "C:\CACHE\gtr1.TMP"
// passes, while "C:\CACHE\SUB\a" and the directory itself do not. An empty dir matches nothing.
bool path_is_in(const char* path, const char* dir) {
  size_t n = strlen(dir);
  if (!n || text_case_compare_n(path, dir, n) != 0) return false;
  const char* rest = path + n;
  return *rest && !strchr(rest, '\\') && !strchr(rest, '/') && strcmp(rest, "..") != 0 &&
         strcmp(rest, ".") != 0 && !strchr(rest, ':');
}

// Length of the file at path; -1 when it cannot be opened, -2 unknown.
long file_length(const char* path) {
  void* f = local_fs()->open(path);
  if (!f) return -1;
  long n = local_fs()->length(f);
  local_fs()->close(f);
  return n < 0 ? -2 : n;
}

void remove_file(const char* path) {
  if (path && local_fs()->remove) local_fs()->remove(path);
}

// The whole file in a new block, with a terminator; null when it cannot be read.
char* read_whole(const char* path, size_t* length) {
  void* f = local_fs()->open(path);
  if (!f) return nullptr;
  ByteBuffer b{};
  char block[LOCAL_BLOCK];
  long n;
  bool ok = true;
  // After a failed append the loop still reads to the end, and the flag makes the whole result
  // fail below, so a partial file is never returned.
  while ((n = local_fs()->read(f, block, sizeof block)) > 0)
    if (bytebuffer_append(&b, block, (size_t)n) < 0) ok = false;
  local_fs()->close(f);
  // A read error, a lost block and a failed terminator all end the same way. The terminator is not
  // counted in the reported length.
  if (n < 0 || !ok || bytebuffer_append_byte(&b, 0) < 0) {
    bytebuffer_free(&b);
    return nullptr;
  }
  *length = b.length - 1;
  return (char*)b.data;
}

// Takes ownership of e. The callers have already added the size of a main entry to the total, so a
// failure here takes it off again before the record is freed.
void index_add(const char* url, CacheEntry* e) {
  if (!g.index) g.index = strtab_new();
  if (!g.index || strtab_add_ok(g.index, url, nullptr, (StrTabData)e) < 0) {
    report_no_memory();
    if (e->main) g.total -= e->size;
    free(e->path);
    free(e);
  }
}

void entry_release(CacheEntry* e) {
  if (!e) return;
  free(e->path);
  free(e);
}

// Takes one line apart in place and turns it into a mapping or an index entry. Unknown or
// incomplete lines are ignored, and lack of memory costs just this line.
void add_index_line(char* line, bool main_cache, const char* index_dir) {
  CacheLine l;
  char kind = cache_parse_line(line, &l);
  if (kind == 'R') {
    if (mapping_add(l.url, l.path) < 0) report_no_memory();
    return;
  }
  if (kind != 'F') return;
  char* expanded = expand_macros(l.path);
  if (!expanded) {
    report_no_memory();
    return;
  }
  // A name without any backslash is relative to the directory of the index it came from; any other
  // path is used as expanded.
  char* path = strchr(expanded, '\\') ? dup_text(expanded) : join(index_dir, expanded);
  free(expanded);
  if (!path) {
    report_no_memory();
    return;
  }
  if (main_cache) {
    // The index may only name copies inside the cache directory: eviction
    // and clearing delete what it names.
    long n = path_is_in(path, g.dir) ? file_length(path) : -1;
    // A main copy is dropped when it cannot be opened or its length differs from the index, for
    // example 900 bytes on disk against 1000 recorded. An unknown length (-2) is let through.
    if (n == -1 || (n >= 0 && (uint32_t)n != l.size)) {
      free(path);
      return;
    }
  }
  // The first entry for a URL wins. Since the main index is read before the read-only ones, a main
  // copy hides a read-only copy of the same URL.
  if (cache_lookup(l.url)) {
    free(path);
    return;
  }
  CacheEntry* e = (CacheEntry*)calloc(1, sizeof(CacheEntry));
  if (!e) {
    free(path);
    report_no_memory();
    return;
  }
  e->size = l.size;
  e->path = path;
  e->type = format_intern(l.type);
  e->last_modified = l.last_modified;
  e->expires = l.expires;
  e->last_used = l.last_used;
  e->main = main_cache;
  e->reserved = l.reserved;
  e->use_count = l.use_count;
  // The size is added before index_add, which subtracts it again on failure.
  if (main_cache) g.total += e->size;
  index_add(l.url, e);
}

void read_index(const char* path, bool main_cache) {
  size_t len = 0;
  char* data = read_whole(path, &len);
  if (!data) return;
  char dir[LOCAL_PATH_MAX + 1];
  const char* slash = strrchr(path, '\\');
  // The directory part keeps its final backslash, so a relative name can be appended directly:
  // "C:\CACHE\MAIN.NDX" gives "C:\CACHE\".
  size_t dn = slash ? (size_t)(slash - path + 1) : 0;
  if (dn >= sizeof dir) dn = 0;
  memcpy(dir, path, dn);
  dir[dn] = 0;
  char line[CACHE_LINE_MAX + 1];
  size_t i = 0;
  // Each pass takes one line. The last one needs no newline, a CR before the newline is dropped,
  // and text beyond CACHE_LINE_MAX is cut off so that it fits the buffer.
  while (i < len) {
    size_t start = i;
    while (i < len && data[i] != '\n') i++;
    size_t n = i - start;
    if (i < len) i++;
    if (n && data[start + n - 1] == '\r') n--;
    if (n > CACHE_LINE_MAX) n = CACHE_LINE_MAX;
    memcpy(line, data + start, n);
    line[n] = 0;
    add_index_line(line, main_cache, dir);
  }
  free(data);
}

// Creates every missing directory along dir (which ends in '\').
void make_directories(char* dir) {
  if (!local_fs()->make_directory) return;
  for (char* p = dir; *p; p++) {
    // Each backslash ends one parent directory, except a leading one and the one after a drive
    // colon. "C:\A\B\" tries "C:\A" and then "C:\A\B". The text is cut and restored in place, so
    // dir must be writable.
    if (*p != '\\' || p == dir || p[-1] == ':') continue;
    *p = 0;
    if (!local_fs()->is_directory(dir)) local_fs()->make_directory(dir);
    *p = '\\';
  }
}

void settle_directory(const char* setting) {
  // An empty dir means that there is no main cache, and every early return leaves it so. Read-only
  // caches can still be used then.
  g.dir[0] = 0;
  if (!setting || !*setting) return;
  char* d = expand_macros(setting);
  if (!d) return;
  size_t n = strlen(d);
  // Two bytes are reserved, for a backslash that may have to be added and for the terminator.
  if (n + 2 > sizeof g.dir) {
    free(d);
    return;
  }
  memcpy(g.dir, d, n + 1);
  free(d);
  if (g.dir[n - 1] != '\\') {
    g.dir[n] = '\\';
    g.dir[n + 1] = 0;
  }
  if (!local_fs()->is_directory(g.dir)) make_directories(g.dir);
  // The directory is tested again after the attempt to create it, as make_directories reports
  // nothing.
  if (!local_fs()->is_directory(g.dir)) g.dir[0] = 0;
}

struct SectionPairs {
  char** keys;
  char** values;
  int count;
};

void collect_pair(void* ctx, const char* key, const char* value) {
  SectionPairs* s = (SectionPairs*)ctx;
  char** k = (char**)realloc(s->keys, (size_t)(s->count + 1) * sizeof(char*));
  // Each grown block is stored even if the other allocation fails, because the old pointer is no
  // longer valid. The count rises just when both copies exist, so pairs_free sees complete pairs.
  if (k) s->keys = k;
  char** v = (char**)realloc(s->values, (size_t)(s->count + 1) * sizeof(char*));
  if (v) s->values = v;
  char* kk = dup_text(key);
  char* vv = dup_text(value);
  if (!k || !v || !kk || !vv) {
    free(kk);
    free(vv);
    report_no_memory();
    return;
  }
  s->keys[s->count] = kk;
  s->values[s->count] = vv;
  s->count++;
}

void pairs_free(SectionPairs* s) {
  for (int i = 0; i < s->count; i++) {
    free(s->keys[i]);
    free(s->values[i]);
  }
  free(s->keys);
  free(s->values);
  *s = SectionPairs{};
}

void define_cache_macro(void* ctx, const char* key, const char* value) {
  if (macro_add(&g.cache_macros, key, value) < 0) report_no_memory();
}

// In "DiskCaches" each value is the path of an index and each key names a further section holding
// the macros for that cache. The pairs are collected first, then each key's section is read.
void read_only_caches(const char* settings_path) {
  if (!settings_path || !*settings_path) return;
  size_t len = 0;
  char* ini = read_whole(settings_path, &len);
  if (!ini) return;
  SectionPairs caches{};
  cache_ini_section(ini, len, "DiskCaches", collect_pair, &caches);
  for (int i = 0; i < caches.count; i++) {
    // Clearing comes before the new section is read, and the path is expanded after it, so the
    // path itself may use the macros of its own cache.
    macros_clear(&g.cache_macros);
    cache_ini_section(ini, len, caches.keys[i], define_cache_macro, nullptr);
    char* path = expand_macros(caches.values[i]);
    if (path) read_index(path, false);
    free(path);
  }
  macros_clear(&g.cache_macros);
  pairs_free(&caches);
  free(ini);
}

int find_index(const char* url) {
  return g.index && url ? strtab_find(g.index, url, nullptr, nullptr) : -1;
}

// The table stores the entry pointer as plain data. Null comes back for a position outside the
// table, which callers test.
CacheEntry* entry_at_index(int i) {
  StrTabData d = 0;
  if (!g.index || strtab_get(g.index, i, nullptr, nullptr, &d) < 0) return nullptr;
  return (CacheEntry*)d;
}

// Just main copies lose their file and their share of the total; for a read-only entry the record
// goes and the file stays. The entry is fetched first, because its slot is gone after the delete.
void remove_at(int i) {
  CacheEntry* e = entry_at_index(i);
  if (!e) return;
  if (e->main) {
    remove_file(e->path);
    g.total -= e->size;
  }
  strtab_delete(g.index, i);
  entry_release(e);
}

// Frees memory and leaves every file alone; deleting copies is up to the callers. The fields are
// reset to empty, so calling it twice in a row does no harm.
void release_all() {
  if (g.index) {
    for (int i = 0; i < strtab_count(g.index); i++) entry_release(entry_at_index(i));
    strtab_free(g.index);
  }
  g.index = nullptr;
  g.total = 0;
  for (int i = 0; i < g.map_count; i++) {
    free(g.maps[i].prefix);
    free(g.maps[i].dir);
  }
  free(g.maps);
  g.maps = nullptr;
  g.map_count = 0;
  macros_clear(&g.program_macros);
  macros_clear(&g.cache_macros);
}


bool is_copy_name(const char* name) {
  size_t n = strlen(name);
  // Prefix and ending take 3 + 4 = 7 characters, so at least one more must stand between them:
  // "gtr1.TMP" passes and "gtr.TMP" does not.
  return n > 7 && strncmp(name, kCopyPrefix, 3) == 0 && strcmp(name + n - 4, ".TMP") == 0;
}

bool named_by_entry(const char* path) {
  for (int i = 0; g.index && i < strtab_count(g.index); i++) {
    CacheEntry* e = entry_at_index(i);
    if (e && e->main && text_case_compare(e->path, path) == 0) return true;
  }
  return false;
}

// Removes copies in the cache directory that no main entry names, such as those left by an
// interrupted run. Directories and files with other names, the index among them, are skipped.
void delete_strays() {
  if (!g.dir[0]) return;
  void* d = local_fs()->dir_open(g.dir);
  if (!d) return;
  LocalDirEntry de;
  while (local_fs()->dir_next(d, &de)) {
    if (de.kind == LOCAL_KIND_DIRECTORY || !is_copy_name(de.name)) continue;
    char* path = join(g.dir, de.name);
    if (path && !named_by_entry(path)) remove_file(path);
    free(path);
  }
  local_fs()->dir_close(d);
}

}  // namespace

// ------------------------------------------------------------ index lines

char cache_parse_line(char* line, CacheLine* out) {
  *out = CacheLine{};
  // The line is split in place, and the results point into it, so it must outlive out. A run of
  // tabs and blanks counts as one separator, which means that an empty field cannot be expressed.
  char* fields[10];
  int n = 0;
  char* p = line;
  while (*p && n < 10) {
    while (is_separator_field(*p)) p++;
    if (!*p) break;
    fields[n++] = p;
    while (*p && !is_separator_field(*p)) p++;
    if (*p) *p++ = 0;
  }
  // The first field must be a single character, so a longer word is refused even if it starts with
  // F or R.
  if (n == 0 || fields[0][1]) return 0;
  char kind = fields[0][0];
  if (kind == 'R' && n >= 3) {
    out->url = fields[1];
    out->path = fields[2];
  } else if (kind == 'F' && n >= 8) {
    out->url = fields[1];
    out->size = read_number(fields[2]);
    out->last_modified = read_number(fields[3]);
    out->expires = read_number(fields[4]);
    out->last_used = read_number(fields[5]);
    out->type = fields[6];
    out->path = fields[7];
    // The last two fields are optional and read as 0 when the line ends after the path.
    out->use_count = n > 8 ? read_number(fields[8]) : 0;
    out->reserved = n > 9 ? read_number(fields[9]) : 0;
  } else {
    return 0;
  }
  // Unescaping waits until the fields are split; done earlier, an escaped blank would turn into a
  // separator.
  cache_unescape_field(out->url);
  cache_unescape_field(out->path);
  if (out->type) cache_unescape_field(out->type);
  if (!*out->url) return 0;
  out->kind = kind;
  return kind;
}

char* cache_escape_field(const char* text) {
  // The first pass counts with the same tests that the second one writes by, so the block fits
  // exactly: "a b" becomes "a%20b", 5 bytes and a terminator. The two passes must be changed
  // together.
  size_t n = 0;
  for (const char* p = text; *p; p++)
    n += needs_escape((unsigned char)*p) || escaped_at(p) >= 0 ? 3 : 1;
  char* out = (char*)malloc(n + 1);
  if (!out) return nullptr;
  char* o = out;
  for (const char* p = text; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (needs_escape(c)) {
      o += sprintf(o, "%%%02X", c);
    } else if (escaped_at(p) >= 0) {
      // Just the percent sign is replaced, and the digits follow as ordinary characters: a literal
      // "%0A" is stored as "%250A" and read back as "%0A".
      memcpy(o, "%25", 3);
      o += 3;
    } else {
      *o++ = (char)c;
    }
  }
  *o = 0;
  return out;
}

void cache_unescape_field(char* text) {
  char* o = text;
  // Works in place, since the output never gets ahead of the input. Decoded bytes are not looked
  // at again, so "%250A" ends as "%0A" and not as a line feed.
  for (char* p = text; *p;) {
    int v = escaped_at(p);
    if (v >= 0) {
      *o++ = (char)v;
      p += 3;
    } else {
      *o++ = *p++;
    }
  }
  *o = 0;
}

int cache_format_line(char* out, size_t size, const char* url, const CacheEntry* e,
                      const char* path) {
  char* u = cache_escape_field(url);
  char* p = cache_escape_field(path);
  const char* name = format_name(e->type);
  // A type without a name gets a general one, because an empty field would shift the path into its
  // place when the line is read.
  char* type = cache_escape_field(name && *name ? name : "application/octet-stream");
  int n = -1;
  if (u && p && type && *u && *p) {
    n = snprintf(out, size, "F\t%s\t%lu\t%lu\t%lu\t%lu\t%s\t%s\t%lu\t%lu\n", u,
                 (unsigned long)e->size, (unsigned long)e->last_modified,
                 (unsigned long)e->expires, (unsigned long)e->last_used, type, p,
                 (unsigned long)e->use_count, (unsigned long)e->reserved);
    // snprintf returns the length it needed, so a value of size or more means a cut line, which is
    // reported as -1.
    if (n >= (int)size) n = -1;
  }
  free(u);
  free(p);
  free(type);
  return n;
}

void cache_ini_section(const char* data, size_t len, const char* section,
                       void (*fn)(void* ctx, const char* key, const char* value), void* ctx) {
  if (!data || !section) return;
  bool inside = false, seen = false;
  size_t i = 0;
  char line[1024];
  while (i < len) {
    size_t start = i;
    while (i < len && data[i] != '\n') i++;
    size_t n = i - start;
    if (i < len) i++;
    // Longer lines are cut to 1023 characters and the rest is skipped.
    if (n >= sizeof line) n = sizeof line - 1;
    memcpy(line, data + start, n);
    line[n] = 0;
    char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r') p++;
    char* end = p + strlen(p);
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) *--end = 0;
    if (*p == '[') {
      // Any new header ends the wanted section, even one without a closing bracket.
      if (inside) return;  // only the first section of that name counts
      char* close = strchr(p, ']');
      if (!close) continue;
      *close = 0;
      char* name = p + 1;
      while (*name == ' ' || *name == '\t') name++;
      char* ne = name + strlen(name);
      while (ne > name && (ne[-1] == ' ' || ne[-1] == '\t')) *--ne = 0;
      inside = !seen && text_case_compare(name, section) == 0;
      if (inside) seen = true;
      continue;
    }
    if (!inside || *p == ';') continue;
    char* eq = strchr(p, '=');
    if (!eq) continue;
    char* ke = eq;
    while (ke > p && (ke[-1] == ' ' || ke[-1] == '\t')) ke--;
    *ke = 0;
    char* v = eq + 1;
    while (*v == ' ' || *v == '\t') v++;
    size_t vn = strlen(v);
    // One pair of matching quotes is removed, so that a value may keep blanks at its ends. A lone
    // quote stays, as the length must be at least 2.
    if (vn >= 2 && (v[0] == '"' || v[0] == '\'') && v[vn - 1] == v[0]) {
      v[vn - 1] = 0;
      v++;
    }
    // Key and value lie in the local line buffer and are overwritten by the next line, so fn must
    // copy what it keeps. Lines with an empty key are skipped.
    if (*p) fn(ctx, p, v);
  }
}

// ------------------------------------------------------------ life cycle

void cache_init_with(const CacheSettings* s) {
  // An enabled cache is shut down properly first, which saves its index or clears its copies,
  // before anything new is read.
  if (g.enabled) cache_shutdown();
  release_all();
  g.enabled = s && s->enabled;
  if (!g.enabled) return;
  g.policy = s->verify_policy;
  g.clear_on_exit = s->clear_on_exit;
  g.size_kilobytes = s->size_kilobytes;
  g.index = strtab_new();
  if (!g.index) {
    report_no_memory();
    g.enabled = false;
    return;
  }
  // The order matters from here on: the directory may use the program macros, the main index needs
  // the directory, and the read-only caches come last so that main entries win.
  find_program_macros();
  settle_directory(s->directory);
  if (g.dir[0]) {
    char* path = join(g.dir, kIndexName);
    if (path) read_index(path, true);
    free(path);
  }
  read_only_caches(s->settings_path);
  // Asking for 0 bytes trims the copies already on disk, in case the size setting has been lowered
  // since they were stored.
  cache_make_room(0);
}

void cache_init() {
  CacheSettings s{};
  s.enabled = g_prefs.enable_disk_cache;
  s.directory = g_prefs.cache_directory;
  s.size_kilobytes = g_prefs.cache_size_kilobytes;
  s.verify_policy = g_prefs.cache_verify_policy;
  s.clear_on_exit = g_prefs.cache_clear_on_exit;
  s.settings_path = prefs_path();
  cache_init_with(&s);
}

int cache_write_index() {
  // Without a directory, or without functions to create and rename files, nothing is touched.
  if (!g.dir[0] || !local_fs()->create || !local_fs()->rename) return CACHE_ERR_IO;
  char* temp = join(g.dir, kIndexTemp);
  char* final_path = join(g.dir, kIndexName);
  void* f = temp && final_path ? local_fs()->create(temp) : nullptr;
  bool ok = f != nullptr;
  char line[CACHE_LINE_MAX * 3 + 64];
  size_t dn = strlen(g.dir);
  for (int i = 0; ok && g.index && i < strtab_count(g.index); i++) {
    const char* url = nullptr;
    strtab_get(g.index, i, &url, nullptr, nullptr);
    CacheEntry* e = entry_at_index(i);
    // Entries of read-only caches are left out; they are read from their own index files at the
    // next start.
    if (!e || !e->main) continue;
    // Copies inside the directory are named relative to it, so the
    // directory can be moved.
    const char* p = path_is_in(e->path, g.dir) ? e->path + dn : e->path;
    int n = cache_format_line(line, sizeof line, url, e, p);
    // An entry that cannot be formatted is skipped, while a failed write ends the loop.
    if (n > 0) ok = local_fs_write_text(f, line);
  }
  // The file is closed even after an earlier error, and before the rename. A failing close counts
  // as a failed write, so an incomplete file does not replace the index.
  if (f && local_fs()->close_written(f) < 0) ok = false;
  if (ok) ok = local_fs()->rename(temp, final_path) == 0;
  // The old index is still in place at this point; just the unfinished new one goes.
  if (!ok && temp) remove_file(temp);
  free(temp);
  free(final_path);
  return ok ? CACHE_OK : CACHE_ERR_IO;
}

void cache_shutdown() {
  // Index and mappings are freed even when the cache is off, and last_write keeps its earlier
  // value.
  if (!g.enabled) {
    release_all();
    return;
  }
  g.last_write = CACHE_OK;
  if (g.clear_on_exit) {
    // Deletes the main copies and then the index that names them. The records stay in the table
    // until release_all below, so the positions do not shift during the loop.
    for (int i = 0; g.index && i < strtab_count(g.index); i++) {
      CacheEntry* e = entry_at_index(i);
      if (e && e->main) {
        remove_file(e->path);
        g.total -= e->size;
      }
    }
    if (g.dir[0]) {
      char* path = join(g.dir, kIndexName);
      remove_file(path);
      free(path);
    }
  } else if (g.dir[0]) {
    g.last_write = cache_write_index();
    // With the old index kept, its copies must stay too.
    if (g.last_write == CACHE_OK) delete_strays();
  }
  release_all();
  g.enabled = false;
}

void cache_reset() {
  if (g.enabled) {
    // Setting the flag makes the shutdown delete all main copies instead of saving the index.
    // cache_init then reads the setting again from the preferences if the cache is enabled.
    g.clear_on_exit = true;
    cache_shutdown();
  }
  cache_init();
}

int cache_last_write_status() { return g.last_write; }
bool cache_enabled() { return g.enabled; }
uint32_t cache_total() { return g.total; }
const char* cache_directory() { return g.dir; }

// ------------------------------------------------------------ index

CacheEntry* cache_lookup(const char* url) {
  int i = find_index(url);
  return i < 0 ? nullptr : entry_at_index(i);
}

// Count and time are what cache_make_room compares, so every use that should protect a copy from
// eviction must come through here.
void cache_touch(CacheEntry* e) {
  if (!e) return;
  e->use_count++;
  e->last_used = g_cache_now();
}

void cache_remove(const char* url) {
  int i = find_index(url);
  if (i >= 0) remove_at(i);
}

// Evicts main entries until n more bytes fit, one per pass. Entry pointers held by a caller may be
// freed by this call.
int cache_make_room(uint32_t n) {
  // The sums are made in 64 bits: a total of 4,000,000,000 plus 500,000,000 would wrap in 32 bits
  // and look small. A size setting of 0 or less gives a limit of 0.
  uint64_t limit = g.size_kilobytes > 0 ? (uint64_t)g.size_kilobytes * 1024u : 0;
  while (limit < (uint64_t)g.total + n) {
    int victim = -1;
    CacheEntry* best = nullptr;
    for (int i = 0; g.index && i < strtab_count(g.index); i++) {
      CacheEntry* e = entry_at_index(i);
      if (!e || !e->main) continue;
      // The least used entry goes first, and among equals the one unused for longest. With counts
      // 3, 1, 1 and times 50, 90, 70 the third is chosen.
      if (!best || e->use_count < best->use_count ||
          (e->use_count == best->use_count && e->last_used < best->last_used)) {
        best = e;
        victim = i;
      }
    }
    // No main entry is left to remove, so the request does not fit at all.
    if (victim < 0) return CACHE_ERR_NO_ROOM;
    remove_at(victim);
  }
  return CACHE_OK;
}

int cache_entry_count() { return g.index ? strtab_count(g.index) : 0; }

CacheEntry* cache_entry_at(int i, const char** url) {
  if (!g.index || strtab_get(g.index, i, url, nullptr, nullptr) < 0) return nullptr;
  return entry_at_index(i);
}

// ------------------------------------------------------------ decisions

bool cache_policy_serves(const CacheEntry* e, int policy, uint8_t flags) {
  if (!e) return false;
  // An entry of a read-only cache is served under every policy. A main copy needs the "never
  // verify" policy, the flag, or an earlier check under "once"; verified is not saved in the
  // index, so that check holds for the current run.
  if (!e->main) return true;
  if (policy == CACHE_VERIFY_NEVER || (flags & LRF_NO_VERIFY)) return true;
  return policy == CACHE_VERIFY_ONCE && e->verified;
}

// A modification time is required because cache_check_response compares copies by it.
bool cache_reply_storable(int32_t method, long status, time_t last_modified) {
  return (method == METHOD_GET || method == METHOD_DEFAULT) && status >= 200 && status <= 299 &&
         last_modified != 0;
}

char* cache_mapped_path(const char* url) {
  if (!url) return nullptr;
  // The search runs backwards, so the mapping added last wins. Once a prefix matches, a refused
  // rest ends the search and earlier mappings are not tried.
  for (int i = g.map_count - 1; i >= 0; i--) {
    size_t n = strlen(g.maps[i].prefix);
    if (strncmp(url, g.maps[i].prefix, n) != 0) continue;
    char* rest = dup_text(url + n);
    if (!rest) return nullptr;
    // The query and fragment are cut before unescaping, so an escaped question mark remains part
    // of the file name. The checks come after it and judge the text in its final form.
    rest[strcspn(rest, "?#")] = 0;
    url_unescape(rest);
    // The rest stays inside the mapped directory: no "..", no drive, no
    // backslash of its own and no control characters.
    bool bad = strchr(rest, '\\') || strchr(rest, ':');
    for (char* p = rest; *p && !bad; p++) bad = (unsigned char)*p < 0x20 || *p == 0x7f;
    const char* seg = rest;
    while (!bad && seg) {
      const char* end = strchr(seg, '/');
      size_t sn = end ? (size_t)(end - seg) : strlen(seg);
      // Whole segments are compared, so "a..b" is accepted while "." and ".." are not.
      if ((sn == 2 && seg[0] == '.' && seg[1] == '.') || (sn == 1 && seg[0] == '.')) bad = true;
      seg = end ? end + 1 : nullptr;
    }
    if (bad) {
      free(rest);
      return nullptr;
    }
    for (char* p = rest; *p; p++)
      if (*p == '/') *p = '\\';
    const char* dir = g.maps[i].dir;
    size_t dn = strlen(dir);
    bool dir_sep = dn && dir[dn - 1] == '\\';
    const char* r = rest;
    if (dir_sep && *r == '\\') r++;
    char* out = (char*)malloc(dn + strlen(r) + 2);
    if (out) sprintf(out, "%s%s%s", dir, (!dir_sep && *r && *r != '\\') ? "\\" : "", r);
    free(rest);
    return out;
  }
  return nullptr;
}

bool cache_should_serve(const char* url, int32_t method, uint8_t flags) {
  if (!g.enabled || !url || (flags & LRF_RELOAD)) return false;
  if (method != METHOD_GET && method != METHOD_DEFAULT) return false;
  CacheEntry* e = cache_lookup(url);
  // An existing entry decides alone: if the policy refuses it, the mappings are not asked.
  if (e) return cache_policy_serves(e, g.policy, flags);
  char* mapped = cache_mapped_path(url);
  free(mapped);
  return mapped != nullptr;
}

bool cache_check_response(const char* url, time_t last_modified) {
  if (!g.enabled || !last_modified) return false;
  CacheEntry* e = cache_lookup(url);
  if (!e) return false;
  // A copy dated 1000 is current for a reply dated 1000 or earlier. For 1001 a main copy is
  // removed along with its file, while a read-only one is kept and counts as current.
  if (!e->main || (time_t)e->last_modified >= last_modified) {
    e->verified = true;
    cache_touch(e);
    return true;
  }
  cache_remove(url);
  return false;
}

int32_t cache_load_fn(WindowContext* w, int32_t state, void** data) {
  // Just the start state is handled here. It fills in the request, and the file loader takes over
  // in the same call and in all later states.
  if (state != STATE_START) return load_local_file_from_cache(w, state, data);
  LoadFrame* f = (LoadFrame*)*data;
  if (!f) return STATE_DONE;
  LoadRequest* req = f->request;
  // A copy is of a GET: it is never the answer to a POST.
  if (req->method != METHOD_GET && req->method != METHOD_DEFAULT) {
    *f->status = LOAD_FAILED;
    return STATE_DONE;
  }
  const char* url = req->anchor ? req->anchor->current_url : nullptr;
  CacheEntry* e = cache_lookup(url);
  char* path = nullptr;
  if (e) {
    // The entry is given up just when the file cannot be opened; an unknown length still goes to
    // the loader.
    if (file_length(e->path) == -1) {
      // The copy went away behind our back: forget it and fetch.
      cache_remove(url);
      char* scheme = url_parse(url, nullptr, URL_SCHEME);
      // The method row is looked up before the scheme text is freed. From here on e is no longer
      // valid, and each path of this branch returns without using it.
      const AccessMethod* m = scheme ? access_method_row(scheme) : nullptr;
      free(scheme);
      if (m && m->machine) {
        *data = nullptr;
        // The frame now belongs to the protocol's machine. Our own pointer to it was cleared
        // first, so the block is not held twice.
        task_push(m->machine, f);
        return STATE_DONE;
      }
      *f->status = LOAD_NOT_FOUND;
      return STATE_DONE;
    }
    cache_touch(e);
    // The request gets its own copy of the path, as the entry may be evicted and freed later.
    path = dup_text(e->path);
    req->content_type = e->type;
    // The copy holds the bytes as received: text must pass the newline
    // filter, or CR LF would be shown as two line ends.
    req->content_encoding = default_encoding(e->type);
  } else {
    path = cache_mapped_path(url);
    if (path) {
      FormatId enc = 0;
      // A mapped file has no entry to tell its type, so type and encoding are guessed from the
      // name.
      req->content_type = guess_type(path, &enc);
      req->content_encoding = enc ? enc : default_encoding(req->content_type);
    }
  }
  if (!path) {
    *f->status = e ? LOAD_FAILED : LOAD_NOT_FOUND;
    return STATE_DONE;
  }
  // The request owns local_file, so the old text is released before the new one takes its place.
  free(req->local_file);
  req->local_file = path;
  req->cache_mode = 1;
  // Still owned by the index, and null for a mapped file.
  req->cache_entry = e;
  req->flags |= LRF_FROM_CACHE;
  return load_local_file_from_cache(w, state, data);
}

// ------------------------------------------------------------ copies

void cache_entry_free(CacheEntry* e) {
  if (!e) return;
  remove_file(e->path);
  entry_release(e);
}

// Prepares a temporary file and a record for a new copy. The caller owns the result, normally to
// pass it to new_cache_writer; index and total stay unchanged until commit.
CacheEntry* cache_begin_copy(const char* url, FormatId type, long content_length) {
  if (!g.enabled || !g.dir[0] || !url || !local_fs()->temp_file) return nullptr;
  CacheEntry* old = cache_lookup(url);
  // A URL served from a read-only cache is not copied again. Old is not used after this point,
  // because making room may free it.
  if (old && !old->main) return nullptr;
  // An unknown length counts as 0, so just the present total is held to the limit. commit puts the
  // real length in its place.
  uint32_t n = content_length > 0 ? (uint32_t)content_length : 0;
  if (cache_make_room(n) != CACHE_OK) return nullptr;
  char path[LOCAL_PATH_MAX + 1];
  if (local_fs()->temp_file(g.dir, kCopyPrefix, path, sizeof path) < 0) return nullptr;
  CacheEntry* e = (CacheEntry*)calloc(1, sizeof(CacheEntry));
  char* p = dup_text(path);
  if (!e || !p) {
    remove_file(path);
    free(e);
    free(p);
    return nullptr;
  }
  e->size = n;
  e->path = p;
  e->type = type;
  e->main = true;
  return e;
}

namespace {

// cls comes first so that a pointer to this block can serve as a Stream pointer. The class itself
// is stored in the block, so it lives as long as the stream.
struct CacheWriter {
  StreamClass* cls;
  StreamClass own_class;
  Stream* inner;
  CacheEntry* entry;
  char* url;
  void* file;
  long expected;
  long written;
};

// The file is closed before it is deleted. A null file then makes writer_save ignore further data,
// while the entry stays for writer_free to release.
void writer_abandon_file(CacheWriter* c) {
  if (c->file) local_fs()->close_written(c->file);
  c->file = nullptr;
  remove_file(c->entry ? c->entry->path : nullptr);
}

void writer_save(CacheWriter* c, const char* bytes, size_t n) {
  if (!c->file || !n) return;
  // A failed or short write gives up the copy and nothing else: the data still goes to the inner
  // stream, and the sender does not notice.
  if (local_fs()->write(c->file, bytes, n) != (long)n) {
    writer_abandon_file(c);
    return;
  }
  c->written += (long)n;
}

int cw_write_block(Stream* s, const char* bytes, size_t n) {
  CacheWriter* c = (CacheWriter*)s;
  writer_save(c, bytes, n);
  return c->inner->cls->write_block(c->inner, bytes, n);
}

int cw_write_char(Stream* s, int ch) {
  CacheWriter* c = (CacheWriter*)s;
  char b = (char)ch;
  writer_save(c, &b, 1);
  return c->inner->cls->write_char(c->inner, ch);
}

int cw_write_string(Stream* s, const char* text) {
  CacheWriter* c = (CacheWriter*)s;
  writer_save(c, text, strlen(text));
  return c->inner->cls->write_string(c->inner, text);
}

void commit(CacheWriter* c) {
  CacheEntry* e = c->entry;
  // Detached first, so that writer_free does not delete the file that is now being kept.
  c->entry = nullptr;
  long n = file_length(e->path);
  // An empty file, a missing one and one of unknown length are all dropped.
  if (n <= 0) {
    cache_entry_free(e);
    return;
  }
  e->size = (uint32_t)n;
  e->verified = true;
  // The former copy of this URL goes before the new one is counted and added, so the total never
  // holds both.
  cache_remove(c->url);
  g.total += e->size;
  index_add(c->url, e);
}

void writer_free(CacheWriter* c) {
  cache_entry_free(c->entry);
  free(c->url);
  free(c);
}

void cw_finish(Stream* s) {
  CacheWriter* c = (CacheWriter*)s;
  // Saved here because writer_free releases c before the inner stream is finished.
  Stream* inner = c->inner;
  if (c->file) {
    bool ok = local_fs()->close_written(c->file) == 0;
    c->file = nullptr;
    // A body cut short of its announced length is not the document.
    if (c->expected > 0 && c->written < c->expected) ok = false;
    // The cache may have been switched off while data was arriving. Without a commit the entry
    // still belongs to c, and writer_free deletes its file.
    if (ok && g.enabled) commit(c);
  }
  writer_free(c);
  inner->cls->finish(inner);
}

void cw_cancel(Stream* s, int code) {
  CacheWriter* c = (CacheWriter*)s;
  Stream* inner = c->inner;
  writer_abandon_file(c);
  writer_free(c);
  inner->cls->cancel(inner, code);
}

int32_t cw_prepare(WindowContext* w, int32_t state, void** data) {
  PrepareFrame* frame = (PrepareFrame*)*data;
  if (state != STATE_START || !frame) return STATE_DONE;
  CacheWriter* c = (CacheWriter*)frame->stream;
  if (!c->inner->cls->prepare) {
    *frame->status = 1;
    return STATE_DONE;
  }
  // The inner machine writes to the same status address, so its answer reaches our caller
  // directly. If the push fails, push_prepare has already stored -1 there.
  push_prepare(c->inner, frame->request, frame->status);
  return STATE_DONE;
}

}  // namespace

// Takes over the entry in every case: on failure both record and file are gone. The stream is
// taken just on success, so a caller that gets null still has its chain.
Stream* new_cache_writer(Stream* stream, CacheEntry* entry, const char* url, long expected) {
  if (!stream || !entry || !url || !local_fs()->create) {
    cache_entry_free(entry);
    return nullptr;
  }
  CacheWriter* c = (CacheWriter*)g_pipeline_calloc(1, sizeof(CacheWriter));
  char* u = dup_text(url);
  // The file is opened last, so no open file has to be closed if one of the allocations fails.
  void* file = c && u ? local_fs()->create(entry->path) : nullptr;
  if (!file) {
    free(c);
    free(u);
    cache_entry_free(entry);
    return nullptr;
  }
  c->own_class.name = "CacheWriter";
  c->own_class.progress_text = "";
  c->own_class.progress_text_sized = "";
  // Set just when the inner stream has a prepare step, so the wrapper shows the same behaviour to
  // its caller.
  c->own_class.prepare = stream->cls->prepare ? cw_prepare : nullptr;
  c->own_class.finish = cw_finish;
  c->own_class.cancel = cw_cancel;
  c->own_class.write_char = cw_write_char;
  c->own_class.write_string = cw_write_string;
  c->own_class.write_block = cw_write_block;
  c->cls = &c->own_class;
  c->inner = stream;
  c->entry = entry;
  c->url = u;
  c->file = file;
  c->expected = expected > 0 ? expected : 0;
  return (Stream*)c;
}

// ------------------------------------------------------------ hooks

Stream* cache_wrap_writer(WindowContext* w, LoadRequest* req, const char* url, Stream* chain) {
  // Whatever prevents a copy, the chain is returned unchanged and the document still loads, merely
  // without being stored.
  if (!g.enabled || !req || !chain || !url) return chain;
  if (req->method != METHOD_GET && req->method != METHOD_DEFAULT) return chain;
  if (!req->last_modified) return chain;
  CacheEntry* e = cache_begin_copy(url, req->content_type, req->content_length);
  if (!e) return chain;
  // Gives the new copy a count of 1 and the present time; otherwise its zeros would make it the
  // first choice for eviction.
  cache_touch(e);
  e->last_modified = (uint32_t)req->last_modified;
  e->expires = (uint32_t)req->expires;
  Stream* s = new_cache_writer(chain, e, url, req->content_length);
  return s ? s : chain;
}

bool cache_usable(LoadRequest* req) {
  return req && req->anchor &&
         cache_should_serve(req->anchor->current_url, req->method, req->flags);
}

// Asks just whether something local exists for the URL. Unlike cache_should_serve, it ignores the
// verify policy, the method and the reload flag.
bool cache_has_local(const char* text) {
  if (!g.enabled || !text) return false;
  if (cache_lookup(text)) return true;
  char* mapped = cache_mapped_path(text);
  free(mapped);
  return mapped != nullptr;
}

// The same machine serves a direct load from the cache and the HTTP case where a reply shows that
// the copy is current.
void disk_cache_install_hooks() {
  g_disk_cache_hooks.usable = cache_usable;
  g_disk_cache_hooks.machine = cache_load_fn;
  g_url_hooks.cache_has_local = cache_has_local;
  g_http_cache_hooks.copy_is_current = cache_check_response;
  g_http_cache_hooks.reader = cache_load_fn;
  g_http_cache_hooks.wrap_writer = cache_wrap_writer;
}

// Returns true even when the cache is disabled or has no directory, so the program can start
// without one.
bool disk_cache_init() {
  cache_init();
  return true;
}

void disk_cache_close() { cache_shutdown(); }
