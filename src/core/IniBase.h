// One Windows-style INI file, read when the object is built and written back
// (owner-only) when it is destroyed. Values are stored without escape characters
// and read as they stand: "$NAME" is text, not an environment variable.
#pragma once

#include <wx/fileconf.h>
#include <wx/filename.h>

class CIniBase : public wxFileConfig {
 public:
  explicit CIniBase(const wxFileName& file);
  virtual ~CIniBase();

  // Writes the file back, leaving it owner-only whatever rights it had.
  bool Flush(bool currentOnly = false) override;

  // Keyed read into a buffer (cut to size - 1); a null key lists the section's names.
  int tlGetPrivateProfileString(const char* section, const char* key, const char* def,
                                char* buffer, unsigned size, const wxFileName& file);
  int tlGetPrivateProfileString(const char* section, const char* key, const char* def,
                                char* buffer, unsigned size);
  // Keyed read through a 4096-byte buffer.
  int tlGetPrivateProfileString(const wxString& section, const wxString& key, const wxString& def,
                                wxString& out, const wxFileName& file);
  int tlGetPrivateProfileString(const wxString& section, const wxString& key, const wxString& def,
                                wxString& out);
  int tlGetPrivateProfileInt(const char* section, const char* key, int def, const wxFileName& file);
  int tlGetPrivateProfileInt(const char* section, const char* key, int def);
  // A null value deletes the entry (and the section when it becomes empty).
  bool tlWritePrivateProfileString(const char* section, const char* key, const char* value,
                                   const wxFileName& file);
  bool tlWritePrivateProfileString(const char* section, const char* key, const char* value);

  // Byte-exact text forms of the reads and writes above (see "Bytes stay bytes").
  wxString GetString(const wxString& section, const wxString& key, const wxString& def,
                     unsigned size = 4096);
  bool SetString(const wxString& section, const wxString& key, const wxString& value);
  // The entry names of a section, in file order.
  wxArrayString ListSection(const wxString& section);

  const wxFileName& GetFile() const { return m_File; }

 protected:
  wxFileName m_File;
};
