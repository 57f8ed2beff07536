// The conversion table: which stream chain turns data of one format into
// what a request wants.
//
// Each load request owns one ConversionList (made with the request, freed with
// it). make_stream picks the entry with the strictly highest quality; among
// equal qualities the one met first wins, and since add_conversion inserts at
// the front, that is the entry added last.
#pragma once
#include <cstddef>
#include <cstdint>
#include "pipeline/stream.h"

struct Conversion {
  Conversion* next;
  FormatId input;    // may be a wildcard name such as "*/*"
  FormatId output;
  StreamConstructor constructor;
  void* param;       // handed to the constructor
  float quality;
  bool input_wild;   // the name holds '*': matched by name, not by id
  bool output_wild;
};

// The list head. Owned by the request; entries are owned by the list.
struct ConversionList {
  Conversion* first;
};

ConversionList* conversion_list_new();            // null when memory runs out
void conversion_list_clear(ConversionList* list); // frees the entries, keeps the head
void conversion_list_free(ConversionList* list);  // entries and head

// 0, or -1 when memory runs out (the entry is then missing). Both names are interned.
int add_conversion(ConversionList* list, const char* input, const char* output,
                   StreamConstructor constructor, float quality);
// The fixed rows every request starts with. 0, or -1 when a row could not be added.
int add_builtin_conversions(ConversionList* list);

// "*" matches anything; otherwise "*" may stand for the main type or the subtype.
bool formats_match(FormatId pattern, FormatId actual);
bool format_names_match(const char* pattern, const char* actual);

// The best entry of the list for input -> output, or null.
const Conversion* find_conversion(const ConversionList* list, FormatId input, FormatId output);

// The first stream of the chain for data of format `input` for the request,
// or null when nothing qualifies or the constructor made nothing.
Stream* make_stream(WindowContext* w, FormatId input, LoadRequest* req);

// Frame data of every stream class's prepare machine. A machine that needs
// more room may replace the block through its data slot (malloc'd).
struct PrepareFrame {
  Stream* stream;
  LoadRequest* request;
  int32_t* status;  // 1 go on, 0 end quietly (finish), negative fail (cancel)
};

// Pushes stream's prepare machine on the current task with a PrepareFrame.
// *status is set to -1 first, so a push that fails reads as failure.
// Returns 0, or -1 when the frame could not be made (nothing pushed).
int push_prepare(Stream* stream, LoadRequest* req, int32_t* status);

// Constructors of the built-in rows that other subsystems provide. They are
// filled at start-up; an empty slot makes its row yield no stream.
struct ConstructorHooks {
  StreamConstructor inline_gif;             // "GIF"
  StreamConstructor inline_jpeg;            // "JPEG"
  StreamConstructor inline_xbm;             // "XBM"
  StreamConstructor hotlist_reader;         // text/html -> www/hotlist
  StreamConstructor global_history_reader;  // text/html -> www/global_history
  StreamConstructor map_reader;             // text/html -> www/map
  StreamConstructor unknown_writer;         // */* -> www/unknown, and unknown types presented
};
extern ConstructorHooks g_constructor_hooks;

// The trampolines stored in the built-in rows (they call the hooks above).
Stream* unknown_type_stream(WindowContext* w, LoadRequest* req, void* param,
                            FormatId input, FormatId output, Stream* sink);

// Allocation used for every pipeline record, so tests can fail it on purpose.
// Records go to free(); scheduler frame data must come from here or calloc.
extern void* (*g_pipeline_calloc)(size_t count, size_t size);
