// The MIME registry: the document types the program knows, their suffixes,
// encodings and how each is presented.
//
// One process-wide table in insertion order (built-in types first, then the
// settings file's in the order of their numbers, then later additions). The
// registry owns its records; mime_free_all() releases them at exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include "pipeline/stream.h"

struct IniStore;

enum {
  PRESENT_INTERNAL = 0,  // built-in presenter
  PRESENT_VIEWER = 1,    // external viewer command
  PRESENT_DDE = 2,       // viewer reached over DDE
  PRESENT_UNKNOWN = 3,   // handed to the unknown-type stream
};

enum {
  MIME_DESCRIPTION_SIZE = 64,
  MIME_SUFFIXES_SIZE = 256,
  MIME_COMMAND_SIZE = 264,
  MIME_SERVICE_SIZE = 256,
  MIME_SUFFIX_MAX = 32,  // characters of a suffix that guess_type looks at
};

struct MimeType {
  char description[MIME_DESCRIPTION_SIZE];
  FormatId type;
  char suffixes[MIME_SUFFIXES_SIZE];  // ".htm .html ": dot, lower-case suffix, space
  int suffix_count;
  FormatId encoding;                  // "7bit", "8bit", "binary" or any name; 0 none
  char viewer_command[MIME_COMMAND_SIZE];  // "%s" stands for the file's name
  int presentation_mode;              // PRESENT_*, how the type was last presented
  StreamConstructor presenter;        // built-in presenter, or null
  char dde_service[MIME_SERVICE_SIZE];
  char active_dde_service[MIME_SERVICE_SIZE];
  uint32_t registration_flags;        // given by a DDE viewer registering itself
  bool registered_at_run_time;        // made by a DDE registration: never saved
};

// Creates the registry with the six built-in types. 0, or -1 on no memory.
int mime_init();
void mime_free_all();

// Adds or updates a type; every argument but the name may be null. An empty
// description keeps the old one; an empty command or service empties it; a
// null presenter keeps the old one. A command or service too long for its
// field is refused (the old value stays) rather than cut into another command.
// Returns the record, or null when memory runs out.
MimeType* mime_define(const char* type, const char* description, const char* suffixes,
                      const char* encoding, const char* viewer_command,
                      StreamConstructor presenter, const char* dde_service);
// Adds each suffix of text ("..htm,.HTML") the list lacks; empty ones are
// skipped, and so are those that no longer fit the list. Returns the count added.
int mime_add_suffixes(MimeType* m, const char* text);

MimeType* mime_find(FormatId type);
MimeType* mime_find_name(const char* type);
MimeType* mime_find_by_suffix(const char* suffix);
// Copies the n-th suffix (from 0) without its dot into out. 0, or -1 when n
// is not below the suffix count (or out is too small).
int mime_nth_suffix(const MimeType* m, int n, char* out, size_t size);
// Removes and frees a record (a type deleted by the user, a dropped DDE viewer).
int mime_delete(FormatId type);

int mime_count();
MimeType* mime_nth(int index);  // registry order; null past the end

// Type of a path or URL from its last segment's suffix; *encoding (optional)
// receives the type's encoding, 0 when the type is unknown.
FormatId guess_type(const char* path, FormatId* encoding);
// The type's encoding; "binary" when the type has no record or no encoding.
FormatId default_encoding(FormatId type);
// The suffix for a saved file of the type, with its dot (".jpg"): the first of
// at most three characters, else the first. 0, or -1 when there is none.
int save_suffix(FormatId type, char* out, size_t size);

// The viewer table of the settings file at path. The "Helpers" keys kept
// with it are read by the preferences, in their own order.
int mime_load_ini(const IniStore* ini, const char* path);
// Writes every record not registered at run time, numbered from 0, ends the
// list, then the "Helpers" keys of the preferences record. Returns 0, or the
// first negative INI_ERR_ code (writing goes on).
int mime_save_ini(const IniStore* ini, const char* path);
