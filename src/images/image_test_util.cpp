/*
 * Makes the decoder tests' pictures by running a shell script at most once per process, and reads
 * whole files into memory. A folder counts as finished when its "done" file has at least one byte,
 * whether it was made beforehand or here. The outcome, folder or reason, is kept in statics that
 * later calls return.
 */
#include "images/image_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static std::string script_path() {
  if (const char* src = getenv("ORRERY_SOURCE_DIR"))
    return std::string(src) + "/src/images/testdata/make_images.sh";
  return ORRERY_IMAGES_TESTDATA "/make_images.sh";
}

const std::string& test_images_dir(std::string* why) {
  static std::string dir, reason;
  static bool made = false;
  if (!made) {
    // Set before the attempt, so a failure is not retried: later calls return the same empty
    // folder name and reason.
    made = true;
    // A folder made beforehand, e.g. for the Win32 build, whose Wine cannot start
    // Unix programs.
    const char* premade = getenv("ORRERY_IMAGES_DIR");
    if (premade && !read_bytes(std::string(premade) + "/done").empty()) {
      dir = premade;
      if (why) *why = reason;
      return dir;
    }
    // Unix paths work under Wine too (drive Z:), so one folder serves both builds.
    char folder[64];
    snprintf(folder, sizeof folder, "/tmp/orrery-images-%d", (int)getpid());
    std::string command = "sh '" + script_path() + "' " + folder + " > " + folder + ".log 2>&1";
    int rc = system(command.c_str());
    std::vector<uint8_t> done = read_bytes(std::string(folder) + "/done");
    if (!done.empty()) {
      dir = folder;
    } else {
      std::vector<uint8_t> log = read_bytes(std::string(folder) + ".log");
      reason = "test pictures not made (exit " + std::to_string(rc) + "): " +
               std::string(log.begin(), log.end()) +
               " -- or set ORRERY_IMAGES_DIR to a folder made by src/images/testdata/make_images.sh";
    }
    remove((std::string(folder) + ".log").c_str());
    // A premade folder has returned above, so only the folder made here is deleted at exit.
    if (!dir.empty()) atexit([] { system(("rm -rf '" + dir + "'").c_str()); });
  }
  if (why) *why = reason;
  return dir;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}
