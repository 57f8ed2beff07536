// The HTML tables and the tokenizer, through a sink that records every call.
#include "html/sgml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/window_context.h"

namespace {

// ---- The tables -------------------------------------------------------

TEST(HtmlTables, RowsAreSortedSoBinarySearchFindsEveryName) {
  const HtmlTables* t = &g_html_tables;
  ASSERT_EQ(t->element_count, 75);
  ASSERT_EQ(t->entity_count, 71);
  // A strict "less than" also rules out duplicate names. The order is that of strcmp, in which
  // capitals sort before small letters, so "AElig" comes ahead of "aelig".
  for (int i = 1; i < t->element_count; i++)
    EXPECT_LT(strcmp(t->elements[i - 1].name, t->elements[i].name), 0) << t->elements[i].name;
  for (int i = 1; i < t->entity_count; i++)
    EXPECT_LT(strcmp(t->entity_names[i - 1], t->entity_names[i]), 0) << t->entity_names[i];

  for (int i = 0; i < t->element_count; i++) {
    std::string name = t->elements[i].name;
    EXPECT_EQ(html_find_element(t, name.data(), name.size()), i);
    // Element names must be found in either case. The cast matters because tolower is undefined
    // for negative char values.
    for (char& c : name) c = (char)tolower((unsigned char)c);
    EXPECT_EQ(html_find_element(t, name.data(), name.size()), i) << name;
    const HtmlElementRow* row = &t->elements[i];
    // The tokenizer uses the attribute number as an index into its present and values arrays, so a
    // longer row would write past their end.
    EXPECT_LE(row->attribute_count, (int)HTML_MAX_ATTRIBUTES);
    for (int a = 0; a < row->attribute_count; a++)
      EXPECT_EQ(html_find_attribute(row, row->attributes[a], strlen(row->attributes[a])), a)
          << row->name << " " << row->attributes[a];
  }
  for (int i = 0; i < t->entity_count; i++) {
    const char* name = t->entity_names[i];
    EXPECT_EQ(html_find_entity(t, name, strlen(name)), i) << name;
    // The tokenizer copies this text over the reference inside its own buffer without growing it,
    // and counts on the text being no longer than the reference.
    EXPECT_LE(strlen(t->entity_texts[i]), 1u) << name;
  }
}

TEST(HtmlTables, LookupsByTheNumbersSinksUse) {
  const HtmlTables* t = &g_html_tables;
  struct {
    const char* name;
    int number;
    int content;
  } elements[] = {
      {"A", HTML_A, HTML_CONTENT_MIXED},        {"img", HTML_IMG, HTML_CONTENT_EMPTY},
      {"Xmp", HTML_XMP, HTML_CONTENT_LITERAL},  {"B", HTML_B, HTML_CONTENT_UNNESTED},
      {"h7", HTML_H7, HTML_CONTENT_MIXED},      {"LI", HTML_LI, HTML_CONTENT_EMPTY},
      {"TR", HTML_TR, HTML_CONTENT_UNNESTED},   {"PLAINTEXT", 53, HTML_CONTENT_LITERAL},
  };
  for (auto& e : elements) {
    int n = html_find_element(t, e.name, strlen(e.name));
    EXPECT_EQ(n, e.number) << e.name;
    // A failed lookup gives -1, which must not be used as an index; the check above has already
    // recorded the failure.
    if (n >= 0) {
      EXPECT_EQ(t->elements[n].content, e.content) << e.name;
    }
  }
  // The empty name matters: for "a < b" the tokenizer looks up a name of length 0, and -1 is what
  // makes it skip to the next ">".
  for (const char* bad : {"", "AB", "IMGX", "H8", "DIV", "SPAN", "\xC1"})
    EXPECT_EQ(html_find_element(t, bad, strlen(bad)), -1) << bad;
  // A name is compared whole, not as a prefix.
  EXPECT_EQ(html_find_element(t, "IMGX", 3), HTML_IMG);

  struct {
    int element;
    const char* name;
    int number;
  } attributes[] = {
      {HTML_A, "href", HTML_A_HREF},       {HTML_IMG, "IsMap", HTML_IMG_ISMAP},
      {HTML_IMG, "SRC", HTML_IMG_SRC},     {HTML_INPUT, "VALUE", HTML_INPUT_VALUE},
      // These rows are not in alphabetical order.
      {HTML_L, "INDEX", HTML_L_INDEX},     {HTML_LI, "INDEX", HTML_LI_INDEX},
      {HTML_LI, "SRC", HTML_LI_SRC},       {HTML_OL, "index", HTML_OL_INDEX},
      {HTML_A, "HREFX", -1},               {HTML_B, "ID", -1},
  };
  for (auto& a : attributes)
    EXPECT_EQ(html_find_attribute(&t->elements[a.element], a.name, strlen(a.name)), a.number)
        << a.name;

  // Sinks pick values out of the arrays by these numbers, so a row edit that moves HREF away from
  // slot 1 has to show up here.
  EXPECT_EQ(HTML_A_HREF, 1);
  EXPECT_EQ(HTML_IMG_SRC, 7);
  EXPECT_EQ(HTML_INPUT_VALUE, 11);
  EXPECT_EQ(HTML_XMP, 74);

  // Entity names keep their case, so "amp" is known and "AMP" is not. "shy" is known but stands
  // for no text, which differs from -1: an unknown reference is written back as it was typed.
  struct {
    const char* name;
    int number;
    const char* text;
  } entities[] = {
      {"amp", HTML_ENT_amp, "&"},   {"AElig", HTML_ENT_AElig, "\xC6"},
      {"aelig", HTML_ENT_aelig, "\xE6"}, {"trade", HTML_ENT_trade, "\x99"},
      {"shy", HTML_ENT_shy, ""},    {"yuml", 70, "\xFF"},
      {"AMP", -1, nullptr},         {"Amp", -1, nullptr},
      {"am", -1, nullptr},          {"ampx", -1, nullptr},
  };
  for (auto& e : entities) {
    int n = html_find_entity(t, e.name, strlen(e.name));
    EXPECT_EQ(n, e.number) << e.name;
    if (n >= 0) {
      EXPECT_STREQ(t->entity_texts[n], e.text) << e.name;
    }
  }
}

// ---- A sink that writes every call into a text log --------------------

struct Recorder {
  // First member, so that rec can cast the sink pointer back to the Recorder.
  ElementSink base;
  std::string log;     // the calls, flushes left out: they follow the blocks
  std::string source;  // what write_source received
  // True while a quoted run is open in the log. Characters arrive one by one and are joined into
  // one run, which keeps the log independent of how the input was cut.
  bool in_text = false;
  int flushes = 0;
  int finished = 0;
  int cancelled = 0;
  int cancel_code = 1;
  long source_budget = -1;  // write_source fails once this many bytes are taken
};

// Closes the open run before another kind of call is logged, so "x" followed by a B tag reads
// "x"<B>. It does nothing when no run is open. The source and flush callbacks don't need it, since
// they leave the log alone.
static void end_text(Recorder* r) {
  if (r->in_text) r->log += '"';
  r->in_text = false;
}

// The quote and the backslash are escaped along with unprintable bytes, so a quote in the log is a
// delimiter and never data. A carriage return becomes \x0D and a quote \x22.
static void put_escaped(std::string& out, unsigned char c) {
  if (c >= 32 && c < 127 && c != '"' && c != '\\') {
    out += (char)c;
  } else {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  }
}

static Recorder* rec(ElementSink* s) { return (Recorder*)s; }

// Ending the sink only counts the call. The storage belongs to the test, which still reads the log
// afterwards.
static void r_finish(ElementSink* s) {
  end_text(rec(s));
  rec(s)->finished++;
}
static void r_cancel(ElementSink* s, int code) {
  end_text(rec(s));
  rec(s)->cancelled++;
  rec(s)->cancel_code = code;
}
static int r_write_char(ElementSink* s, int ch) {
  Recorder* r = rec(s);
  if (!r->in_text) r->log += '"';
  r->in_text = true;
  put_escaped(r->log, (unsigned char)ch);
  return 1;
}
static int r_write_string(ElementSink* s, const char* text) {
  for (; *text; text++) r_write_char(s, (unsigned char)*text);
  return 1;
}
static int r_write_block(ElementSink* s, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; i++) r_write_char(s, (unsigned char)bytes[i]);
  return 1;
}
// Attributes are logged in the order of their numbers, not as typed: SRC before ALT in the input
// comes out as ALT, then SRC. A present attribute without a value shows just its name, while an
// empty value would show as ="".
static void r_open(ElementSink* s, int element, const bool* present, const char* const* values) {
  Recorder* r = rec(s);
  end_text(r);
  const HtmlElementRow* row = &g_html_tables.elements[element];
  r->log += '<';
  r->log += row->name;
  for (int a = 0; a < HTML_MAX_ATTRIBUTES; a++) {
    if (!present[a]) {
      // A value in a slot that is not present would be left over from an earlier tag. The mark
      // makes the comparison with the expected log fail.
      if (values[a]) r->log += " !stale";
      continue;
    }
    r->log += ' ';
    r->log += a < row->attribute_count ? row->attributes[a] : "?";
    if (values[a]) {
      r->log += "=\"";
      for (const char* v = values[a]; *v; v++) put_escaped(r->log, (unsigned char)*v);
      r->log += '"';
    }
  }
  r->log += '>';
}
static void r_close(ElementSink* s, int element) {
  end_text(rec(s));
  rec(s)->log += "</";
  rec(s)->log += g_html_tables.elements[element].name;
  rec(s)->log += '>';
}
static void r_entity(ElementSink* s, int entity) {
  end_text(rec(s));
  rec(s)->log += '&';
  rec(s)->log += g_html_tables.entity_names[entity];
  rec(s)->log += ';';
}
// A negative budget means no limit. A write larger than what remains is refused whole and leaves
// the budget as it was; the -1 makes the tokenizer fail that byte.
static int r_source(ElementSink* s, const char* bytes, size_t length) {
  Recorder* r = rec(s);
  if (r->source_budget >= 0) {
    if ((long)length > r->source_budget) return -1;
    r->source_budget -= (long)length;
  }
  r->source.append(bytes, length);
  return (int)length;
}
static void r_flush(ElementSink* s) { rec(s)->flushes++; }

