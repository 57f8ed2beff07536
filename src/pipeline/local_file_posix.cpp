// The local file system for the native build. The program's paths use '\'
// and may start with a drive ("Z:\tmp\x"); here the drive is dropped and the
// separators turned into '/'.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipeline/local_file.h"

namespace {

// 0, or -1 when the path does not fit.
int to_posix(const char* path, char* out, size_t size) {
  if (((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
      path[1] == ':')
    path += 2;
  size_t n = 0;
  for (const char* p = path; *p; p++) {
    if (n + 1 >= size) return -1;
    out[n++] = *p == '\\' ? '/' : *p;
  }
  if (n == 0) out[n++] = '/';
  out[n] = 0;
  return 0;
}

bool posix_is_directory(const char* path) {
  char p[LOCAL_PATH_MAX * 2];
  struct stat st;
  return to_posix(path, p, sizeof p) == 0 && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

void* posix_open(const char* path) {
  char p[LOCAL_PATH_MAX * 2];
  if (to_posix(path, p, sizeof p) < 0) return nullptr;
  struct stat st;
  // fopen succeeds on a directory here; reading one is an error elsewhere.
  if (stat(p, &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  return local_stdio_open(p);
}

void* posix_dir_open(const char* path) {
  char p[LOCAL_PATH_MAX * 2];
  if (to_posix(path, p, sizeof p) < 0) return nullptr;
  return opendir(p);
}

int posix_dir_next(void* dir, LocalDirEntry* e) {
  struct dirent* d = readdir((DIR*)dir);
  if (!d) return 0;
  snprintf(e->name, sizeof e->name, "%s", d->d_name);
  e->size = 0;
  e->kind = d->d_type == DT_DIR ? LOCAL_KIND_DIRECTORY : d->d_type == DT_REG ? LOCAL_KIND_FILE : 0;
  return 1;
}

void posix_dir_close(void* dir) { closedir((DIR*)dir); }

void* posix_create(const char* path) {
  char p[LOCAL_PATH_MAX * 2];
  if (to_posix(path, p, sizeof p) < 0) return nullptr;
  return local_stdio_create(p);
}

int posix_remove(const char* path) {
  char p[LOCAL_PATH_MAX * 2];
  return to_posix(path, p, sizeof p) == 0 && unlink(p) == 0 ? 0 : -1;
}

int posix_rename(const char* from, const char* to) {
  char a[LOCAL_PATH_MAX * 2], b[LOCAL_PATH_MAX * 2];
  if (to_posix(from, a, sizeof a) < 0 || to_posix(to, b, sizeof b) < 0) return -1;
  return rename(a, b) == 0 ? 0 : -1;
}

int posix_make_directory(const char* path) {
  char p[LOCAL_PATH_MAX * 2];
  return to_posix(path, p, sizeof p) == 0 && mkdir(p, 0777) == 0 ? 0 : -1;
}

// Like GetTempFileNameA with a zero number: the name is picked and the file
// made in one step, so two writers never share a name.
int posix_temp_file(const char* dir, const char* prefix, char* out, size_t size) {
  static unsigned counter;
  if (!counter) counter = (unsigned)getpid();
  for (int tries = 0; tries < 0x10000; tries++) {
    unsigned n = (counter++ & 0xffffu);
    if (n == 0) continue;
    if (snprintf(out, size, "%s%.3s%04X.TMP", dir, prefix, n) >= (int)size) return -1;
    char p[LOCAL_PATH_MAX * 2];
    if (to_posix(out, p, sizeof p) < 0) return -1;
    int fd = open(p, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

const LocalFs kPosixFs = {
    posix_is_directory, posix_open,     local_stdio_read, local_stdio_length,
    local_stdio_close,  posix_dir_open, posix_dir_next,   posix_dir_close,
    posix_create,       local_stdio_write, local_stdio_close_written, posix_remove,
    posix_rename,       posix_make_directory, posix_temp_file,
};

}  // namespace

const LocalFs* local_fs_platform() { return &kPosixFs; }
