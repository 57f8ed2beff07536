// Keyed string table and byte buffer: the two containers every subsystem uses.
//
// A table maps text keys to an optional text value and one data word (a number
// or a pointer, owned by the caller), keeps entries in insertion order and
// reaches them by key (1023 hash buckets) or by index. Texts live in one pool
// and are never removed from it until the table is destroyed.
#pragma once
#include <cstddef>
#include <cstdint>

typedef intptr_t StrTabData;  // pointer-sized on every target

struct StrTabEntry {
  int32_t key;    // offset of the key text in the pool
  int32_t value;  // offset of the value text, -1 for none
  StrTabData data;
  int32_t next;   // next entry in the same bucket chain, -1 at the end
};

struct StrTabBucket {
  int32_t first;
  int32_t count;
};

enum { STRTAB_BUCKETS = 1023 };

struct StrTab {
  char* pool;
  uint32_t pool_used;
  uint32_t pool_size;
  StrTabEntry* entries;
  uint32_t entry_capacity;
  uint32_t entry_count;
  StrTabBucket* buckets;  // STRTAB_BUCKETS of them
};

unsigned strtab_hash(const char* key);

StrTab* strtab_new();
// A zero-filled or cleared record also works: it takes storage on first add.
int strtab_init(StrTab* t);
void strtab_free(StrTab* t);
void strtab_clear(StrTab* t);

int strtab_add(StrTab* t, const char* key, const char* value, StrTabData data);
int strtab_add_ok(StrTab* t, const char* key, const char* value, StrTabData data);  // 0 / -1
int strtab_find_or_add(StrTab* t, const char* key, const char* value, StrTabData data);
int strtab_find(const StrTab* t, const char* key, const char** value, StrTabData* data);
int strtab_find_by_data(const StrTab* t, StrTabData data, const char** key, const char** value);
int strtab_get(const StrTab* t, int index, const char** key, const char** value, StrTabData* data);
int strtab_count(const StrTab* t);
int strtab_set_data(StrTab* t, int index, StrTabData data);
int strtab_set_value(StrTab* t, int index, const char* value);
int strtab_replace(StrTab* t, int index, const char* key, const char* value, StrTabData data);
int strtab_delete(StrTab* t, int index);
// Largest data word first; equal words keep their order. -1 when out of
// memory, the table unchanged.
int strtab_sort_by_data(StrTab* t);

// Growable byte array. Grows geometrically (at least 8192 bytes at a time), so
// documents of many megabytes are never copied quadratically.
struct ByteBuffer {
  unsigned char* data;
  size_t size;
  size_t length;
};

ByteBuffer* bytebuffer_new();
int bytebuffer_init(ByteBuffer* b);
int bytebuffer_append_byte(ByteBuffer* b, unsigned char byte);
// All or nothing: on failure nothing is appended.
int bytebuffer_append(ByteBuffer* b, const void* bytes, size_t length);
unsigned char* bytebuffer_data(ByteBuffer* b);
size_t bytebuffer_length(const ByteBuffer* b);
void bytebuffer_clear(ByteBuffer* b);
void bytebuffer_free(ByteBuffer* b);
