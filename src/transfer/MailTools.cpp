/*
 * Reads mail, log and list files as capped lines, parses a mail's header section field by field,
 * and picks named header values out of it. CMailLineReader refills a fixed buffer from an opened
 * data file, or walks bytes already in memory, and hands out one line per call. CMailHeaderReader
 * pulls those lines with one line of look-ahead, so it can tell a continuation line from a new
 * field, and it stops at the first empty line or at its byte limit. CMailTools builds its header
 * getters on HdrItemsOf over a single header reader, while GetContentType scans the whole file
 * with a plain line reader.
 */
#include "transfer/MailTools.h"

#include "core/Bytes.h"
#include "core/FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace {
// Each file-backed reader allocates its own buffer of this size; one Fill reads at most this much.
const size_t kLineReaderBuffer = 65536;
}

CMailLineReader::CMailLineReader(const wxString& path, LineEnds ends)
    : m_ends(ends), m_buf(new char[kLineReaderBuffer]) {
  // A mail, log or list of the data folder: a regular file, never a link.
  m_fd = OpenDataFile(path, "CMail", kMailFileLimit);
}

// The bytes are copied whole and m_fd stays -1, so Fill returns false once the copy is used up.
CMailLineReader::CMailLineReader(const std::string& bytes, LineEnds ends)
    : m_ends(ends), m_inMemory(true), m_buf(new char[bytes.size() + 1]) {
  memcpy(m_buf.get(), bytes.data(), bytes.size());
  m_len = bytes.size();
}

CMailLineReader::~CMailLineReader() {
  if (m_fd >= 0) ::close(m_fd);
}

// A read error and end of file both return false; only the error sets m_error, so callers can tell
// them apart through Error().
bool CMailLineReader::Fill() {
  if (m_fd < 0) return false;
  ssize_t r = ReadSome(m_fd, m_buf.get(), kLineReaderBuffer);
  if (r < 0) m_error = true;
  if (r <= 0) return false;
  m_pos = 0;
  m_len = (size_t)r;
  return true;
}

// Returns true whenever any byte was taken, including a last line with no break, which leaves
// LastLineEnded false. Example, CrLfOrLf over "ab\r\ncd": "ab", then "cd" unended, then false.
bool CMailLineReader::ReadLine(std::string& line) {
  line.clear();
  m_ended = false;
  bool any = false;
  for (;;) {
    if (m_pos == m_len && !Fill()) return any;
    char c = m_buf[m_pos++];
    ++m_consumed;
    any = true;
    if (c == '\n') {
      if (m_ends == LineEnds::CrLfOrLf && !line.empty() && line.back() == '\r') line.pop_back();
      m_ended = true;
      return true;
    }
    // The byte after a CR may lie in the next buffer: a refill peeks at it so that a CR LF split
    // across reads does not yield an extra empty line.
    if (c == '\r' && m_ends == LineEnds::AnyBreak) {
      if (m_pos == m_len) Fill();
      if (m_pos < m_len && m_buf[m_pos] == '\n') {
        ++m_pos;
        ++m_consumed;
      }
      m_ended = true;
      return true;
    }
    // Bytes past kMaxLine are still taken and counted in m_consumed but are not kept.
    if (line.size() < kMaxLine) line.push_back(c);
  }
}

CMailTools::CMailTools() {}
CMailTools::~CMailTools() {}

