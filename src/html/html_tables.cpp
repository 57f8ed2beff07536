// The HTML tables and their lookups.
#include "html/html_tables.h"

#include <cstring>

// Holds the element, attribute and entity names and finds the number for a name. A number is
// simply a position: an element's row, an attribute's place in its row's list, an entity's place
// in entity_names. Moving an entry therefore changes its number for code that indexes by it, such
// as the sink with its present and value arrays. Elements and entities are found by binary search,
// so their tables must stay sorted, while attribute lists are scanned. A name that isn't found
// gives -1.
static const char* const attrs_A[] = {
    "EFFECT", "HREF", "ID", "METHODS", "NAME", "PRINT", "REL", "REV", "SHAPE", "TITLE",
};
// Many rows share this list, among them H1 to H7, EM and PRE, so a change here renumbers the
// attributes of all of them.
static const char* const attrs_ADDED[] = {"ID", "INDEX", "LANG"};
static const char* const attrs_AREA[] = {"COORDS", "HREF", "NOHREF", "SHAPE"};
static const char* const attrs_BASE[] = {"HREF"};
// Serves FONT as well as BASEFONT, so COLOR, FACE and SIZE have the same numbers in both.
static const char* const attrs_BASEFONT[] = {"COLOR", "FACE", "SIZE"};
static const char* const attrs_BODY[] = {"ALINK", "BACKGROUND", "BGCOLOR", "LINK", "TEXT", "VLINK"};
static const char* const attrs_BR[] = {"CLEAR"};
// P uses this list too; a name added for CAPTION would also be accepted on P.
static const char* const attrs_CAPTION[] = {"ALIGN"};
// This list isn't alphabetical either, as ID stands before COMPACT; the scan in
// html_find_attribute doesn't mind.
static const char* const attrs_DL[] = {"ID", "COMPACT", "INDEX"};
static const char* const attrs_FORM[] = {"ACTION", "ID", "INDEX", "LANG", "METHOD"};
static const char* const attrs_HR[] = {"ALIGN", "NOSHADE", "SIZE", "WIDTH"};
static const char* const attrs_IMAGE[] = {
    "ALIGN", "ALT", "BORDER", "DOCK", "HEIGHT", "HSPACE", "ISMAP", "SRC", "USEMAP", "VSPACE",
    "WIDTH",
};
static const char* const attrs_INPUT[] = {
    "ALIGN", "CHECKED", "DISABLED", "ERROR", "MAX", "MAXLENGTH", "MIN", "NAME", "SIZE", "SRC",
    "TYPE", "VALUE",
};
static const char* const attrs_ISINDEX[] = {"ACTION"};
static const char* const attrs_L[] = {"ALIGN", "ID", "LANG", "INDEX"};
static const char* const attrs_LI[] = {"ID", "LANG", "INDEX", "SRC"};
static const char* const attrs_LINK[] = {"HREF", "IDREF", "METHODS", "REL", "REV"};
static const char* const attrs_MAP[] = {"NAME"};
static const char* const attrs_NEXTID[] = {"N"};
static const char* const attrs_OL[] = {"COMPACT", "ID", "LANG", "INDEX"};
static const char* const attrs_OPTION[] = {"DISABLED", "LANG", "SELECTED", "VALUE"};
static const char* const attrs_SELECT[] = {"ERROR", "LANG", "MULTIPLE", "NAME", "SIZE"};
static const char* const attrs_TABLE[] = {
    "ALIGN", "BORDER", "BORDERSTYLE", "CELLPADDING", "CELLSPACING", "NOWRAP", "WIDTH",
};
// Shared by TD and TH, which lets the sink handle both cells in one case with the TD numbers.
static const char* const attrs_TD[] = {"ALIGN", "COLSPAN", "NOWRAP", "ROWSPAN", "VALIGN"};
static const char* const attrs_TEXTAREA[] = {"COLS", "DISABLED", "ERROR", "LANG", "NAME", "ROWS"};
static const char* const attrs_TR[] = {"ALIGN", "NOWRAP", "VALIGN"};
static const char* const attrs_UL[] = {"COMPACT", "ID", "INDEX", "LANG", "PLAIN", "WRAP"};