const ElementSinkClass kRecorderClass = {
    "Recorder", r_finish, r_cancel, r_write_char, r_write_string, r_write_block,
    r_open, r_close, r_entity, r_source, r_flush,
};
// The same without the optional calls.
const ElementSinkClass kPlainRecorderClass = {
    "Recorder", r_finish, r_cancel, r_write_char, r_write_string, r_write_block,
    r_open, r_close, r_entity, nullptr, nullptr,
};

// One tokenizer run together with its sink. The stream keeps a pointer to r, so a Parse must stay
// where it was built and must not be copied.
struct Parse {
  Recorder r;
  Stream* s = nullptr;
  explicit Parse(int flags = 0, const ElementSinkClass* cls = &kRecorderClass) {
    r.base.cls = cls;
    s = new_sgml_parser(nullptr, &g_html_tables, &r.base, 0, flags);
  }
  std::string finish() {
    s->cls->finish(s);
    // Finishing frees the stream, so the pointer is cleared to keep the destructor from cancelling
    // it a second time.
    s = nullptr;
    return r.log;
  }
  // Ends a run that a failed assertion left early. The body runs before r is destroyed, so the
  // cancel still reaches a live sink.
  ~Parse() {
    if (s) s->cls->cancel(s, 0);
  }
};

static std::string parse(const std::string& in, int flags = 0) {
  Parse run(flags);
  EXPECT_EQ(run.s->cls->write_block(run.s, in.data(), in.size()), 1);
  return run.finish();
}

