// Readers of single header values of a mail file (one RFC 822 message per file,
// lines ended by LF, CR LF or CR). Base of the transfer object, the outgoing
// filter and the spool mail lists.
#pragma once

#include <wx/string.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Reads a file line by line as bytes; accepts LF, CR LF and CR and never
// returns the line end. The file is opened as the data folder's are (a regular
// file of at most kMailFileLimit bytes, never through a link or waiting on a
// FIFO), and a line keeps at most kMaxLine bytes, the rest of it passed over:
// no mail, log or list has such lines, and a damaged file costs no memory.
class CMailLineReader {
 public:
  static const size_t kMaxLine = 1 << 20;
  explicit CMailLineReader(const wxString& path);
  ~CMailLineReader();
  bool IsOpened() const { return m_fd >= 0; }
  // False at the end of the file (nothing read).
  bool ReadLine(std::string& line);
  // True when the last line read was ended by a line break.
  bool LastLineEnded() const { return m_ended; }
  bool Error() const { return m_error; }

 private:
  bool Fill();

  int m_fd = -1;
  bool m_ended = false;
  bool m_error = false;
  std::unique_ptr<char[]> m_buf;
  size_t m_pos = 0, m_len = 0;
};

class CMailTools {
 public:
  CMailTools();
  virtual ~CMailTools();

  // The value of a header, name given with colon and blank ("From: "): the
  // first header line that starts with the name (letter case ignored),
  // unfolded: its continuation lines follow it with their leading blanks, only
  // the line breaks are gone. Only the
  // header section counts, never the body. "" when the file cannot be opened
  // or no header line has the name.
  wxString GetHdrItem(const wxString& name, const wxString& path);
  wxString GetFrom(const wxString& path);
  wxString GetTo(const wxString& path);
  wxString GetDate(const wxString& path);
  wxString GetSubject(const wxString& path);
  // The last "Content-Type:" group of the file (body parts included), its lines
  // joined by "\n"; `boundary` gets the boundary parameter of a continuation line
  // of such a group.
  wxString GetContentType(const wxString& path, wxString& boundary);

  // A decimal number, optionally negative, that must be the whole word (at
  // most 18 characters); false otherwise.
  static bool ParseDecimal(const std::string& word, long long& out);
  // The words of a line, split at blanks, tabs and line breaks.
  static std::vector<std::string> Words(const std::string& line);
};