// Rows must stay in ascending order of their upper-case names, or the binary search misses some.
// The number after each list is its length, written by hand: it must change with the list, since
// too large a value makes the scan read past the end. Rows without attributes pair a null list
// with 0, so the list is never read. The last column decides, among other things, whether the sink
// puts the element on its stack.
static const HtmlElementRow elements[HTML_ELEMENT_COUNT] = {
  {"A", attrs_A, 10, HTML_CONTENT_MIXED},
  {"ADDED", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"ADDRESS", nullptr, 0, HTML_CONTENT_MIXED},
  {"AREA", attrs_AREA, 4, HTML_CONTENT_EMPTY},
  {"ARG", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"B", nullptr, 0, HTML_CONTENT_UNNESTED},
  {"BASE", attrs_BASE, 1, HTML_CONTENT_MIXED},
  {"BASEFONT", attrs_BASEFONT, 3, HTML_CONTENT_EMPTY},
  {"BLOCKQUOTE", nullptr, 0, HTML_CONTENT_MIXED},
  {"BODY", attrs_BODY, 6, HTML_CONTENT_MIXED},
  {"BR", attrs_BR, 1, HTML_CONTENT_EMPTY},
  {"CAPTION", attrs_CAPTION, 1, HTML_CONTENT_MIXED},
  {"CENTER", nullptr, 0, HTML_CONTENT_MIXED},
  {"CITE", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"CMD", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"CODE", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"COMMENT", nullptr, 0, HTML_CONTENT_MIXED},
  {"DD", attrs_ADDED, 3, HTML_CONTENT_EMPTY},
  {"DFN", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"DIR", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"DL", attrs_DL, 3, HTML_CONTENT_MIXED},
  {"DT", attrs_ADDED, 3, HTML_CONTENT_EMPTY},
  {"EM", attrs_ADDED, 3, HTML_CONTENT_UNNESTED},
  {"FONT", attrs_BASEFONT, 3, HTML_CONTENT_MIXED},
  {"FORM", attrs_FORM, 5, HTML_CONTENT_MIXED},
  {"H1", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"H2", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"H3", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"H4", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"H5", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"H6", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"H7", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"HEAD", nullptr, 0, HTML_CONTENT_MIXED},
  {"HL", nullptr, 0, HTML_CONTENT_MIXED},
  {"HR", attrs_HR, 4, HTML_CONTENT_EMPTY},
  {"HTML", nullptr, 0, HTML_CONTENT_MIXED},
  {"I", attrs_ADDED, 3, HTML_CONTENT_UNNESTED},
  {"IMAGE", attrs_IMAGE, 11, HTML_CONTENT_EMPTY},
  {"IMG", attrs_IMAGE, 11, HTML_CONTENT_EMPTY},
  {"INPUT", attrs_INPUT, 12, HTML_CONTENT_EMPTY},
  {"ISINDEX", attrs_ISINDEX, 1, HTML_CONTENT_EMPTY},
  {"KBD", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"L", attrs_L, 4, HTML_CONTENT_MIXED},
  {"LI", attrs_LI, 4, HTML_CONTENT_EMPTY},
  {"LINK", attrs_LINK, 5, HTML_CONTENT_EMPTY},
  {"LISTING", nullptr, 0, HTML_CONTENT_LITERAL},
  {"LIT", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"MAP", attrs_MAP, 1, HTML_CONTENT_MIXED},
  {"MENU", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"NEXTID", attrs_NEXTID, 1, HTML_CONTENT_EMPTY},
  {"OL", attrs_OL, 4, HTML_CONTENT_MIXED},
  {"OPTION", attrs_OPTION, 4, HTML_CONTENT_EMPTY},
  {"P", attrs_CAPTION, 1, HTML_CONTENT_UNNESTED},
  {"PLAINTEXT", nullptr, 0, HTML_CONTENT_LITERAL},
  {"PRE", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"Q", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"S", attrs_ADDED, 3, HTML_CONTENT_UNNESTED},
  {"SAMP", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"SELECT", attrs_SELECT, 5, HTML_CONTENT_MIXED},
  {"STRIKE", attrs_ADDED, 3, HTML_CONTENT_UNNESTED},
  {"STRONG", attrs_ADDED, 3, HTML_CONTENT_UNNESTED},
  {"TABLE", attrs_TABLE, 7, HTML_CONTENT_MIXED},
  {"TBODY", nullptr, 0, HTML_CONTENT_MIXED},
  {"TD", attrs_TD, 5, HTML_CONTENT_EMPTY},
  {"TEXTAREA", attrs_TEXTAREA, 6, HTML_CONTENT_MIXED},
  {"TFOOT", nullptr, 0, HTML_CONTENT_MIXED},
  {"TH", attrs_TD, 5, HTML_CONTENT_EMPTY},
  {"THEAD", nullptr, 0, HTML_CONTENT_MIXED},
  {"TITLE", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"TR", attrs_TR, 3, HTML_CONTENT_UNNESTED},
  {"TT", attrs_ADDED, 3, HTML_CONTENT_UNNESTED},
  {"U", attrs_ADDED, 3, HTML_CONTENT_UNNESTED},
  {"UL", attrs_UL, 6, HTML_CONTENT_MIXED},
  {"VAR", attrs_ADDED, 3, HTML_CONTENT_MIXED},
  {"XMP", nullptr, 0, HTML_CONTENT_LITERAL},
};

