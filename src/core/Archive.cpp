/*
 * Reads or writes a binary stream that opens with an untagged header string and version, then
 * holds values, each a one-byte tag followed by a big-endian body, with '<' and '>' markers
 * bracketing objects. An archive works in one direction, set by the constructor it was made with.
 * LogError keeps only the first failure and closes the archive, so every later store or load is
 * refused, a chain of operators runs on harmlessly, and the caller checks once. Typed readers
 * assign only on success. Inside an object, a read that meets a marker fails quietly, and
 * EnterObject and LeaveObject skip the tagged values nobody read, so objects with fields added or
 * removed still load.
 */
#include "core/Archive.h"
#include "core/Bytes.h"
#include "core/FileIO.h"

#include <wx/log.h>
#include <wx/math.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Message numbers for LogError. They select the text only and are never written to the stream.
enum {
  ERR_WRONG_HEADER,
  ERR_WRONG_VERSION,
  ERR_BAD_INPUT,
  ERR_BAD_OUTPUT,
  ERR_CANNOT_WRITE_START,
  ERR_NO_HEADER,
  ERR_NO_VERSION,
  ERR_WRITE_IN_READ,
  ERR_READ_IN_WRITE,
  ERR_EOF,
  ERR_WRONG_CHUNK,
  ERR_INT_SIZE,
  ERR_SYNC_LEAVE,
  ERR_UNKNOWN_HEADER,
  ERR_LEVEL_BELOW_ZERO,
  ERR_CUT,
  ERR_ENDS_BEFORE,
};

// Each typed value goes out as one of these tags and then its body. '<' and '>' stand alone as the
// object markers.
const wxUint8 TAG_BOOL = 'b', TAG_UINT8 = 'c', TAG_UINT16 = 'w', TAG_UINT32 = 'l',
              TAG_UINT64 = 'q', TAG_INT = 'i', TAG_DOUBLE = 'd', TAG_STRING = 's',
              TAG_ARRSTRING = 'a', TAG_RECORD = 'r', TAG_ENTER = '<', TAG_LEAVE = '>';

// Reads of long strings and records go through chunks of this size, so a count
// in a damaged file never sizes an allocation beyond what the file holds.
const size_t kChunk = 64 * 1024;
// Units of a string read at a time: small, since most strings are short.
const size_t kStringStep = 4096;

// A string's stored units. Text of one-byte characters (the system's bytes) is
// one unit per byte, sign-extended. Text with characters beyond U+00FF cannot
// be bytes: it is stored as the unit 0xFEFF followed by its UTF-16 units. No
// sign-extended byte is 0xFEFF, so the reader tells the two forms apart and
// every string comes back as it was written.
const wxUint16 kWideMark = 0xFEFF;

// The first pass picks the form for the whole string, so one character above U+00FF makes every
// unit wide.
std::vector<wxUint16> StringUnits(const wxString& v) {
  std::vector<wxUint16> units;
  bool wide = false;
  for (wxUniChar c : v)
    if (c.GetValue() > 0xFF) wide = true;
  if (!wide) {
    units.reserve(std::min(v.length(), kChunk));
    for (wxUniChar c : v) {
      wxUint8 b = static_cast<wxUint8>(c.GetValue());
      // Sign extension: "é" (U+00E9) is the byte 0xE9, which is 0x80 or more, so it becomes the
      // unit 0xFFE9, while "A" stays 0x0041.
      units.push_back(b >= 0x80 ? wxUint16(0xFF00 | b) : wxUint16(b));
    }
    return units;
  }
  units.push_back(kWideMark);
  for (wxUniChar c : v) {
    wxUint32 cp = c.GetValue();
    // A code point above U+FFFF becomes a surrogate pair. For U+1F600, cp becomes 0xF600, giving
    // 0xD800|0x3D = 0xD83D and 0xDC00|0x200 = 0xDE00.
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      units.push_back(wxUint16(0xD800 | (cp >> 10)));
      units.push_back(wxUint16(0xDC00 | (cp & 0x3FF)));
    } else {
      units.push_back(wxUint16(cp));
    }
  }
  return units;
}

