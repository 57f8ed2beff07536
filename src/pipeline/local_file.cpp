// The "file:" access method and directory listings.
#include "pipeline/local_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/status.h"
#include "core/window_context.h"
#include "html/html_tables.h"
#include "net/url.h"
#include "pipeline/conversion.h"
#include "pipeline/mime.h"
#include "pipeline/nettotext.h"
#include "pipeline/receive.h"
#include "protocols/load_request.h"

// A failure reported here is marked on the request, so the window load task
// does not report the same load again.
static void report_failure(WindowContext* w, LoadRequest* req, int id, const char* text1,
                           const char* text2) {
  report_message(w, id, text1, text2);
  if (req) req->flags |= LRF_REPORTED;
}

// Replaces the platform's file operations while it is set. With null here, local_fs() falls back
// to local_fs_platform() at each call, so a file handle opened before a change would be passed to
// the other set of functions.
const LocalFs* g_local_fs;
// Builds the sink that list_directory() writes its elements to. While it is null, every directory
// load ends in LOAD_FAILED.
ElementSink* (*g_listing_sink_new)(WindowContext* w, LoadRequest* req);

const LocalFs* local_fs() { return g_local_fs ? g_local_fs : local_fs_platform(); }

// Writes text with each LF turned into CRLF: "a\n\nb" goes out as "a", CRLF, CRLF, "b". An
// existing CR is copied as it stands, so callers pass bare LF line ends. Empty text writes nothing
// and succeeds.
bool local_fs_write_text(void* f, const char* text) {
  const char* p = text;
  while (*p) {
    const char* nl = strchr(p, '\n');
    size_t n = nl ? (size_t)(nl - p) : strlen(p);
    if (n && local_fs()->write(f, p, n) != (long)n) return false;
    if (!nl) break;
    if (local_fs()->write(f, "\r\n", 2) != 2) return false;
    p = nl + 1;
  }
  return true;
}

// --- stdio file operations ---

void* local_stdio_open(const char* path) { return fopen(path, "rb"); }

long local_stdio_read(void* file, char* buffer, size_t size) {
  FILE* f = (FILE*)file;
  size_t n = fread(buffer, 1, size, f);
  // A read that got some bytes before an error returns those bytes. The stream's error flag stays
  // set, so a later read that gets nothing returns -1 instead of the 0 that means end of file.
  if (n == 0 && ferror(f)) return -1;
  return (long)n;
}

// Measures by seeking to the end and then back to the start, so it has to run before the first
// read; later it would lose the reading position.
long local_stdio_length(void* file) {
  FILE* f = (FILE*)file;
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  return n;
}

void local_stdio_close(void* file) { fclose((FILE*)file); }

void* local_stdio_create(const char* path) { return fopen(path, "wb"); }

long local_stdio_write(void* file, const char* bytes, size_t size) {
  size_t n = fwrite(bytes, 1, size, (FILE*)file);
  return n == size ? (long)n : -1;
}

// A full disk often shows only when the buffer is flushed.
int local_stdio_close_written(void* file) {
  FILE* f = (FILE*)file;
  // ferror() also catches a write that failed earlier. The fclose() below runs whatever the result
  // here, so the handle is gone even when -1 is returned.
  bool bad = fflush(f) != 0 || ferror(f);
  if (fclose(f) != 0) bad = true;
  return bad ? -1 : 0;
}

// --- URL to path ---

static bool host_is_local(const char* url) {
  char* host = url_parse(url, nullptr, URL_HOST);
  if (!host) return false;
  bool local = !*host || text_case_compare(host, "localhost") == 0;
  free(host);
  return local;
}

// Returns a malloc'd path that the caller frees, or null for a remote host or a failed parse. For
// example, the path "/c|/dir/" loses its first slash, becomes "c:\dir\" with two separators, and
// ends as "c:\dir".
char* url_to_local_path(const char* url) {
  if (!url || !host_is_local(url)) return nullptr;
  char* path = url_parse(url, nullptr, URL_PATH | URL_PUNCT);
  if (!path) return nullptr;
  // Unescaping comes before the drive test, so a "|" written as "%7C" is recognised as well.
  url_unescape(path);
  // "/c|/dir" or "/c:/dir": the slash in front of the drive letter goes.
  if (strpbrk(path, ":|") && (path[0] == '/' || path[0] == '\\'))
    memmove(path, path + 1, strlen(path));
  int separators = 0;
  for (char* p = path; *p; p++) {
    if (*p == '|') *p = ':';
    if (*p == '/' || *p == '\\') {
      *p = '\\';
      separators++;
    }
  }
  size_t n = strlen(path);
  // A lone separator is kept: "c:\" is the root of the drive, while "c:" would mean the current
  // directory on it.
  if (n && path[n - 1] == '\\' && separators > 1) path[n - 1] = 0;
  return path;
}

