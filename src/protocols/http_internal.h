// What the HTTP client's files share and nobody else needs.
#pragma once
#include <cstdint>

#include "pipeline/stream.h"

// New malloc'd texts, null when memory runs out.
char* http_escape_target(const char* text);  // spaces, control and 8-bit bytes as %XX
char* http_host_of(const char* url);         // host part with port, no user name or password
// The host (with port) to connect to: the proxy's for a proxy kind, else the URL's.
char* http_connect_host(const char* url, int32_t proxy_kind);
// The proxy setting for a proxy kind ("" or null when unset).
const char* http_proxy_setting(int32_t kind);
// The type guessed from the suffix of the URL's path (query left out).
FormatId http_guess_type(const char* url);
