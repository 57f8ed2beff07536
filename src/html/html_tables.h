// The HTML tables: every element the tokenizer knows, with its attribute
// names and content class, and the character entities.
//
// Element numbers are row indexes and attribute numbers are indexes into a
// row's attribute names; every element sink reads attributes by these
// numbers, so the rows never move. The rows are sorted by name (compared
// ignoring case) and the entity names by byte value (compared exactly).
#pragma once
#include <cstddef>

// Gives HTML names fixed numbers and declares the tables and searches that turn a name into one.
// Lookup goes in two stages: an element name yields a row index, and an attribute name is then
// searched within that row, so an attribute number means nothing without its element. Character
// entities have a separate numbering, with their names and replacement texts in parallel arrays.
// The enums and the table contents have to be changed together, because nothing in this header
// checks one against the other.
enum HtmlContent {
  HTML_CONTENT_EMPTY = 0,     // no content, no end tag, never on the open-element stack
  HTML_CONTENT_LITERAL = 1,   // text up to its own end tag
  HTML_CONTENT_MIXED = 4,     // ordinary content, kept on the stack
  HTML_CONTENT_UNNESTED = 6,  // not on the stack; its end tag goes straight to the sink
};

// Slots in the present/value arrays handed to open_element (more than any row has).
enum { HTML_MAX_ATTRIBUTES = 20 };

// Values run on from 0, so HTML_ELEMENT_COUNT comes out as 75. A name inserted between HTML_B and
// HTML_BASE would turn HTML_BASE from 6 into 7 and shift all later numbers, so the row table would
// need the same insertion at the same place. A shorter name sorts before a longer one that begins
// with it, as with HTML_L, HTML_LI and HTML_LINK.
enum HtmlElementNumber {
  HTML_A,           // 0
  HTML_ADDED,       // 1
  HTML_ADDRESS,     // 2
  HTML_AREA,        // 3
  HTML_ARG,         // 4
  HTML_B,           // 5
  HTML_BASE,        // 6
  HTML_BASEFONT,    // 7
  HTML_BLOCKQUOTE,  // 8
  HTML_BODY,        // 9
  HTML_BR,          // 10
  HTML_CAPTION,     // 11
  HTML_CENTER,      // 12
  HTML_CITE,        // 13
  HTML_CMD,         // 14
  HTML_CODE,        // 15
  HTML_COMMENT,     // 16
  HTML_DD,          // 17
  HTML_DFN,         // 18
  HTML_DIR,         // 19
  HTML_DL,          // 20
  HTML_DT,          // 21
  HTML_EM,          // 22
  HTML_FONT,        // 23
  HTML_FORM,        // 24
  // The seven headings are consecutive, so a heading's level is its number minus HTML_H1 plus 1:
  // HTML_H3 gives 27 - 25 + 1 = 3. The default paragraph styles label their rows 1 to 7 in the
  // same order.
  HTML_H1,          // 25
  HTML_H2,          // 26
  HTML_H3,          // 27
  HTML_H4,          // 28
  HTML_H5,          // 29
  HTML_H6,          // 30
  HTML_H7,          // 31
  HTML_HEAD,        // 32
  HTML_HL,          // 33
  HTML_HR,          // 34
  HTML_HTML,        // 35
  HTML_I,           // 36
  HTML_IMAGE,       // 37
  HTML_IMG,         // 38
  HTML_INPUT,       // 39
  HTML_ISINDEX,     // 40
  HTML_KBD,         // 41
  HTML_L,           // 42
  HTML_LI,          // 43
  HTML_LINK,        // 44
  HTML_LISTING,     // 45
  HTML_LIT,         // 46
  HTML_MAP,         // 47
  HTML_MENU,        // 48
  HTML_NEXTID,      // 49
  HTML_OL,          // 50
  HTML_OPTION,      // 51
  HTML_P,           // 52
  HTML_PLAINTEXT,   // 53
  HTML_PRE,         // 54
  HTML_Q,           // 55
  HTML_S,           // 56
  HTML_SAMP,        // 57
  HTML_SELECT,      // 58
  HTML_STRIKE,      // 59
  HTML_STRONG,      // 60
  HTML_TABLE,       // 61
  HTML_TBODY,       // 62
  HTML_TD,          // 63
  HTML_TEXTAREA,    // 64
  HTML_TFOOT,       // 65
  HTML_TH,          // 66
  HTML_THEAD,       // 67
  HTML_TITLE,       // 68
  HTML_TR,          // 69
  HTML_TT,          // 70
  HTML_U,           // 71
  HTML_UL,          // 72
  HTML_VAR,         // 73
  HTML_XMP,         // 74
  HTML_ELEMENT_COUNT
};

