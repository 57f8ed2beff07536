// Keyed string table and byte buffer.
//
// Every failure path leaves the table as it was: storage is grown first, and
// only then are texts and entries written.
#include "core/strtab.h"

#include <cstdlib>
#include <cstring>

enum {
  POOL_INITIAL = 8192,
  ENTRIES_INITIAL = 1024,
  BUFFER_STEP = 8192,
};

// Offsets and indexes are 32-bit signed; never let the pool or the entry
// array grow past what they can name.
static const size_t POOL_LIMIT = 0x7fffffff;
static const size_t ENTRY_LIMIT = 0x7fffffff / sizeof(StrTabEntry);

// Reducing at each step keeps the result a valid bucket number. "ab" gives 98 + 3 * 97 = 389
// modulo STRTAB_BUCKETS. Bytes are read as unsigned, so those above 127 do not turn negative.
unsigned strtab_hash(const char* key) {
  unsigned h = 0;
  for (const unsigned char* p = (const unsigned char*)key; *p; p++) h = (*p + 3 * h) % STRTAB_BUCKETS;
  return h;
}

// Overwrites t without freeing what it holds, so a table in use must go through strtab_clear
// first.
int strtab_init(StrTab* t) {
  if (!t) return -1;
  memset(t, 0, sizeof *t);
  t->pool = (char*)calloc(POOL_INITIAL, 1);
  t->entries = (StrTabEntry*)calloc(ENTRIES_INITIAL, sizeof(StrTabEntry));
  t->buckets = (StrTabBucket*)malloc(STRTAB_BUCKETS * sizeof(StrTabBucket));
  if (!t->pool || !t->entries || !t->buckets) {
    // Some of the three blocks may exist; strtab_clear frees those and leaves the record zeroed.
    strtab_clear(t);
    return -1;
  }
  for (int i = 0; i < STRTAB_BUCKETS; i++) {
    // -1 marks an empty chain, because 0 is a real entry index.
    t->buckets[i].first = -1;
    t->buckets[i].count = 0;
  }
  t->pool_size = POOL_INITIAL;
  t->entry_capacity = ENTRIES_INITIAL;
  return 0;
}

StrTab* strtab_new() {
  StrTab* t = (StrTab*)malloc(sizeof(StrTab));
  if (!t) return nullptr;
  if (strtab_init(t) != 0) {
    free(t);
    return nullptr;
  }
  return t;
}

// The record stays usable: null buckets make ensure_storage allocate again on the next add. Text
// pointers handed out earlier become invalid.
void strtab_clear(StrTab* t) {
  if (!t) return;
  free(t->pool);
  free(t->entries);
  free(t->buckets);
  memset(t, 0, sizeof *t);
}

void strtab_free(StrTab* t) {
  if (!t) return;
  strtab_clear(t);
  free(t);
}

// A cleared (or zero-filled) record gets its storage on first use.
static int ensure_storage(StrTab* t) {
  if (t->buckets) return 0;
  return strtab_init(t);
}

static size_t text_size(const char* s) { return s ? strlen(s) + 1 : 0; }

// Makes room for extra bytes of texts in the pool, doubling it.
static int pool_reserve(StrTab* t, size_t extra) {
  if (extra > POOL_LIMIT - t->pool_used) return -1;
  size_t need = t->pool_used + extra;
  // The comparison is strict, so a byte stays free beyond the texts: with 8000 used and 192 more,
  // need is 8192 and the pool grows to 16384.
  if (need < t->pool_size) return 0;
  size_t size = t->pool_size ? t->pool_size : (size_t)POOL_INITIAL;
  while (size <= need) {
    if (size > POOL_LIMIT / 2) {
      size = POOL_LIMIT;
      break;
    }
    size *= 2;
  }
  if (size <= need) return -1;
  char* pool = (char*)calloc(size, 1);
  if (!pool) return -1;
  if (t->pool) memcpy(pool, t->pool, t->pool_used);
  // Text pointers from earlier lookups go stale here; entries survive the move because they hold
  // offsets.
  free(t->pool);
  t->pool = pool;
  t->pool_size = (uint32_t)size;
  return 0;
}