wxString StringFromUnits(const std::vector<wxUint16>& units) {
  // An empty vector takes the byte branch and yields no bytes. In this branch the low byte of each
  // unit is kept, so 0xFFE9 gives back 0xE9.
  if (units.empty() || units[0] != kWideMark) {
    std::string bytes;
    bytes.reserve(units.size());
    for (wxUint16 u : units) bytes.push_back(static_cast<char>(u & 0xFF));
    return BytesToWx(bytes);
  }
  wxString out;
  for (size_t i = 1; i < units.size(); ++i) {
    wxUint32 u = units[i];
    // A high surrogate joins its successor only when a low surrogate follows. Any other unit,
    // including a lone surrogate, is appended as its own value.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The pair 0xD83D, 0xDE00 rebuilds 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    out += wxUniChar(u);
  }
  return out;
}

}  // namespace

wxArchive::wxArchive(wxOutputStream& stream, unsigned long version, const wxString& header,
                     bool partialMode)
    : m_header(header), m_version(version), m_writeMode(true), m_odata(&stream),
      m_partialMode(partialMode) {
  // On a bad stream m_opened stays false, so every later write is refused.
  if (!stream.IsOk()) {
    LogError(-2, ERR_BAD_OUTPUT);
    return;
  }
  m_opened = true;
  // Header and version are written untagged. The reading constructor takes them in the same order
  // with the untagged loaders.
  SaveString(m_header);
  SaveUint32(static_cast<wxUint32>(m_version));
  // A write that failed here leaves the first error recorded, so the archive refuses everything
  // after it.
  if (!stream.IsOk() || m_errorCode != 0) LogError(-2, ERR_CANNOT_WRITE_START);
}

wxArchive::wxArchive(wxInputStream& stream, unsigned long maxVersion, const wxString& header,
                     bool partialMode)
    : m_header(header), m_version(maxVersion), m_writeMode(false), m_idata(&stream),
      m_partialMode(partialMode) {
  if (!stream.IsOk()) {
    LogError(-2, ERR_BAD_INPUT);
    return;
  }
  m_opened = true;
  // m_headerRead is still false here, so a short read stays silent in Cut, and the checks below
  // record the failure. The exception is when CanLoad has already recorded an end of stream.
  wxString found = LoadString();
  if (!stream.IsOk() || m_errorCode != 0) {
    LogError(-2, ERR_NO_HEADER, header);
    return;
  }
  // An empty expected header accepts any header in the stream.
  if (!header.empty() && header != found) {
    LogError(-2, ERR_WRONG_HEADER, header, found);
    return;
  }
  wxUint32 version = LoadUint32();
  if (!stream.IsOk() || m_errorCode != 0) {
    LogError(-2, ERR_NO_VERSION);
    return;
  }
  // A maxVersion of 0 accepts any version. Otherwise a stream newer than maxVersion is refused,
  // while an older one is accepted.
  if (maxVersion != 0 && version > maxVersion) {
    LogError(-2, ERR_WRONG_VERSION, wxString::Format("%lu", maxVersion),
             wxString::Format("%lu", static_cast<unsigned long>(version)));
    return;
  }
  // m_version becomes the stream's own version, so callers can branch on what the data holds. From
  // here on, short reads are reported as cut items.
  m_version = version;
  m_headerRead = true;
}

wxArchive::~wxArchive() {}

// ---- state ----

bool wxArchive::Eof() const { return m_writeMode ? false : m_idata->Eof(); }

// A stream that reports an error counts as a failure even when no error has been recorded.
bool wxArchive::IsArchiveOk() const {
  if (m_errorCode != 0) return false;
  return m_writeMode ? m_odata->IsOk() : m_idata->IsOk();
}

// This touches m_idata, so it is only meaningful in read mode.
bool wxArchive::LoadOk() const { return m_errorCode == 0 && m_idata->IsOk(); }