// Sorted by byte value, with capitals before small letters: "AElig" precedes "Aacute", and
// "Yacute" precedes "aacute". Each position must match the one in entity_texts: "amp" is number 34
// in both, so a name added here needs its text at the same place there.
static const char* const entity_names[HTML_ENTITY_COUNT] = {
  "AElig", "Aacute", "Acirc", "Agrave", "Aring", "Atilde", "Auml", "Ccedil", "ETH", "Eacute",
  "Ecirc", "Egrave", "Euml", "Iacute", "Icirc", "Igrave", "Iuml", "Ntilde", "Oacute", "Ocirc",
  "Ograve", "Oslash", "Otilde", "Ouml", "THORN", "Uacute", "Ucirc", "Ugrave", "Uuml", "Yacute",
  "aacute", "acirc", "aelig", "agrave", "amp", "aring", "atilde", "auml", "ccedil", "copy",
  "eacute", "ecirc", "egrave", "eth", "euml", "gt", "iacute", "icirc", "igrave", "iuml", "lt",
  "nbsp", "ntilde", "oacute", "ocirc", "ograve", "oslash", "otilde", "ouml", "quot", "reg", "shy",
  "szlig", "thorn", "trade", "uacute", "ucirc", "ugrave", "uuml", "yacute", "yuml",
};

// ISO 8859-1, except trade in the Windows code page; shy stands for nothing.
static const char* const entity_texts[HTML_ENTITY_COUNT] = {
  "\xC6", "\xC1", "\xC2", "\xC0", "\xC5", "\xC3", "\xC4", "\xC7", "\xD0", "\xC9", "\xCA", "\xC8",
  "\xCB", "\xCD", "\xCE", "\xCC", "\xCF", "\xD1", "\xD3", "\xD4", "\xD2", "\xD8", "\xD5", "\xD6",
  "\xDE", "\xDA", "\xDB", "\xD9", "\xDC", "\xDD", "\xE1", "\xE2", "\xE6", "\xE0", "\x26", "\xE5",
  "\xE3", "\xE4", "\xE7", "\xA9", "\xE9", "\xEA", "\xE8", "\xF0", "\xEB", "\x3E", "\xED", "\xEE",
  "\xEC", "\xEF", "\x3C", "\xA0", "\xF1", "\xF3", "\xF4", "\xF2", "\xF8", "\xF5", "\xF6", "\x22",
  "\xAE", "", "\xDF", "\xFE", "\x99", "\xFA", "\xFB", "\xF9", "\xFC", "\xFD", "\xFF",
};

// The counts here bound the searches below as well as the sink's checks on element and entity
// numbers.
const HtmlTables g_html_tables = {
  elements, HTML_ELEMENT_COUNT, entity_names, entity_texts, HTML_ENTITY_COUNT,
};

// Folds only a to z and leaves bytes from 0x80 up alone, whatever the locale.
static int upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Compares name[0..length) with a zero-terminated upper-case key, folding the
// name's letters to upper case.
static int compare_folded(const char* name, size_t length, const char* key) {
  // The sign of the result steers the binary search. "br" against "BR" gives 0; "b" is the shorter
  // and gives -1; "brx" runs past the key's end and gives 1. A key with small letters would never
  // match, as only the name is folded.
  for (size_t i = 0; i < length; i++) {
    int k = (unsigned char)key[i];
    // Stopping at the key's end also keeps the loop from reading beyond it when the name is
    // longer.
    if (k == 0) return 1;
    int d = upper((unsigned char)name[i]) - k;
    if (d != 0) return d;
  }
  return key[length] == 0 ? 0 : -1;
}

// Works like compare_folded but keeps case, because entity names differ by it: "ETH" and "eth" are
// separate entries.
static int compare_exact(const char* name, size_t length, const char* key) {
  for (size_t i = 0; i < length; i++) {
    int k = (unsigned char)key[i];
    if (k == 0) return 1;
    int d = (unsigned char)name[i] - k;
    if (d != 0) return d;
  }
  return key[length] == 0 ? 0 : -1;
}

// A search for "td" in the 75 rows tries IMAGE, S, TFOOT, STRONG, TBODY and then TD, and returns
// 63. The whole name has to match, so "tdx" gives -1.
int html_find_element(const HtmlTables* t, const char* name, size_t length) {
  // An empty table makes hi -1, so the loop is skipped and the result is -1.
  int lo = 0, hi = t->element_count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int d = compare_folded(name, length, t->elements[mid].name);
    if (d == 0) return mid;
    if (d < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return -1;
}

// The attribute lists keep their historical numbering, and a few (L, LI, OL)
// are not in alphabetical order, so a row is searched from end to end; no
// row has more than a dozen names.
int html_find_attribute(const HtmlElementRow* row, const char* name, size_t length) {
  // The index returned is the attribute's number for this row only: "src" is 7 for IMG but 9 for
  // INPUT.
  for (int i = 0; i < row->attribute_count; i++)
    if (compare_folded(name, length, row->attributes[i]) == 0) return i;
  return -1;
}

// The name must come without the ampersand or a semicolon and in its exact case: "amp" is found,
// while "amp;" and "AMP" are not.
int html_find_entity(const HtmlTables* t, const char* name, size_t length) {
  int lo = 0, hi = t->entity_count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    // Bytes are compared as unsigned values, the same order the names are sorted in; a comparison
    // that folded case would lead the search astray.
    int d = compare_exact(name, length, t->entity_names[mid]);
    if (d == 0) return mid;
    if (d < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  // sink_write_entity ignores a negative number, so passing this result on to it writes nothing.
  return -1;
}