// Copies a text into reserved pool space; -1 for none.
static int32_t pool_put(StrTab* t, const char* s) {
  // A missing text takes no pool space and is stored as -1, which text_at turns back into null, so
  // it stays distinct from an empty string.
  if (!s) return -1;
  size_t n = strlen(s) + 1;
  int32_t offset = (int32_t)t->pool_used;
  memcpy(t->pool + offset, s, n);
  t->pool_used += (uint32_t)n;
  return offset;
}

static int entries_reserve(StrTab* t) {
  if (t->entry_count < t->entry_capacity) return 0;
  size_t cap = t->entry_capacity ? (size_t)t->entry_capacity * 2 : (size_t)ENTRIES_INITIAL;
  if (cap > ENTRY_LIMIT) return -1;
  StrTabEntry* e = (StrTabEntry*)calloc(cap, sizeof(StrTabEntry));
  if (!e) return -1;
  if (t->entries) memcpy(e, t->entries, t->entry_count * sizeof(StrTabEntry));
  free(t->entries);
  t->entries = e;
  t->entry_capacity = (uint32_t)cap;
  return 0;
}

static const char* text_at(const StrTab* t, int32_t offset) { return offset < 0 ? nullptr : t->pool + offset; }

// Links entry i at the end of the chain of its key's bucket.
static void chain_link(StrTab* t, int32_t i) {
  StrTabBucket* b = &t->buckets[strtab_hash(t->pool + t->entries[i].key)];
  t->entries[i].next = -1;
  if (b->count == 0 || b->first < 0) {
    b->first = i;
  } else {
    int32_t j = b->first;
    for (int32_t n = 1; n < b->count && t->entries[j].next >= 0; n++) j = t->entries[j].next;
    t->entries[j].next = i;
  }
  b->count++;
}

// Removes entry i from the chain of its current key's bucket.
static void chain_unlink(StrTab* t, int32_t i) {
  // The bucket is worked out from the key stored in the entry, so this must run before that key is
  // overwritten.
  StrTabBucket* b = &t->buckets[strtab_hash(t->pool + t->entries[i].key)];
  int32_t next = t->entries[i].next;
  if (b->first == i) {
    b->first = next;
  } else {
    for (int32_t j = b->first; j >= 0; j = t->entries[j].next) {
      if (t->entries[j].next == i) {
        t->entries[j].next = next;
        break;
      }
    }
  }
  b->count--;
  t->entries[i].next = -1;
}

// Compares texts along the one chain the key hashes to. Outputs are set only on a hit, and *value
// is null for an entry without one. That text belongs to the pool and lasts until the pool is
// reallocated or freed; the index holds until a delete or sort moves entries.
int strtab_find(const StrTab* t, const char* key, const char** value, StrTabData* data) {
  if (!t || !key || !t->buckets) return -1;
  const StrTabBucket* b = &t->buckets[strtab_hash(key)];
  int32_t i = b->first;
  for (int32_t n = 0; n < b->count && i >= 0; n++, i = t->entries[i].next) {
    const StrTabEntry* e = &t->entries[i];
    if (strcmp(t->pool + e->key, key) == 0) {
      if (value) *value = text_at(t, e->value);
      if (data) *data = e->data;
      return i;
    }
  }
  return -1;
}

// Does not look for duplicates, so callers must know the key is absent.
static int add_new(StrTab* t, const char* key, const char* value, StrTabData data) {
  if (ensure_storage(t) != 0) return -1;
  size_t k = text_size(key), v = text_size(value);
  // Both reservations come before the first write, so a failure costs at most a larger pool. The
  // entry pointer is taken afterwards because entries_reserve may move the array.
  if (v > POOL_LIMIT || pool_reserve(t, k + v) != 0 || entries_reserve(t) != 0) return -1;
  int32_t i = (int32_t)t->entry_count;
  StrTabEntry* e = &t->entries[i];
  e->key = pool_put(t, key);
  e->value = pool_put(t, value);
  e->data = data;
  t->entry_count++;
  chain_link(t, i);
  return i;
}

// Returns -1 both for a key already present and for lack of room; an existing entry is not
// changed.
int strtab_add(StrTab* t, const char* key, const char* value, StrTabData data) {
  if (!t || !key || strtab_find(t, key, nullptr, nullptr) >= 0) return -1;
  return add_new(t, key, value, data);
}