namespace {
bool StartsWithNoCase(const std::string& line, const std::string& name) {
  if (line.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (tolower((unsigned char)line[i]) != tolower((unsigned char)name[i])) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string LowerBytes(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// The boundary parameter's value of one header line, quoted or not.
bool BoundaryOf(const std::string& line, std::string& value) {
  // Finds the first "boundary" anywhere on the line, letter case ignored; a value with an unclosed
  // quote runs to the end of the line.
  std::string lower = LowerBytes(line);
  size_t p = lower.find("boundary");
  if (p == std::string::npos) return false;
  p += 8;
  while (p < line.size() && IsBlank(line[p])) ++p;
  if (p >= line.size() || line[p] != '=') return false;
  ++p;
  while (p < line.size() && IsBlank(line[p])) ++p;
  value.clear();
  if (p < line.size() && line[p] == '"') {
    size_t q = line.find('"', p + 1);
    value = line.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
  } else {
    while (p < line.size() && line[p] != ';' && !IsBlank(line[p])) value += line[p++];
  }
  return true;
}
}  // namespace

// ---------------------------------------------------------------- CMailHeaderReader

CMailHeaderReader::CMailHeaderReader(const wxString& path, uint64_t maxBytes, size_t maxValue)
    : m_in(path, LineEnds::CrLfOrLf), m_maxBytes(maxBytes), m_maxValue(maxValue) {}

CMailHeaderReader::CMailHeaderReader(const std::string& bytes, size_t maxValue)
    : m_in(bytes, LineEnds::CrLfOrLf), m_maxBytes(bytes.size()), m_maxValue(maxValue) {}

bool CMailHeaderReader::NameIs(const std::string& name, const char* want) {
  return name.size() == strlen(want) && StartsWithNoCase(name, want);
}

// Example "From :x": end is 4, the blank is skipped to the colon at 5, valueAt becomes 6, and
// "From" is returned. A line that starts with a blank gives end 0 and so "".
std::string CMailHeaderReader::FieldName(const std::string& line, size_t* valueAt) {
  size_t end = 0;
  // RFC 5322's field name: printable US-ASCII other than ":".
  while (end < line.size() && line[end] > ' ' && line[end] < 127 && line[end] != ':') ++end;
  size_t colon = end;
  // Blanks before the colon: the obsolete syntax, which mail readers accept.
  while (colon < line.size() && IsBlank(line[colon])) ++colon;
  if (end == 0 || colon >= line.size() || line[colon] != ':') return std::string();
  if (valueAt) *valueAt = colon + 1;
  return line.substr(0, end);
}

// m_have marks a line that was read but not yet used, which is the look-ahead Next uses. Once set,
// m_ended stays set. The byte limit is checked before a read, so a line begun under it is read
// whole.
bool CMailHeaderReader::NextLine() {
  if (m_have) return true;
  if (m_ended || m_in.Consumed() >= m_maxBytes || !m_in.ReadLine(m_line) || m_line.empty()) {
    m_ended = true;
    return false;
  }
  m_have = true;
  return true;
}

bool CMailHeaderReader::Next(std::string& name, std::string& value) {
  while (NextLine()) {
    m_have = false;
    size_t at = 0;
    name = FieldName(m_line, &at);
    const bool field = !name.empty();
    // The value is cut at m_maxValue, and continuation lines are appended only up to that same
    // total.
    if (field) value.assign(m_line, at, std::min(m_line.size() - at, m_maxValue));
    // Its continuation lines: only the line break goes, the blank that
    // continues the field is text (a folded subject keeps its word breaks).
    while (NextLine() && IsBlank(m_line[0])) {
      m_have = false;
      if (field && value.size() < m_maxValue) value.append(m_line, 0, m_maxValue - value.size());
    }
    if (field) return true;
  }
  return false;
}

// ---------------------------------------------------------------- CMailTools

wxString CMailTools::GetHdrItem(const wxString& name, const wxString& path) {
  return GetHdrItems({name}, path)[0];
}

std::vector<wxString> CMailTools::GetHdrItems(const std::vector<wxString>& names, const wxString& path) {
  std::vector<wxString> values(names.size());
  CMailHeaderReader in(path, kMailFileLimit, CMailLineReader::kMaxLine);
  if (!in.IsOpened()) return values;
  const std::vector<std::string> bytes = HdrItemsOf(in, names);
  for (size_t i = 0; i < names.size(); ++i) values[i] = BytesToWx(bytes[i]);
  return values;
}

std::vector<std::string> CMailTools::HdrItemsOf(CMailHeaderReader& in, const std::vector<wxString>& names) {
  std::vector<std::string> values(names.size());
  std::vector<std::string> wants;
  for (const wxString& name : names) {
    std::string want = MailBytes(name);
    while (!want.empty() && (IsBlank(want.back()) || want.back() == ':')) want.pop_back();
    wants.push_back(want);
  }
  std::vector<bool> found(names.size(), false);
  size_t left = names.size();
  std::string field, value;
  // Reading stops as soon as every name has a value, so the rest of the header is never read.
  while (left > 0 && in.Next(field, value)) {
    for (size_t i = 0; i < wants.size(); ++i) {
      // The first field of each name.
      if (found[i] || !CMailHeaderReader::NameIs(field, wants[i].c_str())) continue;
      std::string v = value;
      // Only one leading blank is dropped; further blanks stay part of the value.
      if (!v.empty() && IsBlank(v[0])) v.erase(0, 1);
      values[i] = v;
      found[i] = true;
      --left;
    }
  }
  return values;
}

wxString CMailTools::GetFrom(const wxString& path) { return GetHdrItem("From: ", path); }
wxString CMailTools::GetTo(const wxString& path) { return GetHdrItem("To: ", path); }
wxString CMailTools::GetDate(const wxString& path) { return GetHdrItem("Date: ", path); }
wxString CMailTools::GetSubject(const wxString& path) { return GetHdrItem("Subject: ", path); }

// The match on "Content-Type:" is case-sensitive and may be anywhere on a line. Each group
// replaces text, so the last group wins. `boundary` is set only from continuation lines, is never
// cleared, and can come from an earlier group than the one returned.
wxString CMailTools::GetContentType(const wxString& path, wxString& boundary) {
  CMailLineReader in(path);
  if (!in.IsOpened()) return "";
  std::string text, line;
  bool more = in.ReadLine(line);
  while (more) {
    if (line.find("Content-Type:") != std::string::npos) {
      text = line + "\n";
      while ((more = in.ReadLine(line)) && !line.empty() && IsBlank(line[0])) {
        text += line + "\n";
        std::string b;
        if (BoundaryOf(line, b)) boundary = BytesToWx(b);
      }
      // The line that ended the group is not looked at again.
      if (more) more = in.ReadLine(line);
      continue;
    }
    more = in.ReadLine(line);
  }
  // Drops the "\n" added after the group's last line.
  if (!text.empty()) text.pop_back();
  return BytesToWx(text);
}

bool CMailTools::ParseDecimal(const std::string& word, long long& out) {
  // At most 18 digits keeps v below the largest long long, so the loop cannot overflow. A lone "-"
  // fails, and "+" is not accepted.
  if (word.empty() || word.size() > 18) return false;
  size_t i = 0;
  bool neg = false;
  if (word[0] == '-') {
    neg = true;
    i = 1;
  }
  if (i == word.size()) return false;
  long long v = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    v = v * 10 + (word[i] - '0');
  }
  out = neg ? -v : v;
  return true;
}

std::vector<std::string> CMailTools::Words(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '\n') ++j;
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j;
  }
  return w;
}