bool wxArchive::CanStore() {
  // Using the archive in the wrong direction is recorded as an error. A closed archive is refused
  // without a new message.
  if (!m_writeMode) {
    LogError(-2, ERR_WRITE_IN_READ);
    return false;
  }
  if (!m_opened) return false;
  return m_errorCode == 0;
}

bool wxArchive::CanLoad() {
  if (m_writeMode) {
    LogError(-2, ERR_READ_IN_WRITE);
    return false;
  }
  if (!m_opened) return false;
  // End of stream is recorded with code -1, apart from the -2 used for every other failure.
  if (Eof()) {
    LogError(-1, ERR_EOF);
    return false;
  }
  return m_errorCode == 0;
}

void wxArchive::LogError(int code, int msgNo, const wxString& s1, const wxString& s2) {
  if (m_errorCode != 0) return;  // only the first failure counts
  // Closing the archive makes CanStore and CanLoad refuse from now on.
  m_opened = false;
  m_errorCode = code;
  wxString msg;
  switch (msgNo) {
    case ERR_WRONG_HEADER:
      msg = "Wrong header in start of stream, expected header '" + s1 + " and got '" + s2 + "'";
      break;
    case ERR_WRONG_VERSION:
      msg = "Invalid version in stream, got v" + s1 + " but expected v" + s2 + " or higher";
      break;
    case ERR_BAD_INPUT: msg = "Bad input stream"; break;
    case ERR_BAD_OUTPUT: msg = "Bad output stream"; break;
    case ERR_CANNOT_WRITE_START: msg = "Cannot write version and/or header information to stream"; break;
    case ERR_NO_HEADER: msg = "No valid header found in stream but expected header '" + s1 + "'"; break;
    case ERR_NO_VERSION: msg = "No version information found in stream"; break;
    case ERR_WRITE_IN_READ: msg = "Cannot write while in read mode!"; break;
    case ERR_READ_IN_WRITE: msg = "Cannot read while in write mode!"; break;
    case ERR_EOF: msg = "End of stream error while reading!"; break;
    case ERR_WRONG_CHUNK:
      msg = "Expected chunk item of type '" + s1 + "' but got type '" + s2 + "'";
      break;
    case ERR_INT_SIZE:
      msg = "Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)";
      break;
    case ERR_SYNC_LEAVE:
      msg = "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()";
      break;
    case ERR_UNKNOWN_HEADER: msg = "Unknown '" + s1 + "' header in stream"; break;
    case ERR_LEVEL_BELOW_ZERO:
      msg = "Sync Error: Level dropped below 0, too much LeaveObject() calls ?";
      break;
    case ERR_CUT: msg = "The data ends inside an item: it was cut short"; break;
    case ERR_ENDS_BEFORE:
      msg = "The data ends where an item of type '" + s1 + "' was expected: it was cut short";
      break;
  }
  m_errorText = msg;
  wxLogError("%s", msg);
}

wxString wxArchive::GetHeaderName(wxUint8 tag) {
  switch (tag) {
    case TAG_BOOL: return "bool";
    case TAG_UINT8: return "8bits uint";
    case TAG_UINT16: return "16bits uint";
    case TAG_UINT32: return "32bits uint";
    case TAG_UINT64: return "64bits uint";
    case TAG_DOUBLE: return "double";
    case TAG_STRING: return "string";
    case TAG_RECORD: return "data record";
  }
  // Tags without a name print as their character when printable, so TAG_INT shows as "i" and
  // TAG_ENTER as "<". Any other byte, such as 0x05, prints as "0x05".
  if (tag >= 0x30 && tag <= 0x7F) return wxString(wxUniChar(tag));
  return wxString::Format("0x%02X", tag);
}

// ---- untagged writers ----

void wxArchive::SaveRaw(const void* buf, size_t n) {
  // Zero-length writes, such as an empty string's body, never reach the stream.
  if (n) m_odata->Write(buf, n);
}

void wxArchive::SaveChar(wxUint8 v) { SaveRaw(&v, 1); }

void wxArchive::SaveUint16(wxUint16 v) {
  // The high byte goes first, so 0x1234 is written as 12 34. All the integer writers keep this
  // order.
  wxUint8 b[2] = {wxUint8(v >> 8), wxUint8(v)};
  SaveRaw(b, 2);
}