// --- Directory listings ---

static int compare_names(const void* a, const void* b) {
  const char* x = *(const char* const*)a;
  const char* y = *(const char* const*)b;
  int c = text_case_compare(x, y);
  // Names that differ only in case fall back to a byte comparison, because qsort() leaves the
  // order of equal items open.
  return c ? c : strcmp(x, y);
}

// Owns the array and each string in it. A zeroed list is a valid empty one.
struct NameList {
  char** names;
  size_t count;
  size_t capacity;
};

static void names_free(NameList* l) {
  for (size_t i = 0; i < l->count; i++) free(l->names[i]);
  free(l->names);
}

static int names_add(NameList* l, const char* name) {
  if (l->count == l->capacity) {
    size_t cap = l->capacity ? l->capacity * 2 : 64;
    // The result goes to a temporary first: if realloc() fails, the old array is still held by the
    // list and names_free() can release it.
    char** p = (char**)realloc(l->names, cap * sizeof(char*));
    if (!p) return -1;
    l->names = p;
    l->capacity = cap;
  }
  size_t n = strlen(name) + 1;
  char* copy = (char*)malloc(n);
  if (!copy) return -1;
  memcpy(copy, name, n);
  l->names[l->count++] = copy;
  return 0;
}

static void open_plain(ElementSink* s, int element) {
  bool present[HTML_MAX_ATTRIBUTES] = {};
  const char* values[HTML_MAX_ATTRIBUTES] = {};
  s->cls->open_element(s, element, present, values);
}

// One LI with a link to base/name, labelled with the name as it is.
static int write_entry(ElementSink* s, const char* base, const char* name) {
  char* escaped = url_escape(name, ESC_PATH, 0);
  if (!escaped) return -1;
  size_t blen = strlen(base);
  bool slash = blen && base[blen - 1] == '/';
  size_t size = blen + strlen(escaped) + 2;
  char* href = (char*)malloc(size);
  if (!href) {
    free(escaped);
    return -1;
  }
  snprintf(href, size, slash ? "%s%s" : "%s/%s", base, escaped);
  free(escaped);

  open_plain(s, HTML_LI);
  bool present[HTML_MAX_ATTRIBUTES] = {};
  const char* values[HTML_MAX_ATTRIBUTES] = {};
  present[HTML_A_HREF] = true;
  values[HTML_A_HREF] = href;
  s->cls->open_element(s, HTML_A, present, values);
  s->cls->write_string(s, name);
  s->cls->close_element(s, HTML_A);
  free(href);
  return 0;
}

// Gathers and sorts all names before writing the first element, so running out of memory while
// reading the directory leaves no partial list. Once the sink exists, each way out either finishes
// or cancels it, exactly once.
int list_directory(WindowContext* w, LoadRequest* req, const char* path) {
  ElementSink* sink = g_listing_sink_new ? g_listing_sink_new(w, req) : nullptr;
  if (!sink) return LOAD_FAILED;

  char dir[LOCAL_PATH_MAX + 1];
  snprintf(dir, sizeof dir, "%s", path ? path : "");
  size_t n = strlen(dir);
  if (n && dir[n - 1] == '/') dir[n - 1] = 0;

  void* d = local_fs()->dir_open(dir);
  if (!d) {
    sink->cls->cancel(sink, STREAM_CANCEL_FAILED);
    return LOAD_FAILED;
  }
  NameList names = {};
  LocalDirEntry e;
  bool ok = true;
  while (ok && local_fs()->dir_next(d, &e) == 1) {
    // Forces a terminator, so the string calls below stay inside the entry whatever dir_next()
    // stored.
    e.name[LOCAL_NAME_MAX] = 0;
    if (!e.name[0] || strcmp(e.name, ".") == 0 || strcmp(e.name, "..") == 0) continue;
    ok = names_add(&names, e.name) == 0;
  }
  local_fs()->dir_close(d);
  if (!ok) {
    report_failure(w, req, MSG_NO_MEMORY, nullptr, nullptr);
    names_free(&names);
    sink->cls->cancel(sink, STREAM_CANCEL_FAILED);
    return LOAD_FAILED;
  }
  // An empty directory leaves the array pointer null, which must not be handed to qsort().
  if (names.count) qsort(names.names, names.count, sizeof(char*), compare_names);

  const char* base = req->anchor && req->anchor->current_url ? req->anchor->current_url : "";
  open_plain(sink, HTML_HR);
  open_plain(sink, HTML_DIR);
  for (size_t i = 0; i < names.count && ok; i++) ok = write_entry(sink, base, names.names[i]) == 0;
  names_free(&names);
  if (!ok) {
    report_failure(w, req, MSG_NO_MEMORY, nullptr, nullptr);
    sink->cls->cancel(sink, STREAM_CANCEL_FAILED);
    return LOAD_FAILED;
  }
  sink->cls->close_element(sink, HTML_DIR);
  sink->cls->finish(sink);
  return LOAD_DONE;
}