// ---- The tokenizer -----------------------------------------------------

struct Case {
  const char* input;
  const char* log;
};

// For "&#321;" the value goes 3, 32, then 321 modulo 256, which is 65 or "A". In "&#65abc def" the
// letters are read as part of the reference and dropped, because digits and letters are gathered
// until another byte comes. "&#x41;" has no leading digits, so it gives nothing.
const Case kContent[] = {
    {"plain text", "\"plain text\""},
    {"AT&T now", "\"AT&T now\""},
    {"&AMP; &Amp;", "\"&AMP; &Amp;\""},
    {"& b", "\"& b\""},
    {"&aelig;&AElig;&shy;", "&aelig;&AElig;&shy;"},
    // Only ";" belongs to a reference: whatever else ends it is read again.
    {"a &lt; b &amp c", "\"a \"&lt;\" b \"&amp;\" c\""},
    {"&amp<B>x</B>", "&amp;<B>\"x\"</B>"},
    {"&amp&lt;", "&amp;&lt;"},
    {"&#169;", "\"\\xA9\""},
    {"&#65abc def", "\"A def\""},
    {"&#65<B>", "\"A\"<B>"},
    {"&#x41;", ""},
    {"&#;x", "\"x\""},
    // Numeric references keep their low byte, never overflow and never give NUL.
    {"&#321;", "\"A\""},
    {"&#99999999999999999999;", "\"\\xFF\""},
    {"&#0;&#256;&#000;", ""},
    // The document's last reference is not lost with the end of the data.
    {"AT&", "\"AT&\""},
    {"AT&T", "\"AT&T\""},
    {"x&amp", "\"x\"&amp;"},
    {"x&#66", "\"xB\""},
};