// Attribute numbers, per element (index into the element's row).
enum {
  // Numbering restarts at 0 in each of these enums, and the closing ATTRIBUTE_COUNT enumerator
  // equals the number of names before it. Here HTML_A_HREF is 1, HTML_A_TITLE is 9 and the count
  // is 10. A name added after the count would leave the count too small.
  HTML_A_EFFECT, HTML_A_HREF, HTML_A_ID, HTML_A_METHODS, HTML_A_NAME, HTML_A_PRINT, HTML_A_REL,
  HTML_A_REV, HTML_A_SHAPE, HTML_A_TITLE, HTML_A_ATTRIBUTE_COUNT,
};
enum { HTML_ADDED_ID, HTML_ADDED_INDEX, HTML_ADDED_LANG, HTML_ADDED_ATTRIBUTE_COUNT };
// ADDRESS stands between ADDED and AREA in the element list but has no enum here, and neither do
// some others, such as B, CENTER and HEAD. This header therefore offers no attribute numbers for
// them.
enum {
  HTML_AREA_COORDS, HTML_AREA_HREF, HTML_AREA_NOHREF, HTML_AREA_SHAPE, HTML_AREA_ATTRIBUTE_COUNT,
};
enum { HTML_ARG_ID, HTML_ARG_INDEX, HTML_ARG_LANG, HTML_ARG_ATTRIBUTE_COUNT };
// The same attribute name can have different numbers in different rows: HREF is 0 here and in
// LINK, but 1 in A and AREA. Mixing the prefixes still compiles and silently reads another slot.
enum { HTML_BASE_HREF, HTML_BASE_ATTRIBUTE_COUNT };
enum { HTML_BASEFONT_COLOR, HTML_BASEFONT_FACE, HTML_BASEFONT_SIZE, HTML_BASEFONT_ATTRIBUTE_COUNT };
enum {
  HTML_BODY_ALINK, HTML_BODY_BACKGROUND, HTML_BODY_BGCOLOR, HTML_BODY_LINK, HTML_BODY_TEXT,
  HTML_BODY_VLINK, HTML_BODY_ATTRIBUTE_COUNT,
};
enum { HTML_BR_CLEAR, HTML_BR_ATTRIBUTE_COUNT };
enum { HTML_CAPTION_ALIGN, HTML_CAPTION_ATTRIBUTE_COUNT };
enum { HTML_CITE_ID, HTML_CITE_INDEX, HTML_CITE_LANG, HTML_CITE_ATTRIBUTE_COUNT };
enum { HTML_CMD_ID, HTML_CMD_INDEX, HTML_CMD_LANG, HTML_CMD_ATTRIBUTE_COUNT };
enum { HTML_CODE_ID, HTML_CODE_INDEX, HTML_CODE_LANG, HTML_CODE_ATTRIBUTE_COUNT };
enum { HTML_DD_ID, HTML_DD_INDEX, HTML_DD_LANG, HTML_DD_ATTRIBUTE_COUNT };
enum { HTML_DFN_ID, HTML_DFN_INDEX, HTML_DFN_LANG, HTML_DFN_ATTRIBUTE_COUNT };
enum { HTML_DIR_ID, HTML_DIR_INDEX, HTML_DIR_LANG, HTML_DIR_ATTRIBUTE_COUNT };
// ID comes before COMPACT, so attribute names, unlike element names, are not in alphabetical order
// throughout. A search that halves the range could miss names in such a row.
enum { HTML_DL_ID, HTML_DL_COMPACT, HTML_DL_INDEX, HTML_DL_ATTRIBUTE_COUNT };
enum { HTML_DT_ID, HTML_DT_INDEX, HTML_DT_LANG, HTML_DT_ATTRIBUTE_COUNT };
enum { HTML_EM_ID, HTML_EM_INDEX, HTML_EM_LANG, HTML_EM_ATTRIBUTE_COUNT };
enum { HTML_FONT_COLOR, HTML_FONT_FACE, HTML_FONT_SIZE, HTML_FONT_ATTRIBUTE_COUNT };
enum {
  HTML_FORM_ACTION, HTML_FORM_ID, HTML_FORM_INDEX, HTML_FORM_LANG, HTML_FORM_METHOD,
  HTML_FORM_ATTRIBUTE_COUNT,
};
// H1 to H7 share one layout, ID 0, INDEX 1 and LANG 2, so code that treats the headings alike can
// use one heading's numbers for another. Changing a single one of them would end that.
enum { HTML_H1_ID, HTML_H1_INDEX, HTML_H1_LANG, HTML_H1_ATTRIBUTE_COUNT };
enum { HTML_H2_ID, HTML_H2_INDEX, HTML_H2_LANG, HTML_H2_ATTRIBUTE_COUNT };
enum { HTML_H3_ID, HTML_H3_INDEX, HTML_H3_LANG, HTML_H3_ATTRIBUTE_COUNT };
enum { HTML_H4_ID, HTML_H4_INDEX, HTML_H4_LANG, HTML_H4_ATTRIBUTE_COUNT };
enum { HTML_H5_ID, HTML_H5_INDEX, HTML_H5_LANG, HTML_H5_ATTRIBUTE_COUNT };
enum { HTML_H6_ID, HTML_H6_INDEX, HTML_H6_LANG, HTML_H6_ATTRIBUTE_COUNT };
enum { HTML_H7_ID, HTML_H7_INDEX, HTML_H7_LANG, HTML_H7_ATTRIBUTE_COUNT };
enum { HTML_HR_ALIGN, HTML_HR_NOSHADE, HTML_HR_SIZE, HTML_HR_WIDTH, HTML_HR_ATTRIBUTE_COUNT };
enum { HTML_I_ID, HTML_I_INDEX, HTML_I_LANG, HTML_I_ATTRIBUTE_COUNT };
// IMAGE and IMG are separate rows with identical attribute order; SRC, for example, is 7 in both.
// Keep the two lists in step if one routine is to read both elements with either set of names.
enum {
  HTML_IMAGE_ALIGN, HTML_IMAGE_ALT, HTML_IMAGE_BORDER, HTML_IMAGE_DOCK, HTML_IMAGE_HEIGHT,
  HTML_IMAGE_HSPACE, HTML_IMAGE_ISMAP, HTML_IMAGE_SRC, HTML_IMAGE_USEMAP, HTML_IMAGE_VSPACE,
  HTML_IMAGE_WIDTH, HTML_IMAGE_ATTRIBUTE_COUNT,
};
enum {
  HTML_IMG_ALIGN, HTML_IMG_ALT, HTML_IMG_BORDER, HTML_IMG_DOCK, HTML_IMG_HEIGHT, HTML_IMG_HSPACE,
  HTML_IMG_ISMAP, HTML_IMG_SRC, HTML_IMG_USEMAP, HTML_IMG_VSPACE, HTML_IMG_WIDTH,
  HTML_IMG_ATTRIBUTE_COUNT,
};
// The longest list, with 12 attributes, which leaves 8 of the HTML_MAX_ATTRIBUTES slots spare. A
// row that grew beyond 20 would need that limit raised too.
enum {
  HTML_INPUT_ALIGN, HTML_INPUT_CHECKED, HTML_INPUT_DISABLED, HTML_INPUT_ERROR, HTML_INPUT_MAX,
  HTML_INPUT_MAXLENGTH, HTML_INPUT_MIN, HTML_INPUT_NAME, HTML_INPUT_SIZE, HTML_INPUT_SRC,
  HTML_INPUT_TYPE, HTML_INPUT_VALUE, HTML_INPUT_ATTRIBUTE_COUNT,
};
enum { HTML_ISINDEX_ACTION, HTML_ISINDEX_ATTRIBUTE_COUNT };
enum { HTML_KBD_ID, HTML_KBD_INDEX, HTML_KBD_LANG, HTML_KBD_ATTRIBUTE_COUNT };
// LANG comes before INDEX in this row, as it does in LI and OL, while most other rows that have
// both put INDEX first. Numbers from a row such as CODE would swap the two values here.
enum { HTML_L_ALIGN, HTML_L_ID, HTML_L_LANG, HTML_L_INDEX, HTML_L_ATTRIBUTE_COUNT };
enum { HTML_LI_ID, HTML_LI_LANG, HTML_LI_INDEX, HTML_LI_SRC, HTML_LI_ATTRIBUTE_COUNT };
enum {
  HTML_LINK_HREF, HTML_LINK_IDREF, HTML_LINK_METHODS, HTML_LINK_REL, HTML_LINK_REV,
  HTML_LINK_ATTRIBUTE_COUNT,
};
enum { HTML_LIT_ID, HTML_LIT_INDEX, HTML_LIT_LANG, HTML_LIT_ATTRIBUTE_COUNT };
enum { HTML_MAP_NAME, HTML_MAP_ATTRIBUTE_COUNT };
enum { HTML_MENU_ID, HTML_MENU_INDEX, HTML_MENU_LANG, HTML_MENU_ATTRIBUTE_COUNT };
enum { HTML_NEXTID_N, HTML_NEXTID_ATTRIBUTE_COUNT };
enum { HTML_OL_COMPACT, HTML_OL_ID, HTML_OL_LANG, HTML_OL_INDEX, HTML_OL_ATTRIBUTE_COUNT };
enum {
  HTML_OPTION_DISABLED, HTML_OPTION_LANG, HTML_OPTION_SELECTED, HTML_OPTION_VALUE,
  HTML_OPTION_ATTRIBUTE_COUNT,
};
enum { HTML_P_ALIGN, HTML_P_ATTRIBUTE_COUNT };
enum { HTML_PRE_ID, HTML_PRE_INDEX, HTML_PRE_LANG, HTML_PRE_ATTRIBUTE_COUNT };
enum { HTML_Q_ID, HTML_Q_INDEX, HTML_Q_LANG, HTML_Q_ATTRIBUTE_COUNT };
enum { HTML_S_ID, HTML_S_INDEX, HTML_S_LANG, HTML_S_ATTRIBUTE_COUNT };
enum { HTML_SAMP_ID, HTML_SAMP_INDEX, HTML_SAMP_LANG, HTML_SAMP_ATTRIBUTE_COUNT };
enum {
  HTML_SELECT_ERROR, HTML_SELECT_LANG, HTML_SELECT_MULTIPLE, HTML_SELECT_NAME, HTML_SELECT_SIZE,
  HTML_SELECT_ATTRIBUTE_COUNT,
};
enum { HTML_STRIKE_ID, HTML_STRIKE_INDEX, HTML_STRIKE_LANG, HTML_STRIKE_ATTRIBUTE_COUNT };
enum { HTML_STRONG_ID, HTML_STRONG_INDEX, HTML_STRONG_LANG, HTML_STRONG_ATTRIBUTE_COUNT };
enum {
  HTML_TABLE_ALIGN, HTML_TABLE_BORDER, HTML_TABLE_BORDERSTYLE, HTML_TABLE_CELLPADDING,
  HTML_TABLE_CELLSPACING, HTML_TABLE_NOWRAP, HTML_TABLE_WIDTH, HTML_TABLE_ATTRIBUTE_COUNT,
};
// TD and TH list the same five names in the same order, so their numbers are interchangeable. TR
// is not: VALIGN is 4 for a cell but 2 for a row.
enum {
  HTML_TD_ALIGN, HTML_TD_COLSPAN, HTML_TD_NOWRAP, HTML_TD_ROWSPAN, HTML_TD_VALIGN,
  HTML_TD_ATTRIBUTE_COUNT,
};
enum {
  HTML_TEXTAREA_COLS, HTML_TEXTAREA_DISABLED, HTML_TEXTAREA_ERROR, HTML_TEXTAREA_LANG,
  HTML_TEXTAREA_NAME, HTML_TEXTAREA_ROWS, HTML_TEXTAREA_ATTRIBUTE_COUNT,
};
enum {
  HTML_TH_ALIGN, HTML_TH_COLSPAN, HTML_TH_NOWRAP, HTML_TH_ROWSPAN, HTML_TH_VALIGN,
  HTML_TH_ATTRIBUTE_COUNT,
};
enum { HTML_TITLE_ID, HTML_TITLE_INDEX, HTML_TITLE_LANG, HTML_TITLE_ATTRIBUTE_COUNT };
enum { HTML_TR_ALIGN, HTML_TR_NOWRAP, HTML_TR_VALIGN, HTML_TR_ATTRIBUTE_COUNT };
enum { HTML_TT_ID, HTML_TT_INDEX, HTML_TT_LANG, HTML_TT_ATTRIBUTE_COUNT };
enum { HTML_U_ID, HTML_U_INDEX, HTML_U_LANG, HTML_U_ATTRIBUTE_COUNT };
// Despite the likeness to OL, only COMPACT and ID have the same numbers in both lists. INDEX is 2
// and LANG is 3 here, the reverse of OL.
enum {
  HTML_UL_COMPACT, HTML_UL_ID, HTML_UL_INDEX, HTML_UL_LANG, HTML_UL_PLAIN, HTML_UL_WRAP,
  HTML_UL_ATTRIBUTE_COUNT,
};
enum { HTML_VAR_ID, HTML_VAR_INDEX, HTML_VAR_LANG, HTML_VAR_ATTRIBUTE_COUNT };

