#include "protocols/http_message.h"

#include <cstdlib>
#include <cstring>

#include "net/url.h"

static void* plain_alloc(size_t size) { return malloc(size ? size : 1); }
static void plain_release(void* block) { free(block); }

HttpAllocator g_http_alloc = {plain_alloc, plain_release};

void* http_alloc_zero(size_t size) {
  void* p = g_http_alloc.alloc(size);
  if (p) memset(p, 0, size);
  return p;
}

char* http_strdup(const char* text, int length) {
  if (!text) return nullptr;
  size_t n = length >= 0 ? (size_t)length : strlen(text);
  char* copy = (char*)g_http_alloc.alloc(n + 1);
  if (!copy) return nullptr;
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

HttpMessage* http_message_new() { return (HttpMessage*)http_alloc_zero(sizeof(HttpMessage)); }

void http_params_free(HttpParam* p) {
  while (p) {
    HttpParam* next = p->next;
    http_params_free(p->first_nested);
    g_http_alloc.release(p->separator);
    g_http_alloc.release(p->name);
    g_http_alloc.release(p->value);
    g_http_alloc.release(p);
    p = next;
  }
}

void http_field_free(HttpField* f) {
  if (!f) return;
  http_params_free(f->first_param);
  g_http_alloc.release(f->name);
  g_http_alloc.release(f->value);
  g_http_alloc.release(f);
}

void http_message_free(HttpMessage* m) {
  if (!m) return;
  for (HttpField* f = m->first; f;) {
    HttpField* next = f->next;
    http_field_free(f);
    f = next;
  }
  g_http_alloc.release(m->method);
  g_http_alloc.release(m->target);
  g_http_alloc.release(m->version);
  g_http_alloc.release(m->host);
  g_http_alloc.release(m->body);
  g_http_alloc.release(m);
}

HttpField* http_add_field(HttpMessage* m, const char* name, const char* value) {
  HttpField* f = (HttpField*)http_alloc_zero(sizeof(HttpField));
  if (!f) return nullptr;
  f->name = http_strdup(name, -1);
  f->value = http_strdup(value, -1);
  if ((name && !f->name) || (value && !f->value)) {
    http_field_free(f);
    return nullptr;
  }
  if (m->last) m->last->next = f;
  else m->first = f;
  m->last = f;
  return f;
}

HttpParam* http_add_param(HttpField* f, const char* separator, const char* name, const char* value) {
  HttpParam* p = (HttpParam*)http_alloc_zero(sizeof(HttpParam));
  if (!p) return nullptr;
  p->separator = http_strdup(separator, -1);
  p->name = http_strdup(name, -1);
  p->value = http_strdup(value, -1);
  if ((separator && !p->separator) || (name && !p->name) || (value && !p->value)) {
    http_params_free(p);
    return nullptr;
  }
  if (f->last_param) f->last_param->next = p;
  else f->first_param = p;
  f->last_param = p;
  return p;
}

HttpField* http_find_field(const HttpMessage* m, const char* name) {
  if (!m || !name) return nullptr;
  for (HttpField* f = m->first; f; f = f->next)
    if (f->name && text_case_compare(f->name, name) == 0) return f;
  return nullptr;
}
