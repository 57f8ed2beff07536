// The disk cache: copies of documents fetched over HTTP, kept in one
// writable main cache directory described by "MAIN.NDX", plus any number of
// read-only caches (a copy of a site on a CD-ROM) listed in the settings.
//
// One process-wide index maps URLs to CacheEntry records, in insertion order.
// The index owns its entries and their paths. Copies are written through a
// "CacheWriter" stream that the HTTP client puts in front of its chain, so a
// copy holds the bytes exactly as received; an entry enters the index only
// when its writer finishes with a whole body. Files are reached through the
// LocalFs table of pipeline/local_file.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/scheduler.h"
#include "pipeline/stream.h"

struct LoadRequest;
struct WindowContext;
struct StrTab;

enum {
  CACHE_LINE_MAX = 4095,        // characters of an index line that are read
  CACHE_VERIFY_NEVER = 0,
  CACHE_VERIFY_ONCE = 1,        // once per run of the program
  CACHE_VERIFY_ALWAYS = 2,
};

enum {
  CACHE_OK = 0,
  CACHE_ERR_IO = -1,            // a file could not be written; the old one is kept
  CACHE_ERR_NO_MEMORY = -2,
  CACHE_ERR_NO_ROOM = -3,
};

struct CacheEntry {
  uint32_t size;           // bytes of the copy
  char* path;              // full path of the copy (owned)
  FormatId type;
  uint32_t last_modified;  // seconds since 1970, from Last-Modified
  uint32_t expires;        // from Expires: recorded, not used for decisions
  uint32_t last_used;
  bool main;               // false: a read-only cache's entry
  uint32_t reserved;       // kept unchanged through the index
  uint32_t use_count;
  bool verified;           // checked against the server (or written) in this run
};

// The cache's settings, copied from g_prefs by cache_init. Tests may set
// them through cache_init_with.
struct CacheSettings {
  bool enabled;
  const char* directory;     // may start with a macro; "" for no main cache
  long size_kilobytes;
  int verify_policy;         // CACHE_VERIFY_*
  bool clear_on_exit;
  const char* settings_path; // the INI file with "DiskCaches"; null for none
};

// --- Life cycle ---
void cache_init();                                 // from g_prefs; nothing unless enabled
void cache_init_with(const CacheSettings* settings);
void cache_shutdown();                             // writes the index or clears the cache
void cache_reset();                                // shut down clearing everything, init again
// The result of the last index write at shutdown: CACHE_OK or CACHE_ERR_IO.
int cache_last_write_status();
bool cache_enabled();
uint32_t cache_total();
const char* cache_directory();                     // with its trailing '\', "" for none

// --- Index ---
CacheEntry* cache_lookup(const char* url);         // borrowed, or null
void cache_touch(CacheEntry* entry);               // use count + 1, last used = now
void cache_remove(const char* url);                // deletes the copy too (main entries)
int cache_make_room(uint32_t n);                   // CACHE_OK or CACHE_ERR_NO_ROOM
int cache_entry_count();
// The i-th entry in index order, its URL in *url; null past the end.
CacheEntry* cache_entry_at(int i, const char** url);
// Writes the main cache's index now (temporary file, then renamed over
// "MAIN.NDX"). CACHE_OK, or CACHE_ERR_IO with the old index untouched.
int cache_write_index();

// --- Decisions (pure) ---
// Whether an entry may be served without asking the server.
bool cache_policy_serves(const CacheEntry* entry, int verify_policy, uint8_t request_flags);
// Only whole, successful replies to GET are stored.
bool cache_reply_storable(int32_t method, long status_code, time_t last_modified);

// --- Serving ---
// True when the request goes to the cache access method: only GET, not a
// reload, and an entry the policy allows or a mapping.
bool cache_should_serve(const char* url, int32_t method, uint8_t request_flags);
// The reply's Last-Modified against the copy: true when the copy is
// current (marked verified and touched); an older copy is removed.
bool cache_check_response(const char* url, time_t last_modified);
// The cache access method: a machine with a LoadFrame.
int32_t cache_load_fn(WindowContext* w, int32_t state, void** data);
// New text with the mapped file of url, or null when no mapping applies or
// the rest of the URL would leave the mapped directory.
char* cache_mapped_path(const char* url);

// --- Writing copies ---
// A new main entry for a copy (not yet in the index), or null: no
// directory, a read-only copy exists, or no room. The caller owns it until
// it is handed to new_cache_writer.
CacheEntry* cache_begin_copy(const char* url, FormatId type, long content_length);
void cache_entry_free(CacheEntry* entry);          // deletes the copy's file too
// Wraps stream in a "CacheWriter" for entry (taken over in every case).
// expected_length is the announced length, 0 when unknown: a shorter body is
// never committed. Null when the copy's file cannot be opened; stream is then
// still the caller's.
Stream* new_cache_writer(Stream* stream, CacheEntry* entry, const char* url, long expected_length);

// The HTTP client's writer hook: wraps chain for a reply to a GET that
// carries Last-Modified (the caller passes only 2xx replies). Returns the
// new first stream, or chain itself when no copy is made.
Stream* cache_wrap_writer(WindowContext* w, LoadRequest* req, const char* url, Stream* chain);
// The dispatcher's test and the typed-URL test.
bool cache_usable(LoadRequest* req);
bool cache_has_local(const char* text);

// --- Index lines (pure) ---
// One "F" or "R" line split into fields; tabs and spaces separate them.
struct CacheLine {
  char kind;          // 'F', 'R', or 0 for a line that is ignored
  char* url;          // unescaped, pointers into the caller's buffer
  char* type;
  char* path;
  uint32_t size, last_modified, expires, last_used, use_count, reserved;
};
// Splits line (changed in place). Returns line->kind.
char cache_parse_line(char* line, CacheLine* out);
// Formats an "F" line (with its '\n') into out, with URL and path escaped
// so they hold no space or control character. Returns the length, or -1
// when it does not fit.
int cache_format_line(char* out, size_t size, const char* url, const CacheEntry* e,
                      const char* path);
// Reversible escaping for index fields: space, controls and DEL become %XX;
// a '%' that would read back as one of those becomes %25. New text or null.
char* cache_escape_field(const char* text);
void cache_unescape_field(char* text);  // in place

// --- Settings text (pure) ---
// Calls fn for each "key=value" line of the first section named section
// (case-insensitive) of the INI text. Values are trimmed, one pair of
// surrounding quotes stripped.
void cache_ini_section(const char* data, size_t len, const char* section,
                       void (*fn)(void* ctx, const char* key, const char* value), void* ctx);

// --- Hooks ---
// Fills the dispatcher's disk-cache slots, the HTTP client's cache hooks
// and the typed-URL test.
void disk_cache_install_hooks();
// Start-up and shutdown slots of the program.
bool disk_cache_init();
void disk_cache_close();
// The clock, replaceable by tests.
extern uint32_t (*g_cache_now)();
// CD-ROM drive letters in order, for the $(CDROMn) macros: the count.
int cache_platform_cdroms(char* letters, int max);
