// "www/present": routing a document to the window, a built-in viewer, a
// helper application, a DDE viewer or the unknown-type handler.
#pragma once
#include "pipeline/stream.h"

// The constructor of the "www/present" rows of the conversion table.
Stream* present_stream(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                       FormatId output, Stream* sink);

// What the presenter needs from subsystems that come later. Each slot may be
// empty: a missing writer or presenter yields no stream, a missing test
// counts as "no".
struct PresentHooks {
  // Built-in presenters (stored in the registry's records through the
  // trampolines below).
  StreamConstructor html;          // the HTML parser on a new window document
  StreamConstructor image_viewer;  // image/gif, image/jpeg
  StreamConstructor sound_player;  // audio/basic, audio/x-aiff
  // Writers that save to a file and hand it on.
  StreamConstructor viewer_writer;      // mode 1: run the record's viewer command
  StreamConstructor service_writer;     // mode 2: the record's configured DDE service
  StreamConstructor dde_viewer_writer;  // mode 2: a viewer registered at run time
  // True when a viewer registered over DDE for the type still answers; one
  // that no longer answers is dropped by the hook itself.
  bool (*registered_viewer_answers)(FormatId type);
  bool (*service_answers)(const char* service);
  int (*run_command)(const char* command_line);  // 0 started, -1 failed
};
extern PresentHooks g_present_hooks;

// Trampolines to the built-in presenter hooks, for the registry's records.
Stream* present_html(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                     FormatId output, Stream* sink);
Stream* present_image(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                      FormatId output, Stream* sink);
Stream* present_sound(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                      FormatId output, Stream* sink);
