// Load requests, address records and the access-method table.
//
// Every fetch is described by one LoadRequest: which URL (through its
// Anchor), for which window, by which method, into which output format. An
// access method is chosen by the dispatcher from the URL's scheme and runs as
// a synchronous function or as a state machine on the current task.
//
// Ownership: an Anchor belongs to whoever created the request (the task that
// made it); request_free() does not free the anchor. A request owns its
// conversion list, local_file and head_text; referer is borrowed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/scheduler.h"
#include "pipeline/stream.h"

struct WindowContext;
struct ConversionList;  // the request's conversion list (pipeline/conversion.h)
struct ByteBuffer;
struct Document;

// Outcomes written by access methods into the requester's status word.
enum {
  LOAD_DONE = 29999,            // finished (or failed and already reported)
  LOAD_REDIRECTED = 29998,      // anchor's current URL replaced: load it again
  LOAD_NOT_FOUND = -403,
  LOAD_NO_CONVERTER = -501,
  LOAD_NO_URL = -12,
  LOAD_NOT_APPLICABLE = -10,    // e.g. a telnet link fetched for a stream
  LOAD_REFUSED = -2,            // request not built, or refused
  LOAD_FAILED = -1,             // and any other negative value
};

// Redirections followed for one load before giving up: a cycle, or a reply
// that redirects without saying where, must not reload for ever.
enum { LOAD_MAX_REDIRECTS = 10 };

enum {
  PROXY_DIRECT = 0,
  PROXY_HTTP = 1,
  PROXY_GOPHER = 2,
  PROXY_FTP = 3,
};

// Address record. All texts are owned by the anchor (malloc'd).
struct Anchor {
  int32_t proxy_kind;
  char* url;               // as requested, without fragment
  char* current_url;       // being fetched; replaced on redirection
  char* fragment;          // requested fragment, or null
  char* current_fragment;  // fragment of current_url (falls back to fragment)
  int32_t redirects;       // redirections followed so far
};

enum {
  METHOD_DEFAULT = 0,  // the dispatcher makes this GET
  METHOD_GET = 1,
  METHOD_POST = 2,
  METHOD_HEAD = 3,
};

// LoadRequest.flags
enum {
  LRF_HISTORY = 0x01,    // record in the histories
  LRF_RELOAD = 0x02,     // bypass the disk cache; ask a proxy for a fresh copy
  LRF_RAW = 0x04,        // raw transfer: no newline conversion
  LRF_REPORTED = 0x08,   // the failure has already been reported
  LRF_NO_VERIFY = 0x10,  // use the cached copy without verification
  LRF_FROM_CACHE = 0x20, // served from the disk cache (copied into the document)
  LRF_CLONED = 0x40,     // document of a cloned window (copied into the document)
};

struct LoadRequest {
  int32_t method;
  ConversionList* conversions;  // owned
  Stream* output_stream;        // used for output "*/*" or output == input
  FormatId output_format;
  Anchor* anchor;               // not owned
  const char* referer;          // not owned
  uint8_t flags;
  int32_t content_length;
  time_t last_modified;
  time_t expires;
  FormatId content_type;
  FormatId content_encoding;
  FormatId charset;
  FormatId boundary;
  char* post_data;              // owned by the window load task
  int32_t download;
  int32_t keep_alive;
  int32_t download_flag;
  char* save_path;              // not owned (the download task's copy)
  char* local_file;             // owned
  char* head_text;              // owned
  ByteBuffer* source;           // in-memory document to present; not owned
  // Words free for the cache and local-file readers.
  int32_t cache_mode;           // set when entering the file reader from the cache
  void* cache_entry;
};

// Frame data of every access-method machine and of fetch_fn/dispatch_fn.
// Must come from malloc: the scheduler frees it with the frame.
struct LoadFrame {
  LoadRequest* request;
  int32_t* status;
};

// One row of the access-method table. load: synchronous, returns a load
// status; machine: a state machine with a LoadFrame. Either may be null.
typedef int (*AccessLoadFn)(LoadRequest* req, WindowContext* w);
struct AccessMethod {
  const char* scheme;
  AccessLoadFn load;
  StateFn machine;
};

// --- Anchors ---
Anchor* anchor_new(const char* url);                 // null on no memory
int anchor_set_current(Anchor* a, const char* url);  // 0, or -1 on no memory
void anchor_free(Anchor* a);
// The fragment to scroll to: current_fragment, else fragment (may be null).
const char* anchor_fragment(const Anchor* a);

// --- Requests ---
LoadRequest* request_new();                   // output "www/present", empty conversion list
LoadRequest* request_new_for(FormatId output); // also adds the built-in conversions
void request_free(LoadRequest* req);
// Reset a window template for a new fetch, keeping its conversion list.
void request_reset(LoadRequest* req, FormatId output);

