// The XML nesting check against the parser behind it: for every text, the
// check counts the depth of the tree that the parser really builds.
#include "core/XmlMarkup.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

namespace {

std::string Times(const std::string& piece, int n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A literal's bytes, NULs included.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

const std::string kBom = "\xEF\xBB\xBF";

}  // namespace

// Texts where a reading of its own (a quote that runs to the end, a '<' taken
// for a tag, a character's first byte taken alone, a "</" hidden in markup)
// would count other elements than the parser makes. For each, under either
// setting of the parser's blanks, the check passes at the depth of the tree
// that the parser builds and refuses one level less.
TEST(XmlNesting, CountsTheTreeThatTheParserBuilds) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"unknown markup with a quote", "<1 \"><a><b><c>x</c></b></a>"},
      {"unknown markup with an apostrophe", "<'><a><b><c/></b></a>"},
      {"a quote in text", "<a>\"<b>'<c/></b></a>"},
      {"a lead byte after a byte-order mark hides the end tag", kBom + Times("<a>\xC2</a>", 5)},
      {"the same without the mark closes each", Times("<a>\xC2</a>", 5)},
      {"a declared UTF-8 hides it too", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Times("<a>\xE2</a>", 4)},
      {"a declaration without encoding reads UTF-8", "<?xml version=\"1.0\"?>" + Times("<a>\xF0</a>", 4)},
      {"a declared Latin-1 does not", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Times("<a>\xC2</a>", 4)},
      {"a lead byte hides an attribute's closing quote", kBom + "<a x=\"\xC2\"><b/>\"><c><d/></c></a>"},
      {"an end tag in a comment", "<a><!-- </a> --><b><!-- <c> --></b></a>"},
      {"an end tag in CDATA", "<a><![CDATA[</a>]]><b/></a><c><d/></c>"},
      {"an end tag in a quoted attribute", "<a x=\"</a>\" y='<b>'><b/></a>"},
      {"a character reference for '<'", "<a>&#x3C;/a><b>&lt;/b><c/></b></a>"},
      {"a reference that is no number stops the parser", "<a><b>&#1x;</b><c><d/></c></a>"},
      {"a document type with an internal subset ends the reading", "<!DOCTYPE a [<!ELEMENT a ANY>]><a><b/></a>"},
      {"blanks in end tags", "<a>\n <b >\t<c/>\n</b >\n</a\t>"},
      {"an end tag that does not match stops the parser", "<a><b></a><c><d/></c></b>"},
      {"an element after the root", "<a/><b><c/></b>"},
      {"a name that begins past a mark", kBom + "<\xEF\xBB\xBF" "a><b/></a>"},
      {"a NUL in the text", Bytes("<a><b>\0</b></a><c><d><e/></d></c>")},
      {"a lead byte steps over a NUL", kBom + Bytes("<a>\xC2\0<b><c/></b></a>")},
      {"empty", ""},
      {"no markup", "just text"},
  };
  const bool before = TiXmlBase::IsWhiteSpaceCondensed();
  for (bool condense : {true, false}) {
    TiXmlBase::SetCondenseWhiteSpace(condense);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (condense ? ", blanks condensed" : ", blanks kept"));
      // The parser's tree, as every reader calls the parser (the texts are shallow).
      TiXmlDocument doc;
      doc.Parse(XmlParserInput(c.text).c_str());
      const int depth = XmlTreeDepth(doc);
      EXPECT_TRUE(XmlNestingWithin(c.text, depth));
      if (depth > 0) {
        EXPECT_FALSE(XmlNestingWithin(c.text, depth - 1)) << "depth " << depth;
        TiXmlDocument again;
        EXPECT_FALSE(XmlParseWithin(again, c.text, depth - 1));
        EXPECT_EQ(nullptr, again.FirstChild()) << "a refused text is not parsed";
      }
    }
  }
  TiXmlBase::SetCondenseWhiteSpace(before);
}

// Forms that look flat to a reading of their own but that the parser nests
// without bound, at the size a router's reply or the options file may have:
// refused without a parse (the parser would run out of stack).
TEST(XmlNesting, TextsTheParserWouldNestWithoutBoundAreRefused) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"unknown markup with a quote", "<1 \">" + Times("<Info>", 150000)},
      {"unknown markup with an apostrophe", "<'>" + Times("<Info>", 150000)},
      {"a lead byte after a byte-order mark", kBom + Times("<a>\xC2</a>", 120000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(XmlNestingWithin(c.text, kXmlMaxDepth));
    TiXmlDocument doc;
    EXPECT_FALSE(XmlParseWithin(doc, c.text, kXmlMaxDepth));
    EXPECT_EQ(nullptr, doc.FirstChild());
  }
}
