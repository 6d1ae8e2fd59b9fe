// Readers of single header values of a mail file (one RFC 822 message per file,
// lines ended by LF, CR LF or CR). Base of the transfer object, the outgoing
// filter and the spool mail lists.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Which bytes end a line: LF, CR LF and a lone CR, or (as RFC 5322 reads a
// mail) only LF and CR LF, a lone CR being text of its line.
enum class LineEnds { AnyBreak, CrLfOrLf };

// Reads a file line by line as bytes and never returns the line end. The file
// is opened as the data folder's are (a regular file of at most
// kMailFileLimit bytes, never through a link or waiting on a FIFO), and a
// line keeps at most kMaxLine bytes, the rest of it passed over: no mail, log
// or list has such lines, and a damaged file costs no memory.
class CMailLineReader {
 public:
  static const size_t kMaxLine = 1 << 20;
  explicit CMailLineReader(const wxString& path, LineEnds ends = LineEnds::AnyBreak);
  // The same over bytes already in memory (what a read of a file kept).
  CMailLineReader(const std::string& bytes, LineEnds ends);
  ~CMailLineReader();
  bool IsOpened() const { return m_fd >= 0 || m_inMemory; }
  // False at the end of the file (nothing read).
  bool ReadLine(std::string& line);
  // True when the last line read was ended by a line break.
  bool LastLineEnded() const { return m_ended; }
  bool Error() const { return m_error; }
  // The bytes taken from the file so far, what was passed over included.
  uint64_t Consumed() const { return m_consumed; }

 private:
  bool Fill();

  LineEnds m_ends;
  uint64_t m_consumed = 0;
  int m_fd = -1;
  bool m_inMemory = false;
  bool m_ended = false;
  bool m_error = false;
  std::unique_ptr<char[]> m_buf;
  size_t m_pos = 0, m_len = 0;
};

// Reads the header section of a mail file field by field, as RFC 5322 and
// mail readers do: a line ends at LF or CR LF (a lone CR is text of its
// line); a field starts with its name (printable characters other than ":"),
// then optional blanks or tabs, then ":"; a line that starts with a blank or a
// tab continues the field before it; the first empty line ends the section.
// A line that is no field, and what continues it, is passed over. The reader
// takes at most `maxBytes` bytes of the file and keeps at most `maxValue`
// bytes of a value, whatever the file holds.
class CMailHeaderReader {
 public:
  explicit CMailHeaderReader(const wxString& path, uint64_t maxBytes = uint64_t(16) << 20,
                             size_t maxValue = 64 * 1024);
  // The same over a mail's first bytes already in memory.
  CMailHeaderReader(const std::string& bytes, size_t maxValue);
  bool IsOpened() const { return m_in.IsOpened(); }
  // The next field: its name as written (without the blanks and the colon)
  // and its value from just after the colon, unfolded (the line breaks gone,
  // the blanks that continue it kept). False at the end of the section.
  bool Next(std::string& name, std::string& value);
  // Whether a field's name is `want`, letter case ignored.
  static bool NameIs(const std::string& name, const char* want);
  // The field name of a header line ("From" of "From :x"), or "" when the
  // line starts no field.
  static std::string FieldName(const std::string& line, size_t* valueAt = nullptr);
  // Once Next has said the section ended: the file from the line after it,
  // the body (lines ended as the header's are).
  CMailLineReader& Body() { return m_in; }

 private:
  bool NextLine();

  CMailLineReader m_in;
  uint64_t m_maxBytes;
  size_t m_maxValue;
  std::string m_line;
  bool m_have = false;  // m_line holds a line not yet used
  bool m_ended = false;
};

class CMailTools {
 public:
  CMailTools();
  virtual ~CMailTools();

  // The value of a header field, name given with colon and blank ("From: "):
  // the first field of that name (letter case ignored, read as
  // CMailHeaderReader reads fields), from after its colon and one blank,
  // unfolded: its continuation lines follow it with their leading blanks, only
  // the line breaks are gone. Only the header section counts, never the body.
  // "" when the file cannot be opened or no field has the name.
  wxString GetHdrItem(const wxString& name, const wxString& path);
  // GetHdrItem for each of `names`, in that order, from one read of the header.
  std::vector<wxString> GetHdrItems(const std::vector<wxString>& names, const wxString& path);
  // The same from a header reader, as bytes.
  static std::vector<std::string> HdrItemsOf(CMailHeaderReader& in, const std::vector<wxString>& names);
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
