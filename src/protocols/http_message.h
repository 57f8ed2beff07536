// HTTP messages as plain C records: a request line, header fields in order
// (each with its parameters) and an optional body.
//
// The records are the ones security modules read and build, so on the
// 32-bit build their layout is fixed: words and pointers only, in the order
// below. Every text and record is a separate block from the allocator table
// g_http_alloc (modules reach the same allocator through the host services),
// and http_message_free releases a message, its fields and their parameters
// with it.
#pragma once
#include <cstddef>
#include <cstdint>

struct HttpParam {
  HttpParam* next;
  char* separator;  // ";" or "," before the parameter, or null
  char* name;       // may be null (a bare value)
  char* value;      // may be null (a name alone)
  HttpParam* first_nested;
  uint32_t unused;
};

struct HttpField {
  HttpField* next;
  char* name;
  char* value;
  HttpParam* first_param;
  HttpParam* last_param;
};

struct HttpMessage {
  HttpField* first;
  HttpField* last;
  char* method;
  char* target;
  char* version;
  char* host;  // host (with port) the connection goes to: the proxy's or the origin's
  char* body;  // POST data, or null
  uint8_t proxied;
  uint8_t padding[3];
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(HttpParam) == 24, "module record layout");
static_assert(sizeof(HttpField) == 20, "module record layout");
static_assert(sizeof(HttpMessage) == 32, "module record layout");
#endif

// The allocator every message block comes from. Tests may count or fail it.
struct HttpAllocator {
  void* (*alloc)(size_t size);  // null when memory runs out
  void (*release)(void* block);
};
extern HttpAllocator g_http_alloc;

// Zero-filled blocks from g_http_alloc; null when memory runs out.
void* http_alloc_zero(size_t size);
// A copy of text (length bytes when length >= 0, else up to its terminator), or null.
char* http_strdup(const char* text, int length);

HttpMessage* http_message_new();
// Releases the message, its texts, fields and parameters (null is allowed).
void http_message_free(HttpMessage* m);
void http_field_free(HttpField* f);  // one field with its parameters
void http_params_free(HttpParam* p); // a parameter list, nested ones too

// Appends a field with copies of name and value (value may be null).
// The new field, or null when memory runs out (the message is unchanged).
HttpField* http_add_field(HttpMessage* m, const char* name, const char* value);
// Appends a parameter with copies of the texts (each may be null).
HttpParam* http_add_param(HttpField* f, const char* separator, const char* name, const char* value);

// The first field of that name (case-insensitive), or null.
HttpField* http_find_field(const HttpMessage* m, const char* name);
