// The "file:" access method: local files into the stream pipeline, and
// directory listings as HTML written straight into a window document.
//
// The disk is reached only through a LocalFs table: the POSIX binding in the
// native build, the Win32 one (FindFirstFileA ...) in the Win32 build. Tests
// may put their own table in g_local_fs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/scheduler.h"
#include "pipeline/stream.h"

struct LoadRequest;
struct WindowContext;

enum { LOCAL_NAME_MAX = 259, LOCAL_PATH_MAX = 260, LOCAL_BLOCK = 4096 };

enum {
  LOCAL_KIND_DIRECTORY = 1,
  LOCAL_KIND_FILE = 2,
};

struct LocalDirEntry {
  char name[LOCAL_NAME_MAX + 1];
  uint32_t size;
  int kind;  // LOCAL_KIND_*, 0 when the binding cannot tell
};

// Paths are the program's local form ("c:\dir\file", "\docs\a.htm"); a
// binding turns them into what its system wants.
struct LocalFs {
  bool (*is_directory)(const char* path);
  void* (*open)(const char* path);                       // binary read; null on failure
  long (*read)(void* file, char* buffer, size_t size);   // bytes, 0 at the end, -1 on error
  long (*length)(void* file);                            // and back to the start; <0 unknown
  void (*close)(void* file);
  void* (*dir_open)(const char* path);                   // null when it cannot be listed
  int (*dir_next)(void* dir, LocalDirEntry* entry);      // 1 an entry, 0 the end
  void (*dir_close)(void* dir);
  // Writing, for the disk cache and the history files. A table without these
  // (null) can only read.
  void* (*create)(const char* path);                          // binary write, truncates; null on failure
  long (*write)(void* file, const char* bytes, size_t size);  // bytes written, -1 on error
  int (*close_written)(void* file);                           // 0, or -1 when not all reached the disk
  int (*remove)(const char* path);                            // 0, -1
  int (*rename)(const char* from, const char* to);            // replaces `to`; 0, -1
  int (*make_directory)(const char* path);                    // 0, -1
  // Creates a new empty file in dir (which ends in '\') named prefix, four
  // hexadecimal digits and ".TMP", and puts its path in out. 0, -1.
  int (*temp_file)(const char* dir, const char* prefix, char* out, size_t size);
};

extern const LocalFs* g_local_fs;          // null: the platform's own table
const LocalFs* local_fs_platform();        // from local_file_posix.cpp / local_file_win32.cpp
const LocalFs* local_fs();                 // g_local_fs, else the platform's table
// Writes text to an open file with each '\n' as CR LF, as a text-mode file
// gets it; false on the first failed write.
bool local_fs_write_text(void* file, const char* text);

// stdio file operations shared by the bindings; `path` is already the
// system's form.
void* local_stdio_open(const char* path);
long local_stdio_read(void* file, char* buffer, size_t size);
long local_stdio_length(void* file);
void local_stdio_close(void* file);
void* local_stdio_create(const char* path);
long local_stdio_write(void* file, const char* bytes, size_t size);
int local_stdio_close_written(void* file);

// Where a directory listing is written: a new window document's "text/html"
// element sink for the request. Filled at start-up by the document builder;
// null or a null result means the listing cannot be made.
extern ElementSink* (*g_listing_sink_new)(WindowContext* w, LoadRequest* req);

// New text with the local path of a "file:" URL, or null when its host is
// not local (or memory runs out).
char* url_to_local_path(const char* url);

// 29999 after writing the listing into a new window document, -1 when the
// directory cannot be opened (the sink is then cancelled) or memory runs out.
int list_directory(WindowContext* w, LoadRequest* req, const char* path);

// The "file:" access method: frame data starts as a LoadFrame.
int32_t load_local_file(WindowContext* w, int32_t state, void** data);
// The same reader for the disk cache: the request already carries the
// copy's path in local_file, and its content type and encoding.
int32_t load_local_file_from_cache(WindowContext* w, int32_t state, void** data);

// Puts load_local_file in the access-method table's "file" row.
void local_file_register();
