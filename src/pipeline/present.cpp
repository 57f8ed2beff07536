// The "www/present" presenter.
#include "pipeline/present.h"
#include <cstring>
#include "core/window_context.h"
#include "pipeline/conversion.h"
#include "pipeline/mime.h"

PresentHooks g_present_hooks;

// Works only inside functions whose parameters carry exactly these names; an empty slot becomes a
// null stream.
#define CALL(slot) \
  (g_present_hooks.slot ? g_present_hooks.slot(w, req, param, input, output, sink) : nullptr)

// The hook is looked up at call time, so a registry record can hold this function before the slot
// is filled or after it changes.
Stream* present_html(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                     FormatId output, Stream* sink) {
  return CALL(html);
}

Stream* present_image(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                      FormatId output, Stream* sink) {
  return CALL(image_viewer);
}

Stream* present_sound(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                      FormatId output, Stream* sink) {
  return CALL(sound_player);
}

// Tries a registered viewer, a configured service, a viewer command and the record's presenter in
// that order, and the first that applies decides. A record with both a command and a presenter
// therefore goes to the viewer writer.
Stream* present_stream(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                       FormatId output, Stream* sink) {
  if (w) w->presented_format = input;
  MimeType* m = mime_find(input);
  if (!m) return unknown_type_stream(w, req, param, input, output, sink);

  if (g_present_hooks.registered_viewer_answers && g_present_hooks.registered_viewer_answers(input)) {
    m->presentation_mode = PRESENT_DDE;
    return CALL(dde_viewer_writer);
  }
  // The hook may have dropped a dead registration together with its record.
  m = mime_find(input);
  if (!m) return unknown_type_stream(w, req, param, input, output, sink);

  // A configured service never falls through to the plain viewer command: if it neither answers
  // nor starts, the result is no stream.
  if (m->dde_service[0]) {
    // The command is what starts the service when it is not running yet.
    if (!m->viewer_command[0]) return nullptr;
    bool answers = g_present_hooks.service_answers && g_present_hooks.service_answers(m->dde_service);
    if (!answers && !(g_present_hooks.run_command && g_present_hooks.run_command(m->viewer_command) >= 0))
      return nullptr;
    // Name and mode are written only once the service answered or its command started, so a failed
    // attempt leaves both as they were. The copy length is the target's size, so dde_service must
    // be at least that large.
    memcpy(m->active_dde_service, m->dde_service, sizeof m->active_dde_service);
    m->presentation_mode = PRESENT_DDE;
    return CALL(service_writer);
  }
  if (m->viewer_command[0]) {
    m->presentation_mode = PRESENT_VIEWER;
    return CALL(viewer_writer);
  }
  if (m->presenter) {
    m->presentation_mode = PRESENT_INTERNAL;
    return m->presenter(w, req, param, input, output, sink);
  }
  m->presentation_mode = PRESENT_UNKNOWN;
  return unknown_type_stream(w, req, param, input, output, sink);
}
#undef CALL
