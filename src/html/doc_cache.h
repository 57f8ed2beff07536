// The per-window cache of recent documents, and attaching a document to its
// window. The window's doc_cache table maps a key (doc_cache_key) to a
// Document*; entries are in age order, oldest first. The cache owns the
// documents it holds; a window's current document is always in its cache.
#pragma once
#include "html/document.h"

struct WindowContext;

// The key of a document: method, post-data length, the whole post data and
// the URL. Every byte of the post data takes part, so bodies of equal length
// and equal checksum ("q=ab", "q=ba") are different pages. Heap text, caller
// frees; null on no memory.
char* doc_cache_key(const char* url, bool is_post, const char* post_data);

// Adds doc (the cache then owns it), first freeing the oldest undisplayed
// document when the cache is at its limit. -1 on no memory (doc stays the
// caller's).
int cache_add_document(WindowContext* w, Document* doc, const char* url, bool is_post,
                       const char* post_data);
// The cached document for this load, or null.
Document* cache_find_document(WindowContext* w, const char* url, bool is_post, const char* post_data);
// Makes doc the newest entry (when it is shown again).
void cache_touch_document(WindowContext* w, Document* doc);
// Removes doc from the cache and frees it.
void cache_drop_document(WindowContext* w, Document* doc);
// Frees every cached document and the table (the window is closing).
void cache_free_all(WindowContext* w);

// Shows a cached document again: it becomes the newest entry and the
// window's current document, scrolled to the anchor named fragment when
// there is one (else it keeps its saved position).
void cache_show_document(WindowContext* w, Document* doc, const char* fragment);

// Makes doc the window's current document.
void document_attach(WindowContext* w, Document* doc);
// Lets go of the current document; an incomplete one is dropped from the
// cache and freed.
void document_detach(WindowContext* w);