// Byte order puts capitals before small letters, which explains the placing of ETH (8) ahead of
// Eacute (9): 'T' is 0x54 and 'a' is 0x61. Case also separates distinct characters, such as AElig
// (0) and aelig (32), so folding case in a lookup would merge them. HTML_ENTITY_COUNT comes out as
// 71.
enum HtmlEntityNumber {
  HTML_ENT_AElig,   // 0
  HTML_ENT_Aacute,  // 1
  HTML_ENT_Acirc,   // 2
  HTML_ENT_Agrave,  // 3
  HTML_ENT_Aring,   // 4
  HTML_ENT_Atilde,  // 5
  HTML_ENT_Auml,    // 6
  HTML_ENT_Ccedil,  // 7
  HTML_ENT_ETH,     // 8
  HTML_ENT_Eacute,  // 9
  HTML_ENT_Ecirc,   // 10
  HTML_ENT_Egrave,  // 11
  HTML_ENT_Euml,    // 12
  HTML_ENT_Iacute,  // 13
  HTML_ENT_Icirc,   // 14
  HTML_ENT_Igrave,  // 15
  HTML_ENT_Iuml,    // 16
  HTML_ENT_Ntilde,  // 17
  HTML_ENT_Oacute,  // 18
  HTML_ENT_Ocirc,   // 19
  HTML_ENT_Ograve,  // 20
  HTML_ENT_Oslash,  // 21
  HTML_ENT_Otilde,  // 22
  HTML_ENT_Ouml,    // 23
  HTML_ENT_THORN,   // 24
  HTML_ENT_Uacute,  // 25
  HTML_ENT_Ucirc,   // 26
  HTML_ENT_Ugrave,  // 27
  HTML_ENT_Uuml,    // 28
  HTML_ENT_Yacute,  // 29
  HTML_ENT_aacute,  // 30
  HTML_ENT_acirc,   // 31
  HTML_ENT_aelig,   // 32
  HTML_ENT_agrave,  // 33
  HTML_ENT_amp,     // 34
  HTML_ENT_aring,   // 35
  HTML_ENT_atilde,  // 36
  HTML_ENT_auml,    // 37
  HTML_ENT_ccedil,  // 38
  HTML_ENT_copy,    // 39
  HTML_ENT_eacute,  // 40
  HTML_ENT_ecirc,   // 41
  HTML_ENT_egrave,  // 42
  HTML_ENT_eth,     // 43
  HTML_ENT_euml,    // 44
  HTML_ENT_gt,      // 45
  HTML_ENT_iacute,  // 46
  HTML_ENT_icirc,   // 47
  HTML_ENT_igrave,  // 48
  HTML_ENT_iuml,    // 49
  HTML_ENT_lt,      // 50
  HTML_ENT_nbsp,    // 51
  HTML_ENT_ntilde,  // 52
  HTML_ENT_oacute,  // 53
  HTML_ENT_ocirc,   // 54
  HTML_ENT_ograve,  // 55
  HTML_ENT_oslash,  // 56
  HTML_ENT_otilde,  // 57
  HTML_ENT_ouml,    // 58
  HTML_ENT_quot,    // 59
  HTML_ENT_reg,     // 60
  HTML_ENT_shy,     // 61
  HTML_ENT_szlig,   // 62
  HTML_ENT_thorn,   // 63
  HTML_ENT_trade,   // 64
  HTML_ENT_uacute,  // 65
  HTML_ENT_ucirc,   // 66
  HTML_ENT_ugrave,  // 67
  HTML_ENT_uuml,    // 68
  HTML_ENT_yacute,  // 69
  HTML_ENT_yuml,    // 70
  HTML_ENTITY_COUNT
};

