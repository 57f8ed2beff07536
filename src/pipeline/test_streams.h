// Test support: a stream that records what reaches it and how it ended.
#pragma once
#include <cstdlib>
#include <string>
#include "core/scheduler.h"
#include "pipeline/conversion.h"
#include "pipeline/stream.h"

// Lets a test stand at the end of a stream chain and see afterwards what arrived. The test owns
// the record and must keep it alive as long as the stream; the stream holds just a pointer to it
// and frees itself on finish or cancel, so results are read from the record. A sum of finishes and
// cancels equal to one shows that the stream ended exactly once. Two classes share their write and
// end functions and differ in their texts and in whether a prepare machine runs.
struct Recording {
  std::string bytes;
  int blocks = 0;
  int finishes = 0;
  int cancels = 0;
  int cancel_code = 1;
  int refuse_after_blocks = -1;  // write_block returns 0 from this block on
  int prepare_status = 1;        // what the prepare machine stores
  int prepare_runs = 0;
  int ends() const { return finishes + cancels; }
};

struct RecordingStream {
  const StreamClass* cls;
  Recording* rec;
};

inline int rec_write_block(Stream* s, const char* b, size_t n) {
  Recording* r = ((RecordingStream*)s)->rec;
  // The test comes before the count: with a limit of 2, two blocks are kept and the third is
  // refused without a trace. Character and string writes ignore the limit.
  if (r->refuse_after_blocks >= 0 && r->blocks >= r->refuse_after_blocks) return 0;
  r->blocks++;
  r->bytes.append(b, n);
  return 1;
}
inline int rec_write_char(Stream* s, int ch) {
  ((RecordingStream*)s)->rec->bytes.push_back((char)ch);
  return 1;
}
inline int rec_write_string(Stream* s, const char* t) {
  ((RecordingStream*)s)->rec->bytes.append(t);
  return 1;
}
inline void rec_finish(Stream* s) {
  ((RecordingStream*)s)->rec->finishes++;
  free(s);
}
inline void rec_cancel(Stream* s, int code) {
  Recording* r = ((RecordingStream*)s)->rec;
  r->cancels++;
  r->cancel_code = code;
  free(s);
}
inline int32_t rec_prepare(WindowContext*, int32_t state, void** data) {
  PrepareFrame* f = (PrepareFrame*)*data;
  Recording* r = ((RecordingStream*)f->stream)->rec;
  // An abort skips this, so neither the status nor the run count changes.
  if (state == STATE_START) {
    r->prepare_runs++;
    *f->status = r->prepare_status;
  }
  return STATE_DONE;
}

inline const StreamClass k_recording_class = {
    "Recording", "Receiving test data: %s", "Receiving test data (%s): %s", nullptr,
    rec_finish, rec_cancel, rec_write_char, rec_write_string, rec_write_block};
inline const StreamClass k_recording_prepare_class = {
    "RecordingPrepare", "Preparing: %s", "Preparing (%s): %s", rec_prepare,
    rec_finish, rec_cancel, rec_write_char, rec_write_string, rec_write_block};

inline Stream* new_recording(Recording* r, bool with_prepare = false) {
  RecordingStream* s = (RecordingStream*)calloc(1, sizeof(RecordingStream));
  s->cls = with_prepare ? &k_recording_prepare_class : &k_recording_class;
  s->rec = r;
  return (Stream*)s;
}