void wxArchive::SaveUint32(wxUint32 v) {
  wxUint8 b[4] = {wxUint8(v >> 24), wxUint8(v >> 16), wxUint8(v >> 8), wxUint8(v)};
  SaveRaw(b, 4);
}

void wxArchive::SaveUint64(unsigned long long v) {
  wxUint8 b[8];
  for (int i = 0; i < 8; ++i) b[i] = wxUint8(v >> (56 - 8 * i));
  SaveRaw(b, 8);
}

// The unit count is written first, including any wide mark, then two bytes per unit. "é" becomes
// 00 00 00 01 FF E9. The staging buffer is flushed every kChunk * 2 bytes (131072), so its size
// stays bounded.
void wxArchive::SaveString(const wxString& v) {
  std::vector<wxUint16> units = StringUnits(v);
  SaveUint32(static_cast<wxUint32>(units.size()));
  std::vector<wxUint8> raw;
  raw.reserve(std::min(units.size(), kChunk) * 2);
  for (wxUint16 u : units) {
    raw.push_back(wxUint8(u >> 8));
    raw.push_back(wxUint8(u));
    if (raw.size() >= kChunk * 2) {
      SaveRaw(raw.data(), raw.size());
      raw.clear();
    }
  }
  SaveRaw(raw.data(), raw.size());
}

// ---- untagged readers ----

bool wxArchive::LoadRaw(void* buf, size_t n) {
  // A short read or a failed stream marks the item as cut, and the caller gets false with its
  // buffer partly filled.
  if (n == 0) return true;
  m_idata->Read(buf, n);
  if (m_idata->LastRead() == n && m_idata->IsOk()) return true;
  Cut();
  return false;
}

void wxArchive::Cut() {
  // An item begun and not there whole: the data stops before what it
  // announces. (The header's own reads name their failure themselves.)
  if (m_headerRead) LogError(-2, ERR_CUT);
}

wxUint8 wxArchive::LoadChar() {
  wxUint8 v = 0;
  if (!CanLoad()) return 0;
  if (!LoadRaw(&v, 1)) return 0;
  return v;
}

wxUint16 wxArchive::LoadUint16() {
  wxUint8 b[2] = {0, 0};
  // Every untagged loader returns 0 on any failure. Callers tell that apart from a stored 0 only
  // through LoadOk or IsArchiveOk.
  if (!CanLoad() || !LoadRaw(b, 2)) return 0;
  return wxUint16((b[0] << 8) | b[1]);
}

wxUint32 wxArchive::LoadUint32() {
  wxUint8 b[4] = {0, 0, 0, 0};
  if (!CanLoad() || !LoadRaw(b, 4)) return 0;
  return (wxUint32(b[0]) << 24) | (wxUint32(b[1]) << 16) | (wxUint32(b[2]) << 8) | b[3];
}

