#include "core/XmlMarkup.h"

#include <tinyxml.h>

#include <memory>
#include <vector>

size_t XmlMarkupEnd(const std::string& xml, size_t i) {
  const size_t n = xml.size();
  auto past = [](size_t at, size_t length) { return at == std::string::npos ? at : at + length; };
  if (xml.compare(i, 4, "<!--") == 0) return past(xml.find("-->", i + 4), 3);
  if (xml.compare(i, 9, "<![CDATA[") == 0) return past(xml.find("]]>", i + 9), 3);
  if (i + 1 < n && (xml[i + 1] == '!' || xml[i + 1] == '?')) return past(xml.find('>', i + 2), 1);
  char quote = 0;
  for (size_t j = i + 1; j < n; ++j) {
    char c = xml[j];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return j + 1;
    }
  }
  return std::string::npos;
}

namespace {

// The parser's own reading of a text, step for step, without its recursion.
// TiXmlDocument::Parse reads a document's top level, TiXmlElement::Parse a
// start tag, the element's content and its end tag, calling itself for each
// child element. Here the same steps run in a loop over a stack of the
// elements open, and every step that is not about nesting (white space and
// byte-order marks, names, attributes, text, entities, comments, CDATA,
// declarations, unknown markup, the encoding in use) is the parser's own
// code, so the two cannot take a byte differently. Where the parser gives up
// (an error ends its whole reading), the reading here gives up too; the one
// error it does not look for (an attribute named twice) only makes it read
// on, which never makes its count shallower.
class ParserDepth : public TiXmlDocument {
 public:
  // How deep the elements lie that TiXmlDocument::Parse(text) makes, counted
  // up to limit + 1 (past the limit it stops reading).
  int Depth(const char* p, int limit) {
    m_deepest = 0;
    m_limit = limit;
    if (!p || !*p) return 0;
    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) encoding = TIXML_ENCODING_UTF8;
    p = SkipWhiteSpace(p, encoding);
    while (p && *p) {
      std::unique_ptr<TiXmlNode> node(Identify(p, encoding));
      if (!node) break;
      if (node->ToElement()) {
        p = Element(p, encoding);
      } else {
        p = node->Parse(p, nullptr, encoding);
        if (encoding == TIXML_ENCODING_UNKNOWN && node->ToDeclaration())
          encoding = Declared(node->ToDeclaration()->Encoding());
      }
      if (m_deepest > m_limit) break;
      p = SkipWhiteSpace(p, encoding);
    }
    return m_deepest;
  }

 private:
  // The encoding a declaration sets, by the parser's rule.
  static TiXmlEncoding Declared(const char* name) {
    if (!*name || StringEqual(name, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
        StringEqual(name, "UTF8", true, TIXML_ENCODING_UNKNOWN))
      return TIXML_ENCODING_UTF8;
    return TIXML_ENCODING_LEGACY;
  }

  // A start tag at p: past it, with `content` set when the element holds
  // content and an end tag ("<a>" rather than "<a/>"); null where the parser
  // would stop.
  static const char* StartTag(const char* p, TiXmlEncoding encoding, std::string& name, bool& content) {
    p = SkipWhiteSpace(p, encoding);
    if (!p || !*p || *p != '<') return nullptr;
    p = SkipWhiteSpace(p + 1, encoding);
    if (!p) return nullptr;
    p = ReadName(p, &name, encoding);
    while (p && *p) {
      p = SkipWhiteSpace(p, encoding);
      if (!p || !*p) return nullptr;
      if (*p == '/') {
        if (p[1] != '>') return nullptr;
        content = false;
        return p + 2;
      }
      if (*p == '>') {
        content = true;
        return p + 1;
      }
      TiXmlAttribute attribute;
      p = attribute.Parse(p, nullptr, encoding);
    }
    return nullptr;
  }

  // The element whose start tag is at p, with everything inside it: past its
  // end, or null where the parser would stop.
  const char* Element(const char* p, TiXmlEncoding encoding) {
    const bool condensed = IsWhiteSpaceCondensed();
    std::vector<std::string> open;  // the end tags ("</name") awaited, outermost first
    for (;;) {
      // An element at the depth of those open, plus one: the parser makes it
      // before it reads its start tag.
      if ((int)open.size() + 1 > m_deepest) m_deepest = (int)open.size() + 1;
      if (m_deepest > m_limit) return nullptr;
      std::string name;
      bool content = false;
      p = StartTag(p, encoding, name, content);
      if (!p) return nullptr;
      if (content) {
        open.push_back("</" + name);
      } else if (open.empty()) {
        return p;
      }
      // The content of the innermost element open, after its start tag or
      // after a child: text, leaves and end tags, until a child element.
      for (;;) {
        if (condensed) p = SkipWhiteSpace(p, encoding);
        if (!p || !*p) return nullptr;
        if (*p != '<') {
          TiXmlText text("");
          p = text.Parse(p, nullptr, encoding);
          continue;
        }
        if (StringEqual(p, "</", false, encoding)) {
          const std::string& end = open.back();
          if (!StringEqual(p, end.c_str(), false, encoding)) return nullptr;
          p = SkipWhiteSpace(p + end.size(), encoding);
          if (!p || *p != '>') return nullptr;
          ++p;
          open.pop_back();
          if (open.empty()) return p;
          continue;
        }
        std::unique_ptr<TiXmlNode> node(Identify(p, encoding));
        if (!node) return nullptr;
        if (node->ToElement()) break;
        p = node->Parse(p, nullptr, encoding);
      }
    }
  }

  int m_deepest = 0;
  int m_limit = 0;
};

}  // namespace

bool XmlNestingWithin(const std::string& xml, int maxDepth) {
  const std::string input = XmlParserInput(xml);
  ParserDepth reading;
  return reading.Depth(input.c_str(), maxDepth) <= maxDepth;
}

bool XmlParseWithin(TiXmlDocument& doc, const std::string& xml, int maxDepth) {
  doc.Clear();
  const std::string input = XmlParserInput(xml);
  ParserDepth reading;
  if (reading.Depth(input.c_str(), maxDepth) > maxDepth) return false;
  doc.Parse(input.c_str());
  return true;
}

int XmlTreeDepth(const TiXmlNode& top) {
  int deepest = 0, depth = 1;
  const TiXmlNode* n = top.FirstChild();
  while (n) {
    if (n->ToElement() && depth > deepest) deepest = depth;
    if (n->FirstChild()) {
      n = n->FirstChild();
      ++depth;
      continue;
    }
    while (n != &top && !n->NextSibling()) {
      n = n->Parent();
      --depth;
    }
    if (n == &top) break;
    n = n->NextSibling();
  }
  return deepest;
}

std::string XmlParserInput(const std::string& xml) {
  // A lead byte in the last place announces at most three more bytes; the
  // string's own NUL follows these.
  std::string padded;
  padded.reserve(xml.size() + 4);
  padded.append(xml);
  padded.append(3, '\0');
  return padded;
}