// --- The reader ---

namespace {


// States that reader() returns to say where its next call resumes; STATE_DONE ends the load.
enum {
  LF_OPEN = 0,
  LF_PREPARED = 2,
  LF_READ = 3,
};

// Lives in *data between calls of reader(). It holds the open file and the stream until one of the
// ending paths releases them; request and status are borrowed from the load frame and must outlast
// the transfer.
struct FileTransfer {
  LoadRequest* request;
  int32_t* status;
  void* file;
  Stream* stream;
  long bytes;
  bool cache_mode;
};

void close_file(FileTransfer* t) {
  if (t->file) local_fs()->close(t->file);
  // Clearing the handle makes a second close harmless.
  t->file = nullptr;
}

// Ends the transfer: the chain is finished or cancelled, the file closed.
int32_t end_transfer(FileTransfer* t, bool ok) {
  close_file(t);
  if (t->stream) {
    if (ok) t->stream->cls->finish(t->stream);
    else t->stream->cls->cancel(t->stream, STREAM_CANCEL_FAILED);
    t->stream = nullptr;
  }
  *t->status = ok ? LOAD_DONE : LOAD_FAILED;
  return STATE_DONE;
}

// Steps 2 and 3 of opening: a directory URL loses its trailing '/', and a
// remote host goes to FTP. True when the request was redirected.
bool redirected(LoadRequest* req, int32_t* status) {
  const char* url = req->anchor->current_url;
  char* path = url_parse(url, nullptr, URL_PATH | URL_PUNCT);
  if (!path) {
    *status = LOAD_FAILED;
    return true;
  }
  size_t plen = strlen(path);
  // A path of just "/" does not count, so the root is not redirected to an empty path.
  bool trailing = plen > 1 && path[plen - 1] == '/';
  free(path);
  char* target = nullptr;
  if (trailing) {
    const char* last = strrchr(url, '/');
    size_t n = (size_t)(last - url);
    target = (char*)malloc(n + 1);
    if (target) {
      memcpy(target, url, n);
      target[n] = 0;
    }
  } else if (!host_is_local(url)) {
    const char* rest = strncmp(url, "file:", 5) == 0 ? url + 5 : strchr(url, ':') + 1;
    size_t n = strlen(rest) + 5;
    target = (char*)malloc(n);
    if (target) snprintf(target, n, "ftp:%s", rest);
  } else {
    return false;
  }
  *status = target && anchor_set_current(req->anchor, target) == 0 ? LOAD_REDIRECTED : LOAD_FAILED;
  free(target);
  return true;
}

// Picks the path, settles the content type, opens the file and builds the stream. Cache mode takes
// the path from the request and skips the redirect, type and directory steps, so make_stream()
// uses the content type the request already carries.
int32_t open_step(WindowContext* w, FileTransfer* t) {
  LoadRequest* req = t->request;
  const char* url = req->anchor ? req->anchor->current_url : nullptr;
  char* path = nullptr;

  if (t->cache_mode) {
    if (!req->local_file) {
      *t->status = LOAD_NOT_FOUND;
      return STATE_DONE;
    }
    size_t n = strlen(req->local_file) + 1;
    path = (char*)malloc(n);
    if (path) memcpy(path, req->local_file, n);
  } else {
    if (!url || !*url) {
      *t->status = LOAD_NO_URL;
      return STATE_DONE;
    }
    if (redirected(req, t->status)) return STATE_DONE;
    path = url_to_local_path(url);
    if (!path) {
      *t->status = LOAD_NOT_FOUND;
      report_failure(w, req, MSG_NOT_FOUND, url, nullptr);
      return STATE_DONE;
    }
    // A format set on the window wins over the guess from the name.
    const MimeType* forced = w && w->file_format ? mime_find(w->file_format) : nullptr;
    if (forced) {
      req->content_type = forced->type;
      req->content_encoding = forced->encoding;
    } else {
      char* upath = url_parse(url, nullptr, URL_PATH | URL_PUNCT);
      FormatId enc = 0;
      req->content_type = guess_type(upath ? upath : url, &enc);
      req->content_encoding = enc;
      free(upath);
    }
    // The forced format serves one load only. A redirect returns before this point, so the choice
    // is still there when the new URL is loaded.
    if (w) w->file_format = 0;
  }
  if (!path) {
    report_failure(w, req, MSG_NO_MEMORY, nullptr, nullptr);
    *t->status = LOAD_FAILED;
    return STATE_DONE;
  }

  if (!t->cache_mode && local_fs()->is_directory(path)) {
    *t->status = list_directory(w, req, path);
    free(path);
    return STATE_DONE;
  }

  t->file = local_fs()->open(path);
  if (!t->file) {
    free(path);
    // The request must not go on naming a file that could not be opened.
    free(req->local_file);
    req->local_file = nullptr;
    *t->status = LOAD_NOT_FOUND;
    report_failure(w, req, MSG_NOT_FOUND, url ? url : "", nullptr);
    return STATE_DONE;
  }
  if (req->local_file != path) {
    free(req->local_file);
    // From here the request owns the path, so the later failure exits do not free it.
    req->local_file = path;
  }
  long length = local_fs()->length(t->file);
  // An unknown length is stored as 0, which also turns off the progress updates in read_step().
  req->content_length = length < 0 ? 0 : (int32_t)length;

  Stream* s = make_stream(w, req->content_type, req);
  if (!s) {
    close_file(t);
    *t->status = LOAD_NO_CONVERTER;
    return STATE_DONE;
  }
  if (wants_newline_filter(req)) {
    Stream* wrapped = wrap_newline_filter(s);
    if (!wrapped) {
      report_failure(w, req, MSG_NO_MEMORY, nullptr, nullptr);
      // The stream is not yet in the transfer, so end_transfer() could not cancel it.
      s->cls->cancel(s, STREAM_CANCEL_FAILED);
      close_file(t);
      *t->status = LOAD_FAILED;
      return STATE_DONE;
    }
    s = wrapped;
  }
  t->stream = s;
  show_receiving_status(w, s, req);
  if (s->cls->prepare) {
    // The outcome of the preparation arrives through *t->status and is examined when reader() is
    // called with LF_PREPARED.
    if (push_prepare(s, req, t->status) == 0) return LF_PREPARED;
    return end_transfer(t, false);
  }
  return LF_READ;
}

// Moves at most one block per call and returns to the caller in between. A stdio file of
// LOCAL_BLOCK + 10 bytes takes three calls: a full block, 10 bytes, then 0, which finishes the
// stream.
int32_t read_step(WindowContext* w, FileTransfer* t) {
  char block[LOCAL_BLOCK];
  long n = local_fs()->read(t->file, block, sizeof block);
  if (n < 0) return end_transfer(t, false);
  if (n == 0) return end_transfer(t, true);
  t->bytes += n;
  if (w && t->request->content_length) progress_update(w, (int)t->bytes);
  if (!t->stream->cls->write_block(t->stream, block, (size_t)n)) return end_transfer(t, false);
  return LF_READ;
}

// On STATE_START *data holds a LoadFrame; its fields are copied, it is freed, and the FileTransfer
// takes its place for all later calls.
int32_t reader(WindowContext* w, int32_t state, void** data, bool cache_mode) {
  if (state == STATE_START) {
    LoadFrame* f = (LoadFrame*)*data;
    if (!f) return STATE_DONE;
    FileTransfer* t = (FileTransfer*)calloc(1, sizeof(FileTransfer));
    if (!t) {
      report_failure(w, f->request, MSG_NO_MEMORY, nullptr, nullptr);
      *f->status = LOAD_FAILED;
      return STATE_DONE;
    }
    t->request = f->request;
    t->status = f->status;
    t->cache_mode = cache_mode;
    free(f);
    *data = t;
    return open_step(w, t);
  }
  FileTransfer* t = (FileTransfer*)*data;
  if (!t) return STATE_DONE;
  switch (state) {
    case LF_PREPARED:
      if (*t->status < 0) {
        // end_transfer() overwrites the status with LOAD_FAILED, so the specific code is saved and
        // put back.
        int32_t failed = *t->status;
        end_transfer(t, false);
        *t->status = failed;
        return STATE_DONE;
      }
      // Zero finishes the stream without reading the file; a positive status goes on to the first
      // block.
      if (*t->status == 0) return end_transfer(t, true);
      return read_step(w, t);
    case LF_READ:
      return read_step(w, t);
    case STATE_ABORT:
    default:
      // An abort, or a state not listed above, cancels with STREAM_CANCEL_ABORTED, so the stream
      // can tell it from a read failure.
      if (t->stream) t->stream->cls->cancel(t->stream, STREAM_CANCEL_ABORTED);
      t->stream = nullptr;
      close_file(t);
      *t->status = LOAD_FAILED;
      return STATE_DONE;
  }
}

}  // namespace

int32_t load_local_file(WindowContext* w, int32_t state, void** data) {
  return reader(w, state, data, false);
}

// Needs local_file set on the request; without it the load ends with LOAD_NOT_FOUND and no
// message.
int32_t load_local_file_from_cache(WindowContext* w, int32_t state, void** data) {
  return reader(w, state, data, true);
}

void local_file_register() { access_method_set("file", nullptr, load_local_file); }
