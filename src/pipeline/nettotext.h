// "NetToText": the newline filter. Every line end (CR LF, LF, CR) becomes
// one CR, also when CR and LF arrive in different writes.
#pragma once
#include "pipeline/stream.h"

// Wraps `inner` (taking it over: the wrapper ends it). Null when memory runs
// out; `inner` is then untouched and still the caller's to end.
Stream* wrap_newline_filter(Stream* inner);

// The producers' rule: wrap unless the request asks for a raw transfer, when
// the content encoding is "7bit" or "8bit".
bool wants_newline_filter(const LoadRequest* req);
