#include "core/IniBase.h"

#include "core/Bytes.h"
#include "core/FileIO.h"

#include <wx/textfile.h>
#include <cstring>
#include <vector>

CIniBase::CIniBase(const wxFileName& file)
    // An absolute path is taken as it is: otherwise the toolkit looks up the
    // home folder through a getenv wrapper with one static buffer, which
    // corrupts the heap when two threads open INI files at once.
    : wxFileConfig(wxEmptyString, wxEmptyString, file.GetFullPath(), wxEmptyString,
                   wxCONFIG_USE_NO_ESCAPE_CHARACTERS | (file.IsAbsolute() ? wxCONFIG_USE_RELATIVE_PATH : 0)),
      m_File(file) {
  // INI files hold passwords and settings: owner-only.
  SetUmask(0077);
  // A password or path holding "$NAME" or a backslash is read as written.
  SetExpandEnvVars(false);
}

// The base destructor flushes without this override: flush here first.
CIniBase::~CIniBase() { Flush(); }

bool CIniBase::Flush(bool currentOnly) {
  // The rewrite takes the old file's rights: narrow them before and after.
  wxString path = m_File.GetFullPath();
  KeepOwnerOnly(path);
  bool ok = wxFileConfig::Flush(currentOnly);
  KeepOwnerOnly(path);
  return ok;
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

  // The toolkit enumerates by name; the callers want the order of the file.
  std::vector<wxString> ordered;
  wxTextFile tf;
  if (m_File.FileExists() && tf.Open(m_File.GetFullPath())) {
    bool in = false;
    for (wxString line = tf.GetFirstLine(); !tf.Eof(); line = tf.GetNextLine()) {
      wxString t = line.Strip(wxString::both);
      if (t.StartsWith("[")) {
        in = t.AfterFirst('[').BeforeLast(']') == section;
        continue;
      }
      if (!in || t.empty() || t[0] == ';' || t[0] == '#') continue;
      wxString name = t.BeforeFirst('=').Strip(wxString::both);
      if (names.Index(name) != wxNOT_FOUND &&
          std::find(ordered.begin(), ordered.end(), name) == ordered.end())
        ordered.push_back(name);
    }
  }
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