// Inside values "&#256;" vanishes, since the number is nonzero but its low byte is zero, while
// "&#0;" stays as written. A repeated HREF without a value clears the earlier one. In
// "<!-->x--->y" the first ">" is already inside the comment; the comment ends at the later ">"
// because extra dashes keep the end pending.
const Case kTags[] = {
    {"<IMG SRC=\"a.gif\" ALT=x ISMAP>", "<IMG ALT=\"x\" ISMAP SRC=\"a.gif\">"},
    {"<img src='a.gif'>", "<IMG SRC=\"a.gif\">"},
    {"<A HREF=\"x>y\">", "<A HREF=\"x\">\"y\\x22>\""},
    {"<A HREF=\"p?a=1&amp;b=2\">", "<A HREF=\"p?a=1&b=2\">"},
    {"<A HREF='&lt;&#65;&shy;&nope;&#x41;'>", "<A HREF=\"<A&nope;&#x41;\">"},
    {"<A HREF=a&amp>text", "<A HREF=\"a&\">\"text\""},
    {"<A HREF=a&amp&lt;b>", "<A HREF=\"a&<b\">"},
    {"<A HREF=&amp;x>", "<A HREF=\"&x\">"},
    {"<A HREF=\"a&amp\">", "<A HREF=\"a&\">"},
    {"<A HREF=\"a&#256;b&#0;\">", "<A HREF=\"ab&#0;\">"},
    {"<A HREF = \"x\" NAME=y>", "<A HREF=\"x\" NAME=\"y\">"},
    {"<A\tHREF=x\rNAME\n=\x01y>", "<A HREF=\"x\" NAME=\"y\">"},
    {"<A HREF=\"x\"NAME=y>", "<A HREF=\"x\" NAME=\"y\">"},
    {"<A HREF=>", "<A HREF>"},
    {"<A HREF NAME>", "<A HREF NAME>"},
    {"<A HREF=x HREF>", "<A HREF>"},
    {"<A FOO=bar HREF=x BAZ>", "<A HREF=\"x\">"},
    {"<L INDEX=3 LANG=en>", "<L LANG=\"en\" INDEX=\"3\">"},
    // No value of one tag reaches the sink with the next.
    {"<A HREF=x NAME=n><A TITLE=t>", "<A HREF=\"x\" NAME=\"n\"><A TITLE=\"t\">"},
    {"<FOO BAR=\"1\">x", "\"x\""},
    {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">x", "\"x\""},
    {"<!-- a -- b -->x", "\"x\""},
    {"<!-- a -- > <B> -->x", "\"x\""},
    {"<!-->x--->y", "\"y\""},
    {"<!->x<!>y<!x>z", "\"xyz\""},
    // "<" before a non-letter starts a tag with an empty name: dropped to ">".
    {"a < b > c", "\"a  c\""},
    {"a <", "\"a \""},
    {"</A>x", "\"x\""},
};

// An end tag closes whatever is open inside its element first, so </UL> also closes FONT and OL.
// LI and B are never put on the open stack: LI gets no close call, and B gets one just when its
// own end tag is read, open or not. An empty end tag closes the innermost open element, or
// nothing.
const Case kNesting[] = {
    {"<UL><LI>one<B>two</UL>", "<UL><LI>\"one\"<B>\"two\"</UL>"},
    {"<UL><OL><FONT>x</UL>y", "<UL><OL><FONT>\"x\"</FONT></OL></UL>\"y\""},
    {"<UL>a</OL>b</UL></UL>", "<UL>\"ab\"</UL>"},
    {"<UL><LI>a</>b</>", "<UL><LI>\"a\"</UL>\"b\""},
    {"</B></BR></>", "</B>"},
    {"<DL><DT>t<DD>d</DD></DL>", "<DL><DT>\"t\"<DD>\"d\"</DL>"},
    {"<UL></UL junk>x", "<UL></UL>\"x\""},
    {"<UL></UL", "<UL>"},  // an end tag needs the byte after its name
    {"<A/>x", "\"x\""},
};