unsigned long long wxArchive::LoadUint64() {
  wxUint8 b[8] = {0};
  if (!CanLoad() || !LoadRaw(b, 8)) return 0;
  unsigned long long v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

int wxArchive::LoadInt() {
  // The size byte says how wide the value is. WriteInt always writes 4.
  wxUint8 size = LoadChar();
  if (!LoadOk()) return 0;
  switch (size) {
    // Sizes 1 and 2 come back zero-extended. Size 8 keeps only the low 32 bits, cast to int.
    case 1: return LoadChar();
    case 2: return LoadUint16();
    case 4: return static_cast<int>(LoadUint32());
    case 8: return static_cast<int>(static_cast<wxUint32>(LoadUint64()));
  }
  LogError(-2, ERR_INT_SIZE);
  return 0;
}

bool wxArchive::LoadBool() { return LoadChar() != 0; }

// A double is stored as a 10-byte IEEE extended value, the same form WriteDouble produces.
double wxArchive::LoadDouble() {
  wxInt8 b[10] = {0};
  if (!CanLoad() || !LoadRaw(b, 10)) return 0.0;
  return wxConvertFromIeeeExtended(b);
}

bool wxArchive::LoadStringBody(wxString& out) {
  wxUint32 count = LoadUint32();
  if (!LoadOk()) return false;
  // The units are collected in bounded steps: a count larger than the data
  // present never sizes an allocation.
  std::vector<wxUint16> units;
  std::vector<wxUint8> raw;
  wxUint32 left = count;
  // For example, a count of 10000 is read in steps of 4096, 4096 and 1808 units.
  while (left > 0) {
    size_t n = std::min<size_t>(left, kStringStep);
    raw.resize(n * 2);
    if (!CanLoad()) return false;
    m_idata->Read(raw.data(), n * 2);
    size_t got = m_idata->LastRead() / 2;
    for (size_t i = 0; i < got; ++i) units.push_back(wxUint16((raw[i * 2] << 8) | raw[i * 2 + 1]));
    // A short read, including an odd number of bytes, cuts the item. The units read so far are
    // thrown away and the string out is left unchanged.
    if (got != n || m_idata->LastRead() != n * 2 || !m_idata->IsOk()) {
      Cut();
      return false;
    }
    left -= static_cast<wxUint32>(n);
  }
  out = StringFromUnits(units);
  return true;
}

wxString wxArchive::LoadString() {
  wxString s;
  if (!LoadStringBody(s)) return wxEmptyString;
  return s;
}

wxArrayString wxArchive::LoadArrayString() {
  wxArrayString list;
  // Elements are read one by one. A failed element stops the loop with the error recorded, and the
  // list holds the elements read before it.
  wxUint32 count = LoadUint32();
  if (!LoadOk()) return list;
  // No reservation from the count: each element is read before it is stored.
  for (wxUint32 i = 0; i < count; ++i) {
    wxString s;
    if (!LoadStringBody(s)) break;
    list.Add(s);
  }
  return list;
}

bool wxArchive::Load(wxMemoryBuffer& v) {
  wxUint32 len = LoadUint32();
  if (!LoadOk()) return false;
  // A zero length returns true and leaves v exactly as it was, including its data length.
  if (len == 0) return true;
  // Read in bounded chunks before growing the caller's buffer.
  std::vector<char> data;
  wxUint32 left = len;
  while (left > 0) {
    size_t n = std::min<size_t>(left, kChunk);
    size_t at = data.size();
    data.resize(at + n);
    if (!CanLoad() || !LoadRaw(data.data() + at, n)) return false;
    left -= static_cast<wxUint32>(n);
  }
  // v is touched only after every byte has arrived. It grows, with 1024 bytes to spare, only when
  // its buffer is too small.
  if (v.GetBufSize() < len) v.SetBufSize(size_t(len) + 1024);
  memcpy(v.GetData(), data.data(), len);
  v.SetDataLen(len);
  return true;
}

bool wxArchive::SkipBytes(wxUint32 count, unsigned width) {
  char scratch[1024];
  // The product is taken in 64 bits. A count of 0x80000000 with width 2 is 2^32, which would wrap
  // to 0 in 32 bits and skip nothing. The bytes then pass through a 1 KiB scratch buffer, so the
  // count never sizes an allocation.
  uint64_t n = uint64_t(count) * width;
  while (n > 0) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
    if (!CanLoad() || !LoadRaw(scratch, k)) return false;
    n -= k;
  }
  return true;
}

// ---- tags ----

