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

std::string XmlParserInput(const std::string& xml) {
  // A lead byte in the last place announces at most three more bytes; the
  // string's own NUL follows these.
  std::string padded;
  padded.reserve(xml.size() + 4);
  padded.append(xml);
  padded.append(3, '\0');
  return padded;
}
