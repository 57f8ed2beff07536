// URLs as plain zero-terminated texts: splitting, resolving a reference
// against a base, path simplification, escaping, normalising typed text,
// abbreviation for display, and the small text helpers protocol parsers use.
// Pure text functions: nothing here touches the network or the disk.
//
// Ownership: a function documented as returning a "new text" hands the
// caller a malloc'd string to free(); null means out of memory. Functions
// that work "in place" never write beyond the caller's terminator unless
// they are given a capacity, and then never beyond that capacity.
#pragma once
#include <cstddef>

// Part selectors for url_parse, combined by OR.
enum {
  URL_PUNCT = 1,      // the punctuation between parts: ":", "//", "/", "#"
  URL_FRAGMENT = 2,
  URL_PATH = 4,
  URL_HOST = 8,       // host with any port
  URL_SCHEME = 16,
  URL_ALL = 31,
};

// Escaping masks: a printable character stays as it is when its class mask
// shares a bit with the caller's mask.
enum {
  ESC_ALPHA = 1,      // letters, digits and * - . @ _
  ESC_PLUS = 2,       // ... and +
  ESC_PATH = 4,       // ... and + and /
};

// Size of the typed-URL buffers of the URL bar and load requests.
enum { URL_TYPED_MAX = 1024 };

// Resolves name against related (either may be null, meaning empty) and
// returns only the parts selected by wanted, as a new text.
char* url_parse(const char* name, const char* related, int wanted);

// Removes "." and ".." segments of the path in place; the query ('?') and
// fragment ('#') are left untouched. Returns path.
char* url_simplify(char* path);

// New text with every character not allowed by mask written as %XX (upper
// case); keep is never escaped (0 for none).
char* url_escape(const char* text, int mask, char keep);

// Decodes %XX escapes in place and returns text. A '%' not followed by two
// hexadecimal digits, and "%00", are left as they are.
char* url_unescape(char* text);

// New text: a local file path in URL path form (':' as '|', '\' as '/',
// escaped with ESC_PATH, '|' kept).
char* path_to_url(const char* path);

// Turns what a user typed into a URL in place: trims white space and, when
// it has no scheme and the disk cache knows nothing of it, prefixes a
// guessed scheme. text holds capacity bytes. Returns 0, or -1 when the
// prefixed text would not fit (the text is then left trimmed).
int url_normalize_typed(char* text, size_t capacity);

// Lower-cases the scheme in place and gives a bare "http://host" its
// closing '/'. text holds capacity bytes. Returns 0, or -1 when the '/'
// would not fit.
int url_canonical(char* text, size_t capacity);

// The URL cut to at most 48 characters for titles and lists, in a shared
// buffer valid until the next call.
const char* url_abbreviate(const char* url);

// Case-insensitive comparison: -1, 0 or 1; a text that ends first is the
// smaller. The _n form compares at most n characters.
int text_case_compare(const char* a, const char* b);
int text_case_compare_n(const char* a, const char* b, size_t n);
// The same ordering, returning the difference of the first differing
// lower-cased characters.
int text_case_diff(const char* a, const char* b);
int text_case_diff_n(const char* a, const char* b, size_t n);

// True when value is "yes" or "true", in any case.
bool text_is_true(const char* value);

// The next field of a header or command line, or null at the end. Skips
// characters up to and including space; a field starting with '"' runs to
// the next '"' (a backslash takes the next character into the field and
// stays itself), any other field to the next character at or below space.
// The character after the field becomes a terminator and *cursor moves past
// it; at the end of the text *cursor stays on the terminator.
char* next_field(char** cursor);

// Services from other subsystems, filled in when they start.
struct UrlHooks {
  // True when the disk cache maps the typed text to a local copy.
  bool (*cache_has_local)(const char* text);
};
extern UrlHooks g_url_hooks;