bool wxArchive::LoadChunkHeader(wxUint8 expected) {
  if (!CanLoad()) return false;
  // While a marker met earlier is pending, every tagged read fails until EnterObject or
  // LeaveObject consumes it.
  if (m_haveBoundary) return false;
  wxUint8 tag = 0;
  // The tag is read directly rather than through LoadChar, so a missing tag is reported with the
  // type that was expected instead of as a cut item.
  m_idata->Read(&tag, 1);
  if (m_idata->LastRead() != 1) {
    // The reader expects an item the data does not hold: a count that
    // announces more than there is, or a file cut between two items.
    LogError(-2, ERR_ENDS_BEFORE, GetHeaderName(expected));
    return false;
  }
  if ((tag == TAG_ENTER || tag == TAG_LEAVE) && m_objectLevel > 0) {
    // Inside an object a marker ends (or nests in) it: the read fails quietly
    // and LeaveObject() takes the marker up.
    m_haveBoundary = true;
    m_lastBoundary = static_cast<char>(tag);
    return false;
  }
  // Outside any object a marker where a value belongs is damage like any other
  // wrong tag: recorded, so that every later read is refused and a reader of a
  // counted list stops here instead of failing quietly count times.
  if (tag != expected) {
    LogError(-2, ERR_WRONG_CHUNK, GetHeaderName(expected), GetHeaderName(tag));
    return false;
  }
  return true;
}

// This skips the body of a value whose tag has already been read, so the scans in
// FindCurrentEnterLevel and FindCurrentLeaveLevel can pass over fields nobody asked for.
void wxArchive::SkipData(wxUint8 tag) {
  switch (tag) {
    case TAG_ENTER:
    case TAG_LEAVE: return;
    case TAG_BOOL:
    case TAG_UINT8: LoadChar(); return;
    case TAG_UINT16: LoadUint16(); return;
    case TAG_UINT32: LoadUint32(); return;
    case TAG_UINT64: LoadUint64(); return;
    case TAG_DOUBLE: LoadDouble(); return;
    case TAG_INT: LoadInt(); return;
    case TAG_STRING: {
      wxUint32 count = LoadUint32();
      // A string's body is skipped as count × 2 bytes, without building the string.
      if (LoadOk()) SkipBytes(count, 2);
      return;
    }
    // An array of strings has no total length, so it is read in full and then dropped.
    case TAG_ARRSTRING: LoadArrayString(); return;
    case TAG_RECORD: {
      wxUint32 len = LoadUint32();
      if (LoadOk()) SkipBytes(len, 1);
      return;
    }
  }
  // An unknown tag's body cannot be measured, so the stream cannot be followed past it and the
  // archive stops.
  LogError(-2, ERR_UNKNOWN_HEADER, GetHeaderName(tag));
}

// ---- typed writers ----

bool wxArchive::WriteBool(bool v) {
  if (CanStore()) {
    SaveChar(TAG_BOOL);
    SaveChar(v ? 1 : 0);
  }
  return IsArchiveOk();
}

bool wxArchive::WriteUint8(wxUint8 v) {
  if (CanStore()) {
    SaveChar(TAG_UINT8);
    SaveChar(v);
  }
  return IsArchiveOk();
}

bool wxArchive::WriteUint16(wxUint16 v) {
  if (CanStore()) {
    SaveChar(TAG_UINT16);
    SaveUint16(v);
  }
  return IsArchiveOk();
}

bool wxArchive::WriteUint32(wxUint32 v) {
  if (CanStore()) {
    SaveChar(TAG_UINT32);
    SaveUint32(v);
  }
  return IsArchiveOk();
}

bool wxArchive::WriteUint64(unsigned long long v) {
  if (CanStore()) {
    SaveChar(TAG_UINT64);
    SaveUint64(v);
  }
  return IsArchiveOk();
}

bool wxArchive::WriteInt(int v) {
  if (CanStore()) {
    SaveChar(TAG_INT);
    // The 4-byte size is always written, so LoadInt's other widths appear only in data from other
    // writers.
    SaveChar(4);
    SaveUint32(static_cast<wxUint32>(v));
  }
  return IsArchiveOk();
}

bool wxArchive::WriteDouble(double v) {
  if (CanStore()) {
    wxInt8 b[10];
    wxConvertToIeeeExtended(v, b);
    SaveChar(TAG_DOUBLE);
    SaveRaw(b, 10);
  }
  return IsArchiveOk();
}

bool wxArchive::WriteString(const wxString& v) {
  if (CanStore()) {
    SaveChar(TAG_STRING);
    SaveString(v);
  }
  return IsArchiveOk();
}

