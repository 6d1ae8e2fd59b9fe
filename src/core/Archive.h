// Tagged binary serialiser of the data files ("conprof.dat", the batch map,
// "xmailbot.dat", "xsubacc.dat", "fetchmail.dat", "xfile.dat", "xmailfilt.dat").
//
// Stream: header string and version (untagged), then items, each a one-byte
// tag and a big-endian payload. Strings are bytes: each byte is written as one
// 16-bit unit, sign-extended (0x80..0xFF give 0xFF80..0xFFFF); the reader keeps
// the low byte. Text with characters beyond one byte is marked by a leading
// 0xFEFF unit and stored as UTF-16. The archive never throws: it records its
// first failure, logs it once and refuses every later operation; an item the
// data ends inside of is such a failure (the file was cut short). Callers judge
// a whole file by IsArchiveOk() after their last item.
#pragma once

#include <wx/string.h>
#include <wx/arrstr.h>
#include <wx/stream.h>
#include <wx/buffer.h>

#include <string>

class wxArchive {
 public:
  // A writing archive; writes the header and version at once.
  wxArchive(wxOutputStream& stream, unsigned long version = 1,
            const wxString& header = wxEmptyString, bool partialMode = false);
  // A reading archive; reads and checks the header and version at once. An
  // empty header accepts any header; a maximum version of 0 accepts any.
  wxArchive(wxInputStream& stream, unsigned long maxVersion = 0,
            const wxString& header = wxEmptyString, bool partialMode = false);
  virtual ~wxArchive();

  virtual wxArchive& operator<<(unsigned char v);
  virtual wxArchive& operator<<(unsigned short v);
  virtual wxArchive& operator<<(unsigned int v);
  virtual wxArchive& operator<<(unsigned long long v);
  virtual wxArchive& operator<<(int v);
  virtual wxArchive& operator<<(const wxString& v);
  virtual wxArchive& operator<<(const wxArrayString& v);
  virtual wxArchive& operator<<(const char* v);
  virtual wxArchive& operator<<(bool v);
  virtual wxArchive& operator<<(double v);

  virtual wxArchive& operator>>(unsigned char& v);
  virtual wxArchive& operator>>(unsigned short& v);
  virtual wxArchive& operator>>(unsigned int& v);
  virtual wxArchive& operator>>(unsigned long long& v);
  virtual wxArchive& operator>>(int& v);
  virtual wxArchive& operator>>(wxString& v);
  virtual wxArchive& operator>>(wxArrayString& v);
  virtual wxArchive& operator>>(bool& v);
  virtual wxArchive& operator>>(double& v);

  bool WriteBool(bool v);
  bool WriteUint8(wxUint8 v);
  bool WriteUint16(wxUint16 v);
  bool WriteUint32(wxUint32 v);
  bool WriteUint64(unsigned long long v);
  bool WriteInt(int v);
  bool WriteDouble(double v);
  bool WriteString(const wxString& v);
  bool WriteArrayString(const wxArrayString& v);
  bool Write(const wxMemoryBuffer& v);

  // Each assigns its destination only when the whole item was read.
  bool ReadBool(bool& v);
  bool ReadUint8(wxUint8& v);
  bool ReadUint16(wxUint16& v);
  bool ReadUint32(wxUint32& v);
  bool ReadUint64(unsigned long long& v);
  bool ReadInt(int& v);
  bool ReadDouble(double& v);
  bool ReadString(wxString& v);
  bool ReadArrayString(wxArrayString& v);
  bool Read(wxMemoryBuffer& v);

  bool EnterObject();
  bool LeaveObject();

  bool Eof() const;
  bool IsArchiveOk() const;
  bool IsWriting() const { return m_writeMode; }

  int GetErrorCode() const { return m_errorCode; }
  wxString GetErrorText() const { return m_errorText; }
  wxString GetHeader() const { return m_header; }
  unsigned long GetVersion() const { return m_version; }

 protected:
  bool CanStore();
  bool CanLoad();

  void SaveChar(wxUint8 v);
  void SaveUint16(wxUint16 v);
  void SaveUint32(wxUint32 v);
  void SaveUint64(unsigned long long v);
  void SaveString(const wxString& v);

  wxUint8 LoadChar();
  wxUint16 LoadUint16();
  wxUint32 LoadUint32();
  unsigned long long LoadUint64();
  int LoadInt();
  bool LoadBool();
  double LoadDouble();
  wxString LoadString();
  wxArrayString LoadArrayString();
  bool Load(wxMemoryBuffer& v);

  bool LoadChunkHeader(wxUint8 expected);
  void SkipData(wxUint8 tag);
  void FindCurrentEnterLevel();
  void FindCurrentLeaveLevel();
  static wxString GetHeaderName(wxUint8 tag);
  void LogError(int code, int msgNo, const wxString& s1 = wxEmptyString,
                const wxString& s2 = wxEmptyString);

 private:
  // The payload read so far is whole: no failure and the stream still usable.
  bool LoadOk() const;
  // Reads exactly n bytes; false (the archive failed: cut short) when they
  // are not there.
  bool LoadRaw(void* buf, size_t n);
  // Records that the data ended inside an item.
  void Cut();
  void SaveRaw(const void* buf, size_t n);
  // Reads a string's count and units; false when the data ran out.
  bool LoadStringBody(wxString& out);
  // Skips count items of width bytes through a bounded scratch buffer.
  bool SkipBytes(wxUint32 count, unsigned width);

  int m_errorCode = 0;
  wxString m_errorText;
  wxString m_header;
  unsigned long m_version = 0;
  bool m_opened = false;
  bool m_writeMode = false;
  wxOutputStream* m_odata = nullptr;
  wxInputStream* m_idata = nullptr;
  int m_objectLevel = 0;
  bool m_haveBoundary = false;
  char m_lastBoundary = 0;
  bool m_partialMode = false;
  bool m_headerRead = false;
};

// After a data file was read whole or in part: when the archive recorded a
// failure the file is damaged. It is then set aside for inspection (never
// written over, see SetAsideDamagedFile) and the log names the cause under
// `tag`. True when it was damaged.
bool SetAsideIfDamaged(const wxArchive& ar, const wxString& path, const wxString& tag);
