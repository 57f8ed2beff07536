// The settings-file format on bytes in memory: finding a value and producing
// the edited text. The native IniStore is built on these; they never touch
// files, so tests and the fuzzer drive them directly.
#pragma once
#include <cstddef>
#include "core/strtab.h"

// Finds key in the first section named section (both compared without regard
// to case, after trimming). True with the trimmed value, quotes not yet
// stripped; false when the section or key is missing or the line has no '='.
bool ini_text_find(const char* data, size_t len, const char* section, const char* key,
                   const char** value, size_t* value_len);

// Copies a value the way the profile reader hands it out: one pair of
// matching surrounding quotes stripped, truncated to size - 1, terminated.
// Returns the length copied (0 when size is 0).
int ini_copy_value(const char* value, size_t value_len, char* out, int size);

// Leading digits with an optional sign, after leading blanks; 0 when there
// are none. Decimal unless prefixed 0x, 0o or 0b, and wrapping modulo 2^32,
// as the Win32 reader does.
int ini_parse_int(const char* text, size_t len);

// Appends to out the text with key set to value in section (value null:
// key deleted; key null: every section of that name deleted). Untouched lines
// are kept byte for byte; lines end with CR LF. *changed tells whether
// anything differs. Names must have passed ini_*_name_ok and value must hold
// no CR or LF. Returns 0, or -1 when out of memory.
int ini_text_edit(const char* data, size_t len, const char* section, const char* key,
                  const char* value, ByteBuffer* out, bool* changed);