bool wxArchive::WriteArrayString(const wxArrayString& v) {
  if (CanStore()) {
    SaveChar(TAG_ARRSTRING);
    SaveUint32(static_cast<wxUint32>(v.GetCount()));
    for (const wxString& s : v) SaveString(s);
  }
  return IsArchiveOk();
}

bool wxArchive::Write(const wxMemoryBuffer& v) {
  if (CanStore()) {
    SaveChar(TAG_RECORD);
    SaveUint32(static_cast<wxUint32>(v.GetDataLen()));
    // A record is its length followed by the raw bytes, with no chunking on the write side.
    SaveRaw(v.GetData(), v.GetDataLen());
  }
  return IsArchiveOk();
}

// ---- typed readers ----

bool wxArchive::ReadBool(bool& v) {
  // Every typed reader follows the same pattern: check the tag, load the body, and assign v only
  // if no error was recorded. A caller's default therefore survives a missing or damaged value.
  if (!LoadChunkHeader(TAG_BOOL)) return false;
  bool r = LoadBool();
  if (!IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::ReadUint8(wxUint8& v) {
  if (!LoadChunkHeader(TAG_UINT8)) return false;
  wxUint8 r = LoadChar();
  if (!IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::ReadUint16(wxUint16& v) {
  if (!LoadChunkHeader(TAG_UINT16)) return false;
  wxUint16 r = LoadUint16();
  if (!IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::ReadUint32(wxUint32& v) {
  if (!LoadChunkHeader(TAG_UINT32)) return false;
  wxUint32 r = LoadUint32();
  if (!IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::ReadUint64(unsigned long long& v) {
  if (!LoadChunkHeader(TAG_UINT64)) return false;
  unsigned long long r = LoadUint64();
  if (!IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::ReadInt(int& v) {
  if (!LoadChunkHeader(TAG_INT)) return false;
  int r = LoadInt();
  if (!IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::ReadDouble(double& v) {
  if (!LoadChunkHeader(TAG_DOUBLE)) return false;
  double r = LoadDouble();
  if (!IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::ReadString(wxString& v) {
  if (!LoadChunkHeader(TAG_STRING)) return false;
  wxString r;
  if (!LoadStringBody(r) || !IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::ReadArrayString(wxArrayString& v) {
  if (!LoadChunkHeader(TAG_ARRSTRING)) return false;
  wxArrayString r = LoadArrayString();
  if (!IsArchiveOk()) return false;
  v = r;
  return true;
}

bool wxArchive::Read(wxMemoryBuffer& v) {
  if (!LoadChunkHeader(TAG_RECORD)) return false;
  // v changes only when the whole record has been read, because Load copies the bytes only at the
  // end.
  return Load(v) && IsArchiveOk();
}

// ---- objects ----

bool wxArchive::EnterObject() {
  if (!IsArchiveOk()) return false;
  // The writer counts the level and writes '<'. The reader counts it and moves the stream to the
  // next '<'.
  if (m_writeMode) {
    if (CanStore()) {
      m_objectLevel++;
      SaveChar(TAG_ENTER);
    }
  } else if (CanLoad()) {
    m_objectLevel++;
    FindCurrentEnterLevel();
  }
  return IsArchiveOk();
}

void wxArchive::FindCurrentEnterLevel() {
  // A '<' already taken up by a failed read inside the enclosing object counts as this object's
  // start. A pending '>' means the enclosing object ended before any nested one.
  if (m_haveBoundary && m_lastBoundary == TAG_ENTER) {
    m_haveBoundary = false;
    return;
  }
  if (m_haveBoundary && m_lastBoundary == TAG_LEAVE) {
    m_haveBoundary = false;
    LogError(-2, ERR_SYNC_LEAVE);
    return;
  }
  // Otherwise tagged values are skipped until a '<'. For example, an unread int in front of a
  // nested object is passed over, while a '>' met first is a sync error.
  while (LoadOk()) {
    wxUint8 tag = LoadChar();
    if (!LoadOk()) return;
    if (tag == TAG_ENTER) return;
    if (tag == TAG_LEAVE) {
      LogError(-2, ERR_SYNC_LEAVE);
      return;
    }
    SkipData(tag);
  }
}

bool wxArchive::LeaveObject() {
  if (!IsArchiveOk()) return false;
  // A LeaveObject without a matching EnterObject is an error, in either direction.
  if (m_objectLevel - 1 < 0) {
    LogError(-2, ERR_LEVEL_BELOW_ZERO);
    return false;
  }
  m_objectLevel--;
  if (m_writeMode) {
    if (CanStore()) SaveChar(TAG_LEAVE);
  } else {
    FindCurrentLeaveLevel();
  }
  return IsArchiveOk();
}

void wxArchive::FindCurrentLeaveLevel() {
  // The scan skips tagged values and nested objects until this object's '>'. A reader that knew
  // one field of "< w 00 01 s … >" skips the string and stops at the '>'. When a read inside has
  // already taken up a nested object's '<', the scan has to pass that object's '>' and then its
  // own, hence a depth of 2.
  int depth = 1;
  if (m_haveBoundary) {
    m_haveBoundary = false;
    if (m_lastBoundary == TAG_LEAVE) return;
    depth = 2;  // a nested object that was never entered
  }
  while (depth > 0 && LoadOk()) {
    wxUint8 tag = LoadChar();
    if (!LoadOk()) return;
    if (tag == TAG_ENTER)
      depth++;
    else if (tag == TAG_LEAVE)
      depth--;
    else
      SkipData(tag);
  }
}

// ---- operators: each ignores the member's result, so a chain goes on refused ----

wxArchive& wxArchive::operator<<(unsigned char v) { WriteUint8(v); return *this; }
wxArchive& wxArchive::operator<<(unsigned short v) { WriteUint16(v); return *this; }
wxArchive& wxArchive::operator<<(unsigned int v) { WriteUint32(v); return *this; }
wxArchive& wxArchive::operator<<(unsigned long long v) { WriteUint64(v); return *this; }
wxArchive& wxArchive::operator<<(int v) { WriteInt(v); return *this; }
wxArchive& wxArchive::operator<<(const wxString& v) { WriteString(v); return *this; }
wxArchive& wxArchive::operator<<(const wxArrayString& v) { WriteArrayString(v); return *this; }
// A null pointer is written as an empty string, and other text is converted with BytesToWx before
// writing.
wxArchive& wxArchive::operator<<(const char* v) {
  WriteString(v ? BytesToWx(v, strlen(v)) : wxString());
  return *this;
}
wxArchive& wxArchive::operator<<(bool v) { WriteBool(v); return *this; }
wxArchive& wxArchive::operator<<(double v) { WriteDouble(v); return *this; }

// On failure the target keeps its previous value, because the typed reader assigns only on
// success.
wxArchive& wxArchive::operator>>(unsigned char& v) { ReadUint8(v); return *this; }
wxArchive& wxArchive::operator>>(unsigned short& v) { ReadUint16(v); return *this; }
wxArchive& wxArchive::operator>>(unsigned int& v) { ReadUint32(v); return *this; }
wxArchive& wxArchive::operator>>(unsigned long long& v) { ReadUint64(v); return *this; }
wxArchive& wxArchive::operator>>(int& v) { ReadInt(v); return *this; }
wxArchive& wxArchive::operator>>(wxString& v) { ReadString(v); return *this; }
wxArchive& wxArchive::operator>>(wxArrayString& v) { ReadArrayString(v); return *this; }
wxArchive& wxArchive::operator>>(bool& v) { ReadBool(v); return *this; }
wxArchive& wxArchive::operator>>(double& v) { ReadDouble(v); return *this; }

bool SetAsideIfDamaged(const wxArchive& ar, const wxString& path, const wxString& tag) {
  // A return of true means the first recorded error's text was handed to SetAsideDamagedFile with
  // the path and tag. False means the archive recorded no error.
  if (ar.GetErrorCode() == 0) return false;
  SetAsideDamagedFile(tag, path, ar.GetErrorText());
  return true;
}
