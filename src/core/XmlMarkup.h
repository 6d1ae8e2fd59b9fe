// Finding one's way through XML text without parsing it: where a piece of
// markup ends, so that the text between pieces can be looked at on its own.
#pragma once

#include <string>

// The end of the markup that begins at xml[i] (a '<'): one past the "-->" of a
// comment, the "]]>" of a CDATA section, the '>' of a declaration or of a tag
// (a '>' inside a quoted attribute value does not end a tag). npos when the
// text ends first.
size_t XmlMarkupEnd(const std::string& xml, size_t i);

// Whether no element of `xml` lies more than maxDepth levels deep, counted as
// the XML parser (TinyXML) reads the markup. The parser reads, frees and
// prints an element's children by calling itself, once per level, so a text
// nested deeper would run it out of stack. Where the count and the parser
// could read a text differently, the count takes it for the deeper one.
bool XmlNestingWithin(const std::string& xml, int maxDepth);
// How deep a document of the data folder may nest: far beyond any real one.
constexpr int kXmlMaxDepth = 64;

// `xml` made safe input for the XML parser (TinyXML), which takes a UTF-8
// character's length from its first byte and steps over that many bytes
// without looking for the end of the text: followed by NULs enough for the
// longest character, so one that the text cuts short is never read past the
// end of the buffer. Parse the result's c_str(); the text it reads is `xml`.
std::string XmlParserInput(const std::string& xml);