int strtab_add_ok(StrTab* t, const char* key, const char* value, StrTabData data) {
  return strtab_add(t, key, value, data) >= 0 ? 0 : -1;
}

// An existing entry keeps its own value and data; the arguments count only for a new one.
int strtab_find_or_add(StrTab* t, const char* key, const char* value, StrTabData data) {
  if (!t || !key) return -1;
  int i = strtab_find(t, key, nullptr, nullptr);
  return i >= 0 ? i : add_new(t, key, value, data);
}

// Scans in index order, since only keys are hashed; among equal data the lowest index wins.
int strtab_find_by_data(const StrTab* t, StrTabData data, const char** key, const char** value) {
  if (!t) return -1;
  for (uint32_t i = 0; i < t->entry_count; i++) {
    const StrTabEntry* e = &t->entries[i];
    if (e->data == data) {
      if (key) *key = t->pool + e->key;
      if (value) *value = text_at(t, e->value);
      return (int)i;
    }
  }
  return -1;
}

static bool in_range(const StrTab* t, int index) { return t && index >= 0 && (uint32_t)index < t->entry_count; }

int strtab_get(const StrTab* t, int index, const char** key, const char** value, StrTabData* data) {
  if (!in_range(t, index)) return -1;
  const StrTabEntry* e = &t->entries[index];
  if (key) *key = t->pool + e->key;
  if (value) *value = text_at(t, e->value);
  if (data) *data = e->data;
  return 0;
}

int strtab_count(const StrTab* t) { return t ? (int)t->entry_count : 0; }

int strtab_set_data(StrTab* t, int index, StrTabData data) {
  if (!in_range(t, index)) return -1;
  t->entries[index].data = data;
  return 0;
}

// Appends the new text and repoints the entry; the old text stays in the pool until a sort
// rebuilds it. value must not point into this table, since pool_reserve may free the pool it lies
// in.
int strtab_set_value(StrTab* t, int index, const char* value) {
  if (!in_range(t, index)) return -1;
  if (pool_reserve(t, text_size(value)) != 0) return -1;
  t->entries[index].value = pool_put(t, value);
  return 0;
}

int strtab_replace(StrTab* t, int index, const char* key, const char* value, StrTabData data) {
  if (!in_range(t, index) || !key || !*key) return -1;
  int other = strtab_find(t, key, nullptr, nullptr);
  // Finding index itself is fine: the key is unchanged and only value or data may differ.
  if (other >= 0 && other != index) return -1;
  if (pool_reserve(t, text_size(key) + text_size(value)) != 0) return -1;
  // Unlink under the old key, rewrite, then link under the new one; the entry keeps its index.
  chain_unlink(t, index);
  StrTabEntry* e = &t->entries[index];
  e->key = pool_put(t, key);
  e->value = pool_put(t, value);
  e->data = data;
  chain_link(t, index);
  return 0;
}

int strtab_delete(StrTab* t, int index) {
  if (!in_range(t, index)) return -1;
  chain_unlink(t, index);
  uint32_t n = t->entry_count;
  // Entries above index move down one slot, so links to them drop by one: deleting 1 of four
  // entries turns links 2 and 3 into 1 and 2. After the unlink no link to index itself remains.
  // Indexes held by callers shift the same way.
  for (uint32_t i = 0; i < n; i++)
    if (t->entries[i].next > index) t->entries[i].next--;
  for (int b = 0; b < STRTAB_BUCKETS; b++)
    if (t->buckets[b].first > index) t->buckets[b].first--;
  memmove(&t->entries[index], &t->entries[index + 1], (n - index - 1) * sizeof(StrTabEntry));
  t->entry_count--;
  memset(&t->entries[t->entry_count], 0, sizeof(StrTabEntry));
  return 0;
}

// The index lets compare_items order equal words, which qsort alone does not promise.
struct SortItem {
  StrTabData data;
  int32_t index;
};

// Largest word first; equal words keep their insertion order.
static int compare_items(const void* a, const void* b) {
  const SortItem* x = (const SortItem*)a;
  const SortItem* y = (const SortItem*)b;
  if (x->data != y->data) return x->data > y->data ? -1 : 1;
  return x->index < y->index ? -1 : x->index > y->index;
}