// Literal content ends only at the innermost element's own end tag, in either case, with ">"
// directly after the name; "</XMP >" is therefore text. A partial match is given back as text once
// it fails, or when the document ends, as with "</PLAIN".
const Case kLiteral[] = {
    {"<XMP><B>x</B>&amp;</XMP>y", "<XMP>\"<B>x</B>&amp;\"</XMP>\"y\""},
    {"<xmp>a</xmp>b", "<XMP>\"a\"</XMP>\"b\""},
    {"<XMP>a</XMP >b</XMP>", "<XMP>\"a</XMP >b\"</XMP>"},
    {"<XMP>a</XM>b</XMPX></XMP>", "<XMP>\"a</XM>b</XMPX>\"</XMP>"},
    // A "<" in the middle of a possible end tag may itself begin it.
    {"<XMP>a<</XMP>b", "<XMP>\"a<\"</XMP>\"b\""},
    {"<XMP></X</XMP>", "<XMP>\"</X\"</XMP>"},
    {"<LISTING><UL>&lt;</LISTING>", "<LISTING>\"<UL>&lt;\"</LISTING>"},
    {"<PLAINTEXT><B>", "<PLAINTEXT>\"<B>\""},
    {"<PLAINTEXT>a</PLAIN", "<PLAINTEXT>\"a</PLAIN\""},
    {"<UL><XMP>a</UL></XMP></UL>", "<UL><XMP>\"a</UL>\"</XMP></UL>"},
};

struct CaseGroup {
  const char* name;
  const Case* cases;
  size_t count;
};

// The element count comes from sizeof, so the argument must be the array itself and not a pointer
// to it. The array's name is kept for failure messages.
#define GROUP(a) {#a, a, sizeof a / sizeof a[0]}
const CaseGroup kGroups[] = {GROUP(kContent), GROUP(kTags), GROUP(kNesting), GROUP(kLiteral)};

TEST(SgmlParser, CallsTheSinkAsTheMarkupSays) {
  for (const CaseGroup& g : kGroups)
    for (size_t i = 0; i < g.count; i++)
      EXPECT_EQ(parse(g.cases[i].input), g.cases[i].log) << g.name << ": " << g.cases[i].input;
}

// The flag affects quoted values alone: the last case shows that an unquoted value still ends at
// ">".
TEST(SgmlParser, StrictHtmlKeepsGreaterThanInQuotedValues) {
  const Case strict[] = {
      {"<A HREF=\"x>y\">z", "<A HREF=\"x>y\">\"z\""},
      {"<A TITLE='a>b' HREF=c>", "<A HREF=\"c\" TITLE=\"a>b\">"},
      {"<A HREF=x>y", "<A HREF=\"x\">\"y\""},
  };
  for (const Case& c : strict) EXPECT_EQ(parse(c.input, SGML_STRICT_HTML), c.log) << c.input;
}

TEST(SgmlParser, QuotedValuesAndReferencesAreCapped) {
  std::string big(3000, 'x');
  std::string log = parse("<A HREF=\"" + big + "\">");
  // The closing quote is tested before the cap, so a full value still ends where it should and
  // just the surplus bytes are lost.
  EXPECT_EQ(log, "<A HREF=\"" + std::string(1024, 'x') + "\">");

  // An unquoted value has no cap.
  log = parse("<A HREF=" + big + ">");
  EXPECT_EQ(log, "<A HREF=\"" + big + "\">");

  // A reference too long to be one stays as written.
  std::string name(300, 'a');
  log = parse("<A HREF=\"&" + name + ";\">");
  // The reference is 301 bytes with its "&", above the limit of 254, so it is not looked up. The
  // ";" is then read again as part of the value.
  EXPECT_EQ(log, "<A HREF=\"&" + name + ";\">");

  // Bytes past the cap are dropped, references included.
  log = parse("<A HREF=\"" + std::string(1023, 'y') + "&amp;zz\">");
  // The "&" fills byte 1024, so the letters after it are dropped. What remains is a bare "&" with
  // no name, which is no entity and stays; the ";" and "zz" then fall past the cap.
  EXPECT_EQ(log, "<A HREF=\"" + std::string(1023, 'y') + "&\">");
}

