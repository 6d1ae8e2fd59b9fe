#include "transfer/MailTools.h"

#include "core/Bytes.h"

#include <cctype>
#include <cstring>

CMailLineReader::CMailLineReader(const wxString& path) {
  m_fp = fopen(path.fn_str(), "rb");
}

CMailLineReader::~CMailLineReader() {
  if (m_fp) fclose(m_fp);
}

bool CMailLineReader::Error() const { return m_fp && ferror(m_fp); }

bool CMailLineReader::ReadLine(std::string& line) {
  line.clear();
  m_ended = false;
  if (!m_fp) return false;
  bool any = false;
  for (;;) {
    int c = getc(m_fp);
    if (c == EOF) return any;
    any = true;
    if (c == '\n') {
      m_ended = true;
      return true;
    }
    if (c == '\r') {
      int d = getc(m_fp);
      if (d != '\n' && d != EOF) ungetc(d, m_fp);
      m_ended = true;
      return true;
    }
    line += (char)c;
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

wxString CMailTools::GetHdrItem(const wxString& name, const wxString& path) {
  CMailLineReader in(path);
  if (!in.IsOpened()) return "";
  const std::string key = MailBytes(name);
  std::string line;
  while (in.ReadLine(line)) {
    if (line.empty()) break;  // end of the header section
    if (!StartsWithNoCase(line, key)) continue;
    std::string value = line.substr(key.size());
    while (in.ReadLine(line) && !line.empty() && IsBlank(line[0])) {
      size_t start = line.find_first_not_of(" \t");
      if (start != std::string::npos) value += line.substr(start);
    }
    return BytesToWx(value);
  }
  return "";
}

wxString CMailTools::GetFrom(const wxString& path) { return GetHdrItem("From: ", path); }
wxString CMailTools::GetTo(const wxString& path) { return GetHdrItem("To: ", path); }
wxString CMailTools::GetDate(const wxString& path) { return GetHdrItem("Date: ", path); }
wxString CMailTools::GetSubject(const wxString& path) { return GetHdrItem("Subject: ", path); }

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
  if (!text.empty()) text.pop_back();
  return BytesToWx(text);
}