// Builds a second table in the new order and swaps it in only when complete, so a failure leaves t
// untouched. Data 5, 9, 5 at indexes 0, 1, 2 comes out in the order 1, 0, 2. Earlier indexes and
// text pointers must not be used after a rebuild.
int strtab_sort_by_data(StrTab* t) {
  if (!t) return -1;
  uint32_t n = t->entry_count;
  if (n < 2) return 0;
  SortItem* order = (SortItem*)malloc(n * sizeof(SortItem));
  if (!order) return -1;
  for (uint32_t i = 0; i < n; i++) order[i] = {t->entries[i].data, (int32_t)i};
  qsort(order, n, sizeof(SortItem), compare_items);
  // Rebuilding also drops the texts that replace and delete left behind.
  StrTab sorted;
  int status = strtab_init(&sorted);
  for (uint32_t i = 0; status == 0 && i < n; i++) {
    const StrTabEntry* x = &t->entries[order[i].index];
    if (add_new(&sorted, t->pool + x->key, text_at(t, x->value), x->data) < 0) status = -1;
  }
  free(order);
  if (status != 0) {
    strtab_clear(&sorted);
    return -1;
  }
  // The struct copy below hands the storage to t, so sorted must not be cleared after it.
  strtab_clear(t);
  *t = sorted;
  return 0;
}

// --- Byte buffer ---

int bytebuffer_init(ByteBuffer* b) {
  if (!b) return -1;
  b->data = (unsigned char*)calloc(BUFFER_STEP, 1);
  b->size = b->data ? BUFFER_STEP : 0;
  b->length = 0;
  return b->data ? 0 : -1;
}

ByteBuffer* bytebuffer_new() {
  ByteBuffer* b = (ByteBuffer*)malloc(sizeof(ByteBuffer));
  if (!b) return nullptr;
  if (bytebuffer_init(b) != 0) {
    free(b);
    return nullptr;
  }
  return b;
}

// Grows to hold extra more bytes: at least one step, and at least doubling,
// so appending a long document costs linear time. New bytes are zero, which
// keeps the contents terminated whenever length < size.
static int bytebuffer_reserve(ByteBuffer* b, size_t extra) {
  if (extra <= b->size - b->length) return 0;
  if (extra > SIZE_MAX / 2 - b->length) return -1;
  size_t need = b->length + extra;
  // From a full 8192 bytes, one more byte gives 16384; with 100 used, 20000 more exceeds the
  // doubling and gives exactly 20100.
  size_t size = b->size + BUFFER_STEP;
  if (size < b->size * 2) size = b->size * 2;
  if (size < need) size = need;
  // After bytebuffer_clear data is null and realloc allocates afresh. On failure the old block
  // stays valid and b is unchanged.
  unsigned char* data = (unsigned char*)realloc(b->data, size);
  if (!data) return -1;
  memset(data + b->size, 0, size - b->size);
  b->data = data;
  b->size = size;
  return 0;
}

int bytebuffer_append_byte(ByteBuffer* b, unsigned char byte) {
  if (!b || bytebuffer_reserve(b, 1) != 0) return -1;
  b->data[b->length++] = byte;
  return 0;
}

// bytes must not point into b, because growth may move the data. Appending nothing succeeds, even
// from a null pointer.
int bytebuffer_append(ByteBuffer* b, const void* bytes, size_t length) {
  if (!b || (length && !bytes)) return -1;
  if (length == 0) return 0;
  if (bytebuffer_reserve(b, length) != 0) return -1;
  memcpy(b->data + b->length, bytes, length);
  b->length += length;
  return 0;
}

// The block still belongs to b, and an append that grows it may move it.
unsigned char* bytebuffer_data(ByteBuffer* b) { return b ? b->data : nullptr; }

size_t bytebuffer_length(const ByteBuffer* b) { return b ? b->length : 0; }

// Leaves the struct itself ready for new appends, which grow it again from size 0.
void bytebuffer_clear(ByteBuffer* b) {
  if (!b) return;
  free(b->data);
  b->data = nullptr;
  b->size = 0;
  b->length = 0;
}

// Frees the struct too, so it is for buffers from bytebuffer_new, not for ones embedded or on the
// stack.
void bytebuffer_free(ByteBuffer* b) {
  if (!b) return;
  free(b->data);
  free(b);
}