// The calls must not depend on where the document is cut into writes.
static void expect_split_invariant(const std::string& in, int flags, const char* what) {
  std::string whole = parse(in, flags);
  // The cuts at 0 and at the full size each make one empty write, which must change nothing. The
  // cost grows with the square of the input length, so long inputs are slow here.
  for (size_t cut = 0; cut <= in.size(); cut++) {
    Parse run(flags);
    run.s->cls->write_block(run.s, in.data(), cut);
    run.s->cls->write_block(run.s, in.data() + cut, in.size() - cut);
    ASSERT_EQ(run.finish(), whole) << what << " cut at " << cut;
  }
  // The same bytes through write_char, which enters the tokenizer without the block loop and its
  // flush.
  Parse bytes(flags);
  for (unsigned char c : in) bytes.s->cls->write_char(bytes.s, c);
  EXPECT_EQ(bytes.finish(), whole) << what << " byte by byte";
}

TEST(SgmlParser, EverySplitPointGivesTheSameCalls) {
  for (const CaseGroup& g : kGroups)
    for (size_t i = 0; i < g.count; i++) {
      // The expected log holds for the default mode only, so the strict run is compared with its
      // own uncut parse.
      expect_split_invariant(g.cases[i].input, 0, g.cases[i].input);
      expect_split_invariant(g.cases[i].input, SGML_STRICT_HTML, g.cases[i].input);
    }
}

// Pages written by real tools, kept with the fuzzing seeds: Python's pydoc
// (-w colorsys), difflib.HtmlDiff.make_file, and a node of a Texinfo 6.8
// manual. Every cut, and a look at what they hold.
static std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string, which the caller has to check.
  std::string data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) data.append(block, n);
  fclose(f);
  return data;
}

static std::string corpus_path(const char* name) {
  // The environment variable wins over the directory compiled in, so the tests can run against a
  // source tree that has moved.
  const char* dir = getenv("ORRERY_SOURCE_DIR");
  return std::string(dir ? dir : ORRERY_TEST_SOURCE_DIR) + "/src/html/sgml_fuzz_corpus/" + name;
}

// The blank in "<A " keeps out longer element names that begin with A. It also leaves out anchors
// without attributes, which are logged as "<A>".
static size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

TEST(SgmlParser, PagesMadeByRealTools) {
  struct {
    const char* file;
    // A piece of the expected log, not of the page itself.
    const char* must_contain;
  } pages[] = {
      {"pydoc_module.html", "<TD>&nbsp;<BR><STRONG>\"colorsys\"</STRONG>\"\\x0A\"<TD><A HREF=\".\">\"index\"</A>"},
      {"difflib_table.html", "<TD NOWRAP=\"nowrap\">\"The\"&nbsp;"},
      {"makeinfo_node.html", "<A HREF=\""},
  };
  for (auto& page : pages) {
    std::string in = read_file(corpus_path(page.file));
    // Stops at a missing page, since the checks for stale values and balanced anchors would pass
    // on an empty log.
    ASSERT_FALSE(in.empty()) << page.file;
    std::string log = parse(in);
    EXPECT_NE(log.find(page.must_contain), std::string::npos) << page.file;
    EXPECT_EQ(log.find("!stale"), std::string::npos) << page.file;
    // Every A that is opened is closed: these pages are well formed.
    EXPECT_EQ(count(log, "<A "), count(log, "</A>")) << page.file;
    expect_split_invariant(in, 0, page.file);
  }
}

TEST(SgmlParser, SourceGetsEveryByteWithLineEndsWidened) {
  Parse run;
  const char in[] = "<B>a\rb</B>\r";
  EXPECT_EQ(run.s->cls->write_string(run.s, in), 1);
  // Only write_block ends with a flush; write_string and write_char do not.
  EXPECT_EQ(run.r.flushes, 0);
  EXPECT_EQ(run.s->cls->write_block(run.s, "c", 1), 1);
  EXPECT_EQ(run.r.flushes, 1);
  // The text calls get the bare carriage return. The last one and the "c" come from different
  // writes, yet form one run.
  EXPECT_EQ(run.finish(), "<B>\"a\\x0Db\"</B>\"\\x0Dc\"");
  // Each carriage return gains a line feed, in the source copy alone.
  EXPECT_EQ(run.r.source, "<B>a\r\nb</B>\r\nc");
  EXPECT_EQ(run.r.finished, 1);
}

