// The local file system for the Win32 build: attributes and FindFirstFileA.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipeline/local_file.h"

namespace {

// Supplies the Win32 table of file operations, using the shared stdio helpers for file contents
// and the system calls for directories, renames and temporary files. FindFirstFileA returns the
// first entry at once while later ones need FindNextFileA, so Win32Dir keeps that entry until
// win32_dir_next hands it out. win32_dir_open allocates the state and win32_dir_close must release
// it.
struct Win32Dir {
  HANDLE find;
  WIN32_FIND_DATAA data;
  bool have;  // data holds an entry not handed out yet
};

bool win32_is_directory(const char* path) {
  DWORD a = GetFileAttributesA(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would look
  // like a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void* win32_open(const char* path) {
  if (win32_is_directory(path)) return nullptr;
  return local_stdio_open(path);
}

void* win32_dir_open(const char* path) {
  char pattern[LOCAL_PATH_MAX + 3];
  size_t n = strlen(path);
  // Avoids a doubled separator: "c:\" becomes "c:\*" and "c:\tmp" becomes "c:\tmp\*".
  bool sep = n && (path[n - 1] == '\\' || path[n - 1] == '/');
  if (snprintf(pattern, sizeof pattern, sep ? "%s*" : "%s\\*", path) >= (int)sizeof pattern)
    return nullptr;
  Win32Dir* d = (Win32Dir*)calloc(1, sizeof(Win32Dir));
  if (!d) return nullptr;
  d->find = FindFirstFileA(pattern, &d->data);
  if (d->find == INVALID_HANDLE_VALUE) {
    // An empty directory still lists (as nothing); anything else cannot be opened.
    if (GetLastError() == ERROR_FILE_NOT_FOUND && win32_is_directory(path)) {
      // With no entry waiting and an invalid handle, the first win32_dir_next call reports the
      // end.
      d->have = false;
      return d;
    }
    free(d);
    return nullptr;
  }
  d->have = true;
  return d;
}

int win32_dir_next(void* dir, LocalDirEntry* e) {
  Win32Dir* d = (Win32Dir*)dir;
  if (!d->have) {
    if (d->find == INVALID_HANDLE_VALUE || !FindNextFileA(d->find, &d->data)) return 0;
  }
  d->have = false;
  snprintf(e->name, sizeof e->name, "%s", d->data.cFileName);
  e->size = d->data.nFileSizeLow;
  e->kind = (d->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? LOCAL_KIND_DIRECTORY
                                                                  : LOCAL_KIND_FILE;
  return 1;
}

void win32_dir_close(void* dir) {
  Win32Dir* d = (Win32Dir*)dir;
  // The handle is invalid for an empty directory, which has no search to close.
  if (d->find != INVALID_HANDLE_VALUE) FindClose(d->find);
  free(d);
}

int win32_remove(const char* path) { return DeleteFileA(path) ? 0 : -1; }

// Windows 95 has no MoveFileExA; there the old file is deleted first.
int win32_rename(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
  if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return -1;
  // Reached only when MoveFileExA does not exist; after other errors the old target is left in
  // place.
  DeleteFileA(to);
  return MoveFileA(from, to) ? 0 : -1;
}

int win32_make_directory(const char* path) { return CreateDirectoryA(path, nullptr) ? 0 : -1; }

int win32_temp_file(const char* dir, const char* prefix, char* out, size_t size) {
  char name[MAX_PATH];
  if (!GetTempFileNameA(dir, prefix, 0, name)) return -1;
  if (snprintf(out, size, "%s", name) >= (int)size) {
    // GetTempFileNameA with number 0 has already created the file, so it must not stay behind when
    // its path does not fit.
    DeleteFileA(name);
    return -1;
  }
  return 0;
}

const LocalFs kWin32Fs = {
    win32_is_directory, win32_open,     local_stdio_read, local_stdio_length,
    local_stdio_close,  win32_dir_open, win32_dir_next,   win32_dir_close,
    local_stdio_create, local_stdio_write, local_stdio_close_written, win32_remove,
    win32_rename,       win32_make_directory, win32_temp_file,
};

}  // namespace

const LocalFs* local_fs_platform() { return &kWin32Fs; }
