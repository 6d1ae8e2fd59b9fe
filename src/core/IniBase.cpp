#include "core/IniBase.h"

#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/AppLog.h"

#include <wx/mstream.h>
#include <wx/tokenzr.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Whether two section or entry names are one to the toolkit's configuration,
// which looks them up without regard to case.
bool SameIniName(const wxString& a, const wxString& b) { return a.CmpNoCase(b) == 0; }
}  // namespace

bool HoldsControlCharacter(const wxString& text) {
  for (wxUniChar c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool ConfigText(wxFileConfig& config, std::string& bytes) {
  wxMemoryOutputStream out;
  bytes.clear();
  if (!config.Save(out, wxConvUTF8)) return false;
  bytes.resize(out.GetLength());
  if (!bytes.empty()) out.CopyTo(&bytes[0], bytes.size());
  return true;
}

bool StoreConfigFile(wxFileConfig& config, const wxString& path, const std::string& onDisk, bool exists,
                     const wxString& tag) {
  std::string bytes;
  if (!ConfigText(config, bytes)) {
    AppLogLine(tag, 0, wxString::Format("ERROR: %s not written: its text could not be made.", path));
    return false;
  }
  // A file that is no UTF-8 was read one byte to one character: it is written
  // back the same way, so that every byte it held stays as it was.
  if (exists && !IsValidUtf8(onDisk.data(), onDisk.size())) {
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    bool fits = true;
    for (wxUniChar c : text) fits = fits && c.GetValue() <= 0xFF;
    if (fits) bytes = WxToBytes(text);
  }
  if (exists ? bytes == onDisk : bytes.empty()) {
    KeepOwnerOnly(path);
    return true;
  }
  // Written, a file larger than its reader takes would be refused at the next
  // start, and every setting in it with it.
  if ((int64_t)bytes.size() > kIniFileLimit) {
    AppLogLine(tag, 0, wxString::Format("ERROR: Could not save %s: it would be %llu bytes, more than the %lld "
                                        "bytes it may hold; it keeps what it held.",
                                        path, (unsigned long long)bytes.size(), (long long)kIniFileLimit));
    return false;
  }
  wxString why;
  if (!ReplaceFileDurably(path, bytes, &why)) {
    AppLogLine(tag, 0, wxString::Format("ERROR: Could not save %s: %s.", path, why));
    return false;
  }
  return true;
}

bool ReadFileToUpdate(const wxString& path, std::string& bytes, bool& exists, const wxString& tag) {
  exists = ReadDataFile(path, bytes, tag, kIniFileLimit);
  if (exists || errno == ENOENT) return true;
  // Written from what could be read, it would lose the rest.
  AppLogLine(tag, 0, wxString::Format("ERROR: Could not save %s: %s; it keeps what it held.", path,
                                      RefusedFileText(path, errno, kIniFileLimit)));
  return false;
}

std::string ReadConfigFile(const wxString& path, const wxString& tag, FileLinks links, int* err) {
  std::string bytes;
  const bool read = ReadDataFile(path, bytes, tag, kIniFileLimit, links);
  if (err) *err = read || errno == ENOENT ? 0 : errno;
  if (!read) bytes.clear();
  return bytes;
}

namespace {
// A value as the settings store's writer escapes it (the toolkit's own
// rules): the quotes of a quoted value are dropped, a backslash takes the
// character after it ("n", "r" and "t" for line feed, return and tab; an
// unknown one is dropped with it).
wxString UnescapedValue(const wxString& text) {
  wxString out;
  size_t i = 0;
  const bool quoted = !text.empty() && text[0] == '"';
  if (quoted) ++i;
  for (; i < text.length(); ++i) {
    wxUniChar c = text[i];
    if (c == '\\') {
      if (++i == text.length()) break;
      switch ((int)text[i].GetValue()) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        default: break;
      }
    } else if (c != '"' || !quoted) {
      out += c;
    }
    // A quote inside a quoted value is dropped, as the toolkit drops it.
  }
  return out;
}

bool IsBlank(wxUniChar c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// A section or entry name as the toolkit writes it: a backslash before each
// character it quotes (a blank, for one); the character is the name's.
wxString UnescapedName(const wxString& text) {
  if (!text.Contains("\\")) return text;
  wxString out;
  for (size_t i = 0; i < text.length(); ++i) {
    if (text[i] == '\\' && ++i == text.length()) break;
    out += text[i];
  }
  return out;
}
}  // namespace

namespace {
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// The text of `bytes` as our reader reads it, and how a byte-order mark reads
// in it (U+FEFF in UTF-8 text, three characters in text read byte by byte).
wxString IniTextOf(const std::string& bytes, wxString* mark) {
  // A byte-order mark says UTF-8 and is no text; any other bytes, a mark
  // for another encoding included, are text.
  const size_t skip = bytes.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  const char* p = bytes.data() + skip;
  const size_t n = bytes.size() - skip;
  const bool utf8 = IsValidUtf8(p, n);
  if (mark) *mark = utf8 ? wxString::FromUTF8(kByteOrderMark) : BytesToWx(kByteOrderMark, 3);
  return utf8 ? wxString::FromUTF8(p, n) : BytesToWx(p, n);
}
}  // namespace

wxString IniText(const std::string& bytes) { return IniTextOf(bytes, nullptr); }

std::vector<IniEntry> ReadIniText(const std::string& bytes, bool escaped, std::vector<size_t>& unreadable) {
  return ReadIniLines(IniText(bytes), escaped, unreadable);
}

std::vector<IniEntry> ReadIniLines(const wxString& text, bool escaped, std::vector<size_t>& unreadable) {
  std::vector<IniEntry> entries;
  wxString section;
  size_t number = 0;
  for (size_t at = 0; at < text.length();) {
    size_t end = at;
    while (end < text.length() && text[end] != '\n' && text[end] != '\r') ++end;
    wxString line = text.Mid(at, end - at);
    at = end;
    // A line ends at LF, CR or CR LF.
    if (at < text.length() && text[at] == '\r') ++at;
    if (at < text.length() && text[at] == '\n') ++at;
    ++number;
    size_t p = 0;
    while (p < line.length() && IsBlank(line[p])) ++p;
    if (p == line.length() || line[p] == ';' || line[p] == '#') continue;
    if (line[p] == '[') {
      int close = line.find(']', p);
      bool ok = close != (int)wxString::npos;
      if (ok) {
        size_t q = close + 1;
        while (q < line.length() && IsBlank(line[q])) ++q;
        ok = q == line.length() || line[q] == ';' || line[q] == '#';
      }
      if (!ok) {
        unreadable.push_back(number);
        continue;
      }
      section = UnescapedName(line.Mid(p + 1, close - p - 1));
      continue;
    }
    int eq = line.find('=', p);
    if (eq == (int)wxString::npos) {
      unreadable.push_back(number);
      continue;
    }
    wxString name = line.Mid(p, eq - p);
    while (!name.empty() && IsBlank(name.Last())) name.RemoveLast();
    size_t v = eq + 1;
    while (v < line.length() && IsBlank(line[v])) ++v;
    wxString value = line.Mid(v);
    entries.push_back({section, UnescapedName(name), escaped ? UnescapedValue(value) : value, number});
  }
  return entries;
}

namespace {
// One descriptor of the process is the name the toolkit reads: while a
// configuration is built it is the copy in memory, at all other times the
// root folder, which the toolkit takes for no file at all. So a name it keeps
// never comes to stand for another file, and its DeleteAll, which removes a
// file that is there, finds none. Taken by one configuration at a time (the
// same thread may take it again while it holds it: a message logged while
// one is parsed).
std::recursive_mutex& SlotLock() {
  static auto* lock = new std::recursive_mutex;  // used by threads until the process ends
  return *lock;
}

// Why the slot could not be made (an errno), kept from that moment: any
// later call may have changed errno.
int g_slotError = 0;

int IdleFolder() {
  static const int fd = [] {
    const int made = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (made < 0) g_slotError = errno;
    return made;
  }();
  return fd;
}

int SlotDescriptor() {
  static const int fd = [] {
    const int made = IdleFolder() < 0 ? -1 : fcntl(IdleFolder(), F_DUPFD_CLOEXEC, 0);
    if (made < 0 && IdleFolder() >= 0) g_slotError = errno;
    return made;
  }();
  return fd;
}

int SlotError() { return g_slotError ? g_slotError : EMFILE; }
}  // namespace

namespace {
// Why the toolkit would read the name of an entry as our reader reads it
// otherwise, in words; empty when it would not. "!" before an entry's name
// is its mark for an entry that cannot be changed (read without the "!": "k"
// and "!k" are one entry to it); a "/" in a section or entry name is a path;
// a byte-order mark that begins a name is dropped once a save brings the
// line to the head of the file.
wxString NameTheToolkitMarks(const IniEntry& e, const wxString& mark) {
  if (e.name.StartsWith("!")) return "names an entry beginning with \"!\", the settings parser's mark of its own";
  if (e.name.Contains("/") || e.section.Contains("/"))
    return "holds \"/\" in a section or entry name, which the settings parser reads as a path";
  if (e.name.StartsWith(mark)) return "names an entry beginning with a byte-order mark";
  return wxEmptyString;
}

// The first line of `text` (our reader's) that the toolkit would read as a
// mark of its own (see NameTheToolkitMarks), in words; empty when none. A
// line that begins with a byte-order mark (after the one that may open the
// file) is refused whatever it holds: at the head of the file, where a save
// may bring it, the mark is dropped and the line read otherwise.
wxString ToolkitMarkIn(const wxString& text, const wxString& mark) {
  unsigned number = 1;
  for (size_t at = 0; at < text.length(); ++number) {
    if (text.compare(at, mark.length(), mark) == 0)
      return wxString::Format("line %u begins with a byte-order mark", number);
    while (at < text.length() && text[at] != '\n' && text[at] != '\r') ++at;
    if (at < text.length() && text[at] == '\r') ++at;
    if (at < text.length() && text[at] == '\n') ++at;
  }
  std::vector<size_t> unreadable;
  for (const IniEntry& e : ReadIniLines(text, false, unreadable)) {
    const wxString why = NameTheToolkitMarks(e, mark);
    if (!why.empty()) return wxString::Format("line %u %s", (unsigned)e.line, why);
  }
  return wxEmptyString;
}
}  // namespace

CConfigSlot::CConfigSlot(const std::string& file) : m_text(IniTextOf(file, &m_mark)) {
  SlotLock().lock();
  m_held = true;
  const int slot = SlotDescriptor();
  m_name = wxString::Format("/proc/self/fd/%d", slot);
  // The toolkit's parser ends a line at a NUL: it would hold the rest of the
  // line as lost.
  if (m_text.find(wxUniChar(0)) != wxString::npos)
    m_refused = "it holds a NUL character";
  else
    m_refused = ToolkitMarkIn(m_text, m_mark);
  if (!m_refused.empty() || m_text.empty()) return;  // no bytes: the toolkit finds no file
  const std::string bytes = Utf8(m_text);
  if (slot < 0) {
    m_whole = false;
    m_err = SlotError();
    return;
  }
  int copy = memfd_create("tallora-config", MFD_CLOEXEC);
  // The name must open as the copy (the system's /proc in place).
  m_whole = copy >= 0 && WriteAll(copy, bytes.data(), bytes.size()) && ::dup3(copy, slot, O_CLOEXEC) == slot &&
            ::access(m_name.fn_str(), R_OK) == 0;
  m_err = errno;
  if (copy >= 0) ::close(copy);
  if (!m_whole) ::dup3(IdleFolder(), slot, O_CLOEXEC);
}

CConfigSlot::~CConfigSlot() { Free(); }

void CConfigSlot::Free() {
  if (!m_held) return;
  m_held = false;
  if (SlotDescriptor() >= 0) ::dup3(IdleFolder(), SlotDescriptor(), O_CLOEXEC);
  SlotLock().unlock();
}

namespace {
// An entry's absolute path in the toolkit's terms.
wxString EntryKey(const wxString& section, const wxString& name) {
  return (section.empty() ? wxString() : "/" + section) + "/" + name;
}

// Whether `config` holds exactly the entries our reader reads in `text`, by
// the same paths and with the same values (of a name given twice, the last,
// as for the toolkit).
bool HoldsEntriesOf(wxFileConfig& config, const wxString& text, bool escaped) {
  std::vector<size_t> unreadable;
  std::map<wxString, wxString> ours;
  for (const IniEntry& e : ReadIniLines(text, escaped, unreadable)) ours[EntryKey(e.section, e.name)] = e.value;
  const wxString old = config.GetPath();
  const bool expand = config.IsExpandingEnvVars();
  config.SetExpandEnvVars(false);
  // Every group, breadth first: no recursion however deep the paths.
  std::vector<wxString> groups(1, wxString());
  size_t count = 0;
  bool same = true;
  for (size_t i = 0; i < groups.size() && same; ++i) {
    config.SetPath(groups[i].empty() ? wxString("/") : groups[i]);
    wxString name, value;
    long index;
    for (bool more = config.GetFirstEntry(name, index); more && same; more = config.GetNextEntry(name, index)) {
      const wxString path = groups[i] + "/" + name;
      auto it = ours.find(path);
      same = it != ours.end() && config.Read(path, &value) && value == it->second;
      ++count;
    }
    for (bool more = config.GetFirstGroup(name, index); more; more = config.GetNextGroup(name, index))
      groups.push_back(groups[i] + "/" + name);
  }
  config.SetPath(old.empty() ? wxString("/") : old);
  config.SetExpandEnvVars(expand);
  return same && count == ours.size();
}
}  // namespace

CConfigCopy::CConfigCopy(const std::string& bytes, long style)
    : CConfigSlot(bytes),
      // The name is absolute: taken as it is, never made relative to the home
      // folder (the toolkit's look-up of that is not safe on two threads).
      wxFileConfig(wxEmptyString, wxEmptyString, SlotName(), wxEmptyString,
                   style | wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH, wxConvUTF8) {
  Free();
  DisableAutoSave();
  if (m_refused.empty() && m_whole &&
      !HoldsEntriesOf(*this, m_text, !(style & wxCONFIG_USE_NO_ESCAPE_CHARACTERS)))
    m_refused = "the settings parser would read other entries in it than the file holds";
  if (!m_refused.empty()) {
    CConfigCopy::DeleteAll();
    // What the toolkit could hold as our reader reads it: plain section and
    // entry names (none it reads as a mark of its own), no control character.
    std::vector<size_t> unreadable;
    std::map<wxString, wxString> kept;
    // An escaped value may hold line breaks (the writer escapes them), never a NUL.
    const bool escaped = !(style & wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
    for (const IniEntry& e : ReadIniLines(m_text, escaped, unreadable))
      if (!e.name.empty() && NameTheToolkitMarks(e, m_mark).empty() && !HoldsControlCharacter(e.section) &&
          !HoldsControlCharacter(e.name) &&
          (escaped ? e.value.find(wxUniChar(0)) == wxString::npos : !HoldsControlCharacter(e.value)))
        kept[EntryKey(e.section, e.name)] = e.value;
    m_kept.assign(kept.begin(), kept.end());
  }
  m_text.clear();
  m_text.Shrink();
  // Said once the slot is free, and never again from inside that report: the
  // log's own path is read from "Tallora.Ini", which meets the same failure.
  static thread_local bool reporting = false;
  if (!m_whole && !reporting) {
    reporting = true;
    AppLogLine("IniBase", 0,
               wxString::Format("ERROR: settings text could not be handed to the parser (%s): it is not written "
                                "back either.",
                                strerror(m_err)));
    reporting = false;
  }
}

bool CConfigCopy::Flush(bool) { return false; }

bool CConfigCopy::SetAsideIfRefused(const wxString& path, const wxString& tag, FileLinks links) {
  if (m_refused.empty()) return false;
  if (links == FileLinks::Follow) {
    AppLogLine(tag, 0, wxString::Format("ERROR: %s is not read: %s.", path, m_refused));
    m_whole = false;
    return false;
  }
  m_aside = SetAsideDamagedFile(tag, path, m_refused);
  if (m_aside.empty()) {
    m_whole = false;  // it is still there: never written over
    return false;
  }
  // What the toolkit can hold as our reader reads it is kept (and, through
  // the owner's writer, written to the file that takes the old one's place).
  const bool expand = IsExpandingEnvVars();
  SetExpandEnvVars(false);
  for (const auto& entry : m_kept) Write(entry.first, entry.second);
  m_kept.clear();
  SetExpandEnvVars(expand);
  return true;
}

bool CConfigCopy::DeleteAll() {
  // While the name stands for no file, the toolkit's own finds none to remove.
  std::lock_guard<std::recursive_mutex> lock(SlotLock());
  return wxFileConfig::DeleteAll();
}

namespace {
// Values are read as they stand: no escape characters.
const long kIniStyle = wxCONFIG_USE_NO_ESCAPE_CHARACTERS;
}  // namespace

bool IniReadsWhole(const std::string& bytes, std::vector<IniEntry>& entries, wxString& why) {
  entries.clear();
  if (bytes.size() > (uint64_t)kIniFileLimit) {
    why = wxString::Format("it is larger than %lld bytes, more than its readers take", (long long)kIniFileLimit);
    return false;
  }
  CConfigCopy config(bytes, kIniStyle);
  if (!config.IsWhole()) {
    why = wxString::Format("it could not be handed to the settings parser (%s)", strerror(config.Error()));
    return false;
  }
  if (!config.Refused().empty()) {
    why = config.Refused();
    return false;
  }
  std::vector<size_t> unreadable;
  const wxString text = IniText(bytes);
  entries = ReadIniLines(text, false, unreadable);
  if (!unreadable.empty()) {
    why = wxString::Format("line %u is neither a section nor a setting", (unsigned)unreadable.front());
    return false;
  }
  bool section = false, blank = true;
  for (const wxString& line : wxSplit(text, '\n', 0)) {
    const wxString l = line.Strip(wxString::both);
    section = section || l.StartsWith("[");
    blank = blank && l.empty();
  }
  if (blank) {
    why = "it is empty";
    return false;
  }
  if (!section) {
    why = "it has no section";
    return false;
  }
  return true;
}

namespace {
// An entry of the host list: [HOSTS] as the toolkit finds it ("[Hosts]" too).
bool IsHostEntry(const IniEntry& e) { return SameIniName(e.section, "HOSTS") && !e.name.empty(); }

// The [HOSTS] entry that maps `host` as the toolkit looks it up (the last
// wins); null when none does.
const IniEntry* HostEntry(const std::vector<IniEntry>& entries, const wxString& host) {
  const IniEntry* found = nullptr;
  if (host.empty()) return found;
  for (const IniEntry& e : entries)
    if (IsHostEntry(e) && SameIniName(e.name, host)) found = &e;
  return found;
}
}  // namespace

bool IniInstallable(const wxString& name, const std::string& bytes, wxString& why, const wxString& host) {
  std::vector<IniEntry> entries;
  if (!IniReadsWhole(bytes, entries, why)) return false;
  if (name.CmpNoCase("Net.Ini") != 0) return true;
  bool hosts = false;
  for (const IniEntry& e : entries) hosts = hosts || IsHostEntry(e);
  const IniEntry* mapping = HostEntry(entries, host);
  const bool mapped = host.empty() || (mapping && !mapping->value.empty());
  if (!hosts) {
    why = "it names no hosts";
    return false;
  }
  if (!mapped) {
    why = wxString::Format("it no longer maps \"%s\", the name the settings give the mail server, to an address",
                           host);
    return false;
  }
  // A modem's connection type hangs up by its chat: without one, every
  // session of that type would "hang up" by sending nothing. Its sections as
  // the toolkit finds them (without regard to case, the last entry winning),
  // its chat split as the dialler splits it.
  std::map<wxString, wxString> proto, dischat;
  for (const IniEntry& e : entries) {
    if (SameIniName(e.name, "ipproto")) proto[e.section.Lower()] = e.value;
    if (SameIniName(e.name, "ipdischat")) dischat[e.section.Lower()] = e.value;
  }
  for (const auto& p : proto) {
    if (p.second != "at" || !wxStringTokenize(dischat[p.first], " ", wxTOKEN_STRTOK).empty()) continue;
    for (const IniEntry& e : entries)
      if (e.section.Lower() == p.first) {
        why = wxString::Format("its modem connection type [%s] has no hang-up chat (ipdischat)", e.section);
        break;
      }
    return false;
  }
  return true;
}

bool IniMapsHost(const std::string& bytes, const wxString& host) {
  std::vector<size_t> unreadable;
  return HostEntry(ReadIniText(bytes, false, unreadable), host) != nullptr;
}

CIniBase::CIniBase(const wxFileName& file) : CIniBase(file, FileLinks::Refuse) {}

CIniBase::CIniBase(const wxFileName& file, FileLinks links) : CIniBase(file, ReadIni(file, links), links) {}

CIniBase::CIniBase(const wxFileName& file, const std::string* text, int err)
    : CIniBase(file, text ? Loaded{*text, err, true} : ReadIni(file, FileLinks::Refuse), FileLinks::Refuse) {}

CIniBase::Loaded CIniBase::ReadIni(const wxFileName& file, FileLinks links) {
  Loaded read;
  read.text = ReadConfigFile(file.GetFullPath(), "IniBase", links, &read.err);
  return read;
}

CIniBase::CIniBase(const wxFileName& file, Loaded read, FileLinks links)
    : CConfigCopy(read.text, kIniStyle), m_File(file), m_Text(std::move(read.text)), m_nReadError(read.err) {
  // INI files hold passwords and settings: owner-only.
  SetUmask(0077);
  // A password or path holding "$NAME" or a backslash is read as written.
  SetExpandEnvVars(false);
  // What is kept of a refused file is written in its place by Flush.
  if (!read.settled)
    SetAsideIfRefused(file.GetFullPath(), "IniBase", links);
  else if (!Refused().empty() && m_nReadError == 0)
    m_nReadError = EBADMSG;  // a settled reading the toolkit still refuses tells nothing
}

CIniBase::~CIniBase() { Flush(); }

wxString CIniBase::AbsolutePath(const wxString& key) const {
  if (key.StartsWith("/")) return key;
  return GetPath() + "/" + key;
}

bool CIniBase::DoWriteString(const wxString& key, const wxString& value) {
  if (HoldsControlCharacter(key) || HoldsControlCharacter(value)) {
    // Named by section and key, never by its value: that may be a password.
    wxString path = AbsolutePath(key), shown;
    for (wxUniChar c : "[" + path.AfterFirst('/').BeforeLast('/') + "] " + path.AfterLast('/'))
      shown += c < 0x20 || c == 0x7F ? wxUniChar('?') : c;
    AppLogLine("IniBase", 0,
               wxString::Format("ERROR: %s not written to %s: it holds a line break or another control "
                                "character.",
                                shown, m_File.GetFullName()));
    return false;
  }
  // Written at a line's head, a byte-order mark (in UTF-8, or byte by byte
  // in a file that is no UTF-8) makes the file one that its readers refuse.
  const wxString name = AbsolutePath(key).AfterLast('/');
  if (name.StartsWith(wxString::FromUTF8(kByteOrderMark)) || name.StartsWith(BytesToWx(kByteOrderMark, 3))) {
    AppLogLine("IniBase", 0,
               wxString::Format("ERROR: an entry of [%s] not written to %s: its name begins with a byte-order mark.",
                                AbsolutePath(key).AfterFirst('/').BeforeLast('/'), m_File.GetFullName()));
    return false;
  }
  if (!wxFileConfig::DoWriteString(key, value)) return false;
  m_Changes.push_back({Change::SET, AbsolutePath(key), value});
  return true;
}

bool CIniBase::DeleteEntry(const wxString& key, bool groupIfEmptyAlso) {
  m_Changes.push_back({groupIfEmptyAlso ? Change::DELETE_ENTRY : Change::DELETE_ENTRY_ONLY, AbsolutePath(key), ""});
  return wxFileConfig::DeleteEntry(key, groupIfEmptyAlso);
}

bool CIniBase::DeleteGroup(const wxString& key) {
  m_Changes.push_back({Change::DELETE_GROUP, AbsolutePath(key), ""});
  return wxFileConfig::DeleteGroup(key);
}

bool CIniBase::Flush(bool) {
  if (m_Changes.empty()) return true;
  wxString path = m_File.GetFullPath();
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(path));
  // This object's changes go onto the file as it is now, read under the lock.
  std::string onDisk;
  bool exists;
  if (!ReadFileToUpdate(path, onDisk, exists, "IniBase")) return false;
  CConfigCopy now(onDisk, kIniStyle);
  // Changed since it was read into a file that the toolkit would read
  // otherwise: it is set aside, and what can be kept of it goes with the changes.
  if (now.SetAsideIfRefused(path, "IniBase")) {
    onDisk.clear();
    exists = false;
  }
  if (!now.IsWhole()) return false;  // written back, it would lose what it could not read
  now.SetExpandEnvVars(false);
  for (const Change& c : m_Changes) {
    switch (c.kind) {
      case Change::SET: now.Write(c.path, c.value); break;
      case Change::DELETE_ENTRY: now.DeleteEntry(c.path, true); break;
      case Change::DELETE_ENTRY_ONLY: now.DeleteEntry(c.path, false); break;
      case Change::DELETE_GROUP: now.DeleteGroup(c.path); break;
    }
  }
  // A save that failed keeps them all for the next one.
  if (!StoreConfigFile(now, path, onDisk, exists, "IniBase")) return false;
  m_Changes.clear();
  return true;
}

static wxString EntryPath(const wxString& section, const wxString& key) {
  return wxString::Format("%s/%s", section, key);
}

wxString CIniBase::GetString(const wxString& section, const wxString& key, const wxString& def,
                             unsigned size) {
  wxString v = Read(EntryPath(section, key), def);
  if (size > 0 && v.length() >= size) v.Truncate(size - 1);
  return v;
}

bool CIniBase::SetString(const wxString& section, const wxString& key, const wxString& value) {
  return Write(EntryPath(section, key), value);
}

wxArrayString CIniBase::ListSection(const wxString& section) {
  wxArrayString names;
  wxString old = GetPath();
  SetPath("/" + section);
  wxString entry;
  long idx;
  if (GetPath() == "/" + section || section.empty()) {
    for (bool more = GetFirstEntry(entry, idx); more; more = GetNextEntry(entry, idx)) names.Add(entry);
  }
  SetPath(old);
  if (names.size() < 2) return names;

  // The toolkit enumerates by name; the callers want the order of the file,
  // as it was read.
  std::vector<wxString> ordered;
  std::vector<size_t> unreadable;
  for (const IniEntry& e : ReadIniText(m_Text, false, unreadable))
    if (SameIniName(e.section, section) && names.Index(e.name) != wxNOT_FOUND &&
        std::find(ordered.begin(), ordered.end(), e.name) == ordered.end())
      ordered.push_back(e.name);
  wxArrayString out;
  for (const wxString& n : ordered) out.Add(n);
  for (const wxString& n : names)
    if (out.Index(n) == wxNOT_FOUND) out.Add(n);
  return out;
}

int CIniBase::tlGetPrivateProfileString(const char* section, const char* key, const char* def,
                                        char* buffer, unsigned size, const wxFileName&) {
  return tlGetPrivateProfileString(section, key, def, buffer, size);
}

int CIniBase::tlGetPrivateProfileString(const char* section, const char* key, const char* def,
                                        char* buffer, unsigned size) {
  if (!buffer || size == 0) return 0;
  if (key) {
    wxString text = GetString(section ? section : "", key, def ? def : "", 0);
    wxScopedCharBuffer v = text.utf8_str();
    size_t n = std::min<size_t>(v.length(), size - 1);
    memcpy(buffer, v.data(), n);
    buffer[n] = 0;
    return (int)n;
  }
  memset(buffer, 0, size);
  size_t used = 0;
  for (const wxString& name : ListSection(section ? section : "")) {
    wxScopedCharBuffer b = name.utf8_str();
    if (used + b.length() + 1 > size) break;
    memcpy(buffer + used, b.data(), b.length());
    used += b.length() + 1;
  }
  return (int)used;
}

int CIniBase::tlGetPrivateProfileString(const wxString& section, const wxString& key,
                                        const wxString& def, wxString& out, const wxFileName&) {
  return tlGetPrivateProfileString(section, key, def, out);
}

int CIniBase::tlGetPrivateProfileString(const wxString& section, const wxString& key,
                                        const wxString& def, wxString& out) {
  out = GetString(section, key, def, 4096);
  return (int)out.length();
}

int CIniBase::tlGetPrivateProfileInt(const char* section, const char* key, int def, const wxFileName&) {
  return tlGetPrivateProfileInt(section, key, def);
}

int CIniBase::tlGetPrivateProfileInt(const char* section, const char* key, int def) {
  long v;
  if (!Read(EntryPath(section ? section : "", key ? key : ""), &v)) return def;
  return (int)v;
}

bool CIniBase::tlWritePrivateProfileString(const char* section, const char* key, const char* value,
                                           const wxFileName&) {
  return tlWritePrivateProfileString(section, key, value);
}

bool CIniBase::tlWritePrivateProfileString(const char* section, const char* key, const char* value) {
  wxString path = EntryPath(section ? section : "", key ? key : "");
  if (value) return Write(path, TextFromBytes(value));
  return DeleteEntry(path, true);
}