TEST(SgmlParser, FailingSourceFailsTheWrite) {
  Parse run;
  // Room for "abc" and the carriage return, but not for the line feed added after it, so the write
  // fails halfway through widening the line end.
  run.r.source_budget = 4;
  EXPECT_EQ(run.s->cls->write_block(run.s, "abc\rdef", 7), 0);
  EXPECT_EQ(run.r.flushes, 0);  // no flush after a failed block
  // The budget is now used up, so each later byte is refused as well.
  EXPECT_EQ(run.s->cls->write_char(run.s, 'x'), 0);
  EXPECT_EQ(run.s->cls->write_string(run.s, "xy"), 0);
  run.s->cls->cancel(run.s, STREAM_CANCEL_FAILED);
  // Cancelling freed the stream, so the destructor must not see it again.
  run.s = nullptr;
  EXPECT_EQ(run.r.cancelled, 1);
  EXPECT_EQ(run.r.cancel_code, STREAM_CANCEL_FAILED);
  EXPECT_EQ(run.r.finished, 0);
  // A byte goes to the source before it is tokenized, so the carriage return whose source write
  // failed never became text.
  EXPECT_EQ(run.r.log, "\"abc\"");
}

TEST(SgmlParser, EndLeavesOpenElementsToTheSink) {
  // This class leaves write_source and flush null, which the tokenizer must check before calling
  // them.
  Parse run(0, &kPlainRecorderClass);
  EXPECT_EQ(run.s->cls->write_string(run.s, "<HTML><BODY><UL><LI>x"), 1);
  EXPECT_EQ(run.finish(), "<HTML><BODY><UL><LI>\"x\"");
  EXPECT_EQ(run.r.finished, 1);

  Parse cancelled;
  // Ends with "&amp" still pending. Finishing would have written that entity; cancelling drops it.
  cancelled.s->cls->write_string(cancelled.s, "<UL>x&amp");
  cancelled.s->cls->cancel(cancelled.s, STREAM_CANCEL_ABORTED);
  cancelled.s = nullptr;
  EXPECT_EQ(cancelled.r.log, "<UL>\"x\"");  // a cancelled document keeps nothing pending
  EXPECT_EQ(cancelled.r.cancel_code, STREAM_CANCEL_ABORTED);
}

TEST(SgmlParser, ClassAndProgress) {
  EXPECT_STREQ(g_sgml_parser_class.name, "SGMLParser");
  EXPECT_STREQ(g_sgml_parser_class.progress_text, "Receiving HTML document: %s");
  EXPECT_STREQ(g_sgml_parser_class.progress_text_sized, "Receiving HTML document (%s): %s");
  EXPECT_EQ(g_sgml_parser_class.prepare, nullptr);

  WindowContext w = {};
  status_push(&w, "loading", 3);
  Recorder r;
  r.base.cls = &kPlainRecorderClass;
  Stream* s = new_sgml_parser(&w, &g_html_tables, &r.base, 200, 0);
  ASSERT_NE(s, nullptr);
  std::string half(100, 'x');
  s->cls->write_block(s, half.data(), half.size());
  // 100 of the 200 announced bytes have arrived.
  EXPECT_EQ(status_gauge_percent(&w), 50);
  s->cls->finish(s);
  // Finishing reports the announced length rather than the bytes received, so the gauge fills
  // although the document was only half as long.
  EXPECT_EQ(status_gauge_percent(&w), 100);
  status_free_all(&w);
}

// Deep nesting and end tags of elements that are not open stay cheap.
TEST(SgmlParser, HostileShapesFinish) {
  std::string in;
  // Builds a stack of 40000 open elements.
  for (int i = 0; i < 20000; i++) in += "<UL><FONT>";
  // OL is never opened, so its open count is zero and the end tag returns at once. Searching the
  // stack instead would visit 40000 entries for each of these tags.
  for (int i = 0; i < 20000; i++) in += "</OL></CENTER>";
  // Each of these closes one FONT and the UL around it, which is where the 20000 FONT closes come
  // from.
  for (int i = 0; i < 20000; i++) in += "</UL>";
  std::string log = parse(in);
  EXPECT_EQ(count(log, "</UL>"), 20000u);
  EXPECT_EQ(count(log, "</FONT>"), 20000u);

  std::string names(100000, 'a');
  // The unknown tag disappears up to its ">", while the unknown reference comes back in full.
  // Names in content have no length cap, so the buffer has to grow to 100000 bytes.
  EXPECT_EQ(parse("<" + names + ">&" + names + ";z"), "\"&" + names + ";z\"");
}

}  // namespace