const char* method_name(int32_t method);      // "INVALID-METHOD" for unknown values
int32_t method_from_name(const char* name);   // exact; -1 when not a method

// --- Proxies ---
int32_t proxy_kind_for(const char* url);
// No_Proxy matcher: true when the list names the URL's host (and port).
bool no_proxy_matches(const char* no_proxy, const char* url);

// --- Dispatch ---
const AccessMethod* access_method_find(LoadRequest* req);
// Replaces the entry for scheme (one of the table's names) with a client's
// functions; -1 for a scheme the table does not hold.
int access_method_set(const char* scheme, AccessLoadFn load, StateFn machine);
// The table's row for scheme (exact name), or null.
const AccessMethod* access_method_row(const char* scheme);
int32_t dispatch_fn(WindowContext* w, int32_t state, void** data);
int32_t fetch_fn(WindowContext* w, int32_t state, void** data);
// Fetches and follows redirections; its status word ends 1 for done, 0 otherwise.
int32_t fetch_follow_fn(WindowContext* w, int32_t state, void** data);

// The two methods only the dispatcher chooses. The disk cache fills its
// hooks when it lands: usable decides (enabled, policy, 0x10), machine loads.
struct DiskCacheHooks {
  bool (*usable)(LoadRequest* req);  // an entry the request may be served from
  StateFn machine;
};
extern DiskCacheHooks g_disk_cache_hooks;
int memory_method_load(LoadRequest* req, WindowContext* w);

// --- Window loads ---
int load_url(WindowContext* w, const char* url, bool record_history, bool is_form,
             bool reload, bool reload_images, char* post_data, const char* referer);
// post_data: ownership passes to the call in both entry points.
int load_anchor(WindowContext* w, Anchor* anchor, bool record_history, bool is_form,
                bool reload, bool reload_images, char* post_data, const char* referer);
Task* download_url(WindowContext* w, const char* url, const char* referer,
                   const char* save_path, int32_t download_flag);
Task* head_url(WindowContext* w, const char* url);
Task* clone_window(WindowContext* w);

// --- Services of other subsystems ---
// Filled at start-up by the subsystems that own them; a null slot means the
// service is absent and the step it serves is skipped.
enum {
  LOAD_SETTING_HTTP_PROXY,    // HTTP_Proxy_Server
  LOAD_SETTING_GOPHER_PROXY,  // Gopher_Proxy_Server
  LOAD_SETTING_FTP_PROXY,     // FTP_Proxy_Server
  LOAD_SETTING_NO_PROXY,      // No_Proxy
  LOAD_SETTING_TELNET,        // Helpers "telnet" command template
};

struct LoadHooks {
  const char* (*setting)(int which);  // the text, or null/"" when unset
  bool (*kiosk_mode)();
  void (*urlbar_show)(WindowContext* w, const char* url);
  // Window document cache: finding the document of a load, discarding an
  // entry (its images too when asked) and showing a cached document again,
  // scrolled to fragment or to its remembered position.
  Document* (*cache_find)(WindowContext* w, const char* url, bool is_post, const char* post_data);
  void (*cache_discard)(WindowContext* w, Document* doc, bool images);
  void (*cache_show)(WindowContext* w, Document* doc, const char* fragment);
  // Session history (session true) and global history record a visit.
  void (*record_visit)(WindowContext* w, const char* url, const char* title, time_t when,
                       bool session);
  // The image viewer or sound player already shows url: bring it forward.
  bool (*viewer_showing)(WindowContext* w, const char* url);
  bool (*window_on_screen)(WindowContext* w);
  void (*document_shown)(WindowContext* w);    // make visible, refresh title and layout
  void (*document_reshow)(WindowContext* w);   // after an aborted load
  StateFn inline_images;                       // image loader for the new document
  void (*close_kept_connection)(WindowContext* w);
  void (*buttons_refresh)(WindowContext* w);
  // A window driven over DDE is told the outcome (and the head text of a HEAD).
  void (*transaction_result)(WindowContext* w, int result, const char* head_text);
  WindowContext* (*open_window)(WindowContext* like);  // a new document window
  // Helper program launcher: 0, or negative when it could not be started.
  int (*run_program)(WindowContext* w, const char* command);
};
extern LoadHooks g_load_hooks;

// --- Telnet-style methods ---
int telnet_method_load(LoadRequest* req, WindowContext* w);
// True for a host or user token safe to put on a command line.
bool telnet_token_ok(const char* token);
// Fills the template: first "%s" host, second user; other text literal.
// Returns the length, or -1 when out does not hold it.
int telnet_fill_command(char* out, size_t size, const char* templ, const char* host,
                        const char* user);
