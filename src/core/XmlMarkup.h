// Finding one's way through XML text without parsing it (where a piece of
// markup ends, so that the text between pieces can be looked at on its own),
// and the one way into the XML parser: a parse whose nesting is bounded.
#pragma once

#include <string>

class TiXmlDocument;
class TiXmlNode;

// The end of the markup that begins at xml[i] (a '<'): one past the "-->" of a
// comment, the "]]>" of a CDATA section, the '>' of a declaration or of a tag
// (a '>' inside a quoted attribute value does not end a tag). npos when the
// text ends first.
size_t XmlMarkupEnd(const std::string& xml, size_t i);

// Whether no element of `xml` lies more than maxDepth levels deep in the tree
// that the XML parser (TinyXML) builds from it. The parser reads, frees and
// prints an element's children by calling itself, once per level, so a text
// nested deeper would run it out of stack. The count is the parser's own
// reading of the text (its byte-order marks and declared encoding, its
// quotes, entities, comments, CDATA and unknown markup), taken step by step
// without the recursion, so no text reads shallower here than there.
bool XmlNestingWithin(const std::string& xml, int maxDepth);
// Parses `xml` into `doc` (emptied first) when it nests no deeper than
// maxDepth; false, with nothing parsed, when it does. Every XML parse of the
// program goes through here.
bool XmlParseWithin(TiXmlDocument& doc, const std::string& xml, int maxDepth);
// How deep the elements under `top` lie (1: its children), walked without
// recursion, so that a tree of any depth can be measured.
int XmlTreeDepth(const TiXmlNode& top);
// How deep a document of the data folder may nest: far beyond any real one.
constexpr int kXmlMaxDepth = 64;

// `xml` made safe input for the XML parser (TinyXML), which takes a UTF-8
// character's length from its first byte and steps over that many bytes
// without looking for the end of the text: followed by NULs enough for the
// longest character, so one that the text cuts short is never read past the
// end of the buffer. Parse the result's c_str(); the text it reads is `xml`.
std::string XmlParserInput(const std::string& xml);
