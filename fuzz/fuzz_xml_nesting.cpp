// The XML nesting check against the parser behind it. For any bytes: when the
// check says that a text nests no deeper than a bound, the tree that the
// parser (TinyXML) really builds from it is no deeper; when it says not, the
// guarded parse parses nothing. The first byte chooses the parser's blanks
// setting (bit 0) and a small bound (1 to 8, bits 1 to 3), so that texts
// reach it in a few bytes; the program's own bound is checked as well.
#include "core/XmlMarkup.h"

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Inputs as long as a router's reply or the options file may be, unless the
// command line says otherwise: the bounds are reached, and passed, by texts
// of any length.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  static char maxLen[] = "-max_len=1048576";
  static char** args = new char*[*argc + 2];
  for (int i = 0; i < *argc; ++i) args[i] = (*argv)[i];
  args[*argc] = maxLen;
  args[*argc + 1] = nullptr;
  ++*argc;
  *argv = args;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TiXmlBase::SetCondenseWhiteSpace(data[0] & 1);
  const int small = 1 + ((data[0] >> 1) & 7);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const bool withinSmall = XmlNestingWithin(text, small);
  const bool within = XmlNestingWithin(text, kXmlMaxDepth);
  TiXmlDocument guarded;
  if (XmlParseWithin(guarded, text, kXmlMaxDepth) != within) __builtin_trap();
  // A text the check refuses is not handed to the parser: if the check were
  // wrong there, the parser would not come back.
  if (!within) {
    if (guarded.FirstChild()) __builtin_trap();
    return 0;
  }
  // The parser's own reading, as every reader calls it.
  TiXmlDocument doc;
  doc.Parse(XmlParserInput(text).c_str());
  const int depth = XmlTreeDepth(doc);
  if (depth > kXmlMaxDepth) __builtin_trap();
  if (withinSmall && depth > small) __builtin_trap();
  if (XmlTreeDepth(guarded) != depth) __builtin_trap();
  return 0;
}
