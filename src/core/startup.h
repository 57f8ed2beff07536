// Start-up decisions that need no operating-system service: the command line
// and the start URL. Kept apart from WinMain so they can be tested by table.
#pragma once
#include <cstddef>

enum { START_URL_SIZE = 1024 };

struct AppOptions {
  bool network_wanted;  // "-local" clears it
  bool grab_images;     // "-grab"
  bool no_splash;       // "-nosplash"
  char start_url[START_URL_SIZE];  // the last plain word, empty when none
};

// Scans the words of the command line (the text after the program name).
// Switches match by prefix; any other word starting with '-' is ignored; the
// last plain word becomes the start URL (cut to fit the buffer).
void app_parse_command_line(const char* cmdline, AppOptions* out);

// Makes the home page setting into a URL: a value with both ':' and '/' is a
// URL already; one with a backslash is a local path; anything else names a
// file in the program directory. Returns the length written (cut to size).
size_t app_home_page_url(const char* home, const char* program_dir, char* out, size_t size);
