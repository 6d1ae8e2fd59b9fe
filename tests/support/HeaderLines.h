// Header lines as the mail text code writes them: unfolded as RFC 5322 says,
// and checked against RFC 2047's and RFC 5322's line limits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The line breaks go, nothing else.
inline std::string UnfoldedHeader(std::string header) {
  header.erase(std::remove(header.begin(), header.end(), '\n'), header.end());
  return header;
}

// Every line of a mail is at most 998 characters long, RFC 5322's limit.
inline void ExpectMailLines(const std::string& text) {
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
    EXPECT_LE(end - start, 998u) << "the line at " << start;
  EXPECT_LE(text.size() - start, 998u) << "the last line";
}

// Every line of one header that holds an encoded word is at most 76
// characters long, every other at most 998, and every folded line starts
// with a blank. Returns the number of lines.
inline size_t ExpectFoldedHeader(const std::string& header) {
  ExpectMailLines(header);
  size_t start = 0, lines = 0;
  for (;;) {
    const size_t end = header.find('\n', start);
    const std::string line = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    ++lines;
    if (line.find("=?") != std::string::npos) {
      EXPECT_LE(line.size(), 76u) << line;
    }
    if (start > 0) {
      EXPECT_TRUE(!line.empty() && line[0] == ' ') << "a folded line starts with a blank: " << line;
    }
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}
