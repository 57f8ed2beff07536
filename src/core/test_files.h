// Scratch folders for tests, in both builds (mingw has neither mkdtemp nor
// the two-argument mkdir).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

// Makes a new folder from a template ending in "XXXXXX", as mkdtemp does.
inline char* test_mkdtemp(char* tmpl) {
#ifdef _WIN32
  static unsigned counter;
  size_t n = 0;
  while (tmpl[n]) n++;
  if (n < 6) return nullptr;
  for (int attempt = 0; attempt < 1000; attempt++) {
    snprintf(tmpl + n - 6, 7, "%03x%03x", (unsigned)_getpid() & 0xfff, (counter++ + attempt) & 0xfff);
    if (_mkdir(tmpl) == 0) return tmpl;
  }
  return nullptr;
#else
  return mkdtemp(tmpl);
#endif
}

inline int test_mkdir(const char* path) {
#ifdef _WIN32
  return _mkdir(path);
#else
  return mkdir(path, 0777);
#endif
}

// Removes a folder and everything in it; 0 when it is gone.
inline int test_remove_tree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat st;
      if (stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) test_remove_tree(child);
      else remove(child.c_str());
    }
    closedir(d);
  }
#ifdef _WIN32
  return _rmdir(path.c_str()) == 0 || access(path.c_str(), 0) != 0 ? 0 : -1;
#else
  return rmdir(path.c_str()) == 0 || access(path.c_str(), F_OK) != 0 ? 0 : -1;
#endif
}