// One element's entry, found by its HtmlElementNumber. The position of a string in attributes is
// the attribute number, so its order has to match that element's enum above, and attribute_count
// is the bound for reading it.
struct HtmlElementRow {
  const char* name;               // upper case
  const char* const* attributes;  // upper case, attribute_count of them
  int attribute_count;
  int content;                    // HtmlContent
};

// Bundles the arrays with their lengths so that the searches can take the whole set through one
// pointer. Entry i of entity_names belongs to entry i of entity_texts, so the two must be edited
// together. An empty text is a valid result for a known entity; only -1 from the search means
// unknown.
struct HtmlTables {
  const HtmlElementRow* elements;
  int element_count;
  const char* const* entity_names;
  const char* const* entity_texts;  // zero-terminated: one byte, or empty (shy)
  int entity_count;
};

// The searches return -1 for an unknown name, so test the result before using it to index elements
// or entity_texts.
extern const HtmlTables g_html_tables;

// Element number of name[0..length) ignoring letter case, -1 when unknown.
int html_find_element(const HtmlTables* t, const char* name, size_t length);
// Attribute number of name[0..length) in row ignoring letter case, -1 when unknown.
int html_find_attribute(const HtmlElementRow* row, const char* name, size_t length);
// Entity number of name[0..length), letter case significant, -1 when unknown.
int html_find_entity(const HtmlTables* t, const char* name, size_t length);
