#include "core/XmlMarkup.h"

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

bool XmlNestingWithin(const std::string& xml, int maxDepth) {
  int depth = 0;
  const size_t n = xml.size();
  for (size_t i = 0; i < n; ++i) {
    if (xml[i] != '<') continue;
    if (i + 1 < n && xml[i + 1] == '/') {
      if (depth > 0) --depth;
      continue;
    }
    size_t end = XmlMarkupEnd(xml, i);
    bool tag = i + 1 >= n || (xml[i + 1] != '!' && xml[i + 1] != '?');
    // An element's start tag, unless it also ends the element ("<a/>").
    if (tag && !(end != std::string::npos && xml[end - 2] == '/') && ++depth > maxDepth) return false;
    if (end == std::string::npos) return true;
    i = end - 1;
  }
  return true;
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
