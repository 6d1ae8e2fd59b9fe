// One Windows-style INI file, read when the object is built and written back
// (owner-only) when it is destroyed. Values are stored without escape characters
// and read as they stand: "$NAME" is text, not an environment variable.
//
// Several objects may view one file at once, on several threads: each writes
// back only what it changed, onto the file as it is at that moment, so one
// writer never undoes another's change.
#pragma once

#include "core/FileIO.h"

#include <wx/fileconf.h>
#include <wx/filename.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What an INI file or the settings file may hold: far beyond any real one
// (they hold a few kilobytes), small enough that the toolkit's parser, whose
// cost grows faster than the file, reads it at once.
constexpr int64_t kIniFileLimit = 256 << 10;

// True when the text holds a line break or another control character. No such
// value is written to an INI file: read back, it would start keys and sections
// of its own.
bool HoldsControlCharacter(const wxString& text);

// Writes a whole configuration over `path` (see ReplaceFileDurably), unless the
// file already holds exactly that. `onDisk` is the file's content, read under
// FileUpdateLock(path), which the caller holds. A failure is logged under `tag`.
// The text a configuration is written as (UTF-8); false when it cannot be made.
bool ConfigText(wxFileConfig& config, std::string& bytes);
bool StoreConfigFile(wxFileConfig& config, const wxString& path, const std::string& onDisk, bool exists,
                     const wxString& tag);
// Reads a file that is about to be replaced: true with `exists` false when
// there is none; false (logged under `tag`) when it is there but cannot be
// read, and must not be replaced.
bool ReadFileToUpdate(const wxString& path, std::string& bytes, bool& exists, const wxString& tag);
// The bytes of an INI file or the settings file, read as the data folder's
// readers read (see ReadDataFile): no file, or one refused, gives none; a
// refused one is named in the application log under `tag`, and `err` (when
// given) gets why (0 when it was read or there is none).
std::string ReadConfigFile(const wxString& path, const wxString& tag, FileLinks links = FileLinks::Refuse,
                           int* err = nullptr);

// One entry of an INI text, as the text has it.
struct IniEntry {
  wxString section;  // between "[" and "]": "/" and ".." in it are text, a backslash quotes the next character
  wxString name;     // before the first "=", without the blanks around it; quoted so too
  wxString value;    // after the "=" and the blanks that follow it
  size_t line;       // counted from 1
};

// Reads INI text line by line, never through the toolkit's parser (which
// asserts on an empty name or a section holding "/", and reads "/" and ".."
// in names as paths): each section and entry name is taken as it stands, and
// an entry before any section has the section "". With `escaped` a value is
// read as the settings store writes it (a value in double quotes; "\n", "\r",
// "\t", "\\" and "\"" inside it), else as it stands. Text that is no UTF-8
// is read one byte to one character. The numbers of lines that are no
// section, entry, comment or blank go into `unreadable`.
std::vector<IniEntry> ReadIniText(const std::string& bytes, bool escaped, std::vector<size_t>& unreadable);
// The text our reader reads in `bytes` (a UTF-8 byte-order mark dropped; no
// UTF-8, one byte to one character), and the reading of such text.
wxString IniText(const std::string& bytes);
std::vector<IniEntry> ReadIniLines(const wxString& text, bool escaped, std::vector<size_t>& unreadable);

// Whether `bytes`, about to take the place of an INI file of the data folder
// (a file from elsewhere: an update, a seed file), read whole as that file's
// readers read them: within their bound, not empty, every line a section, an
// entry, a comment or a blank, at least one section, and the toolkit's
// configuration holding what our reader reads. `entries` gets what they hold
// (values as they stand); `why` says otherwise, in words.
bool IniReadsWhole(const std::string& bytes, std::vector<IniEntry>& entries, wxString& why);
// The same for the data folder's INI file named `name`: "Net.Ini" must also
// name the hosts that the sessions connect to and, when `host` is given (the
// name the settings give the mail server, which the file in use maps: see
// IniMapsHost), map that name to an address.
bool IniInstallable(const wxString& name, const std::string& bytes, wxString& why,
                    const wxString& host = wxEmptyString);
// Whether the "Net.Ini" text `bytes` lists `host` among its [HOSTS] (the
// section and the name read as the toolkit reads them, without regard to case).
bool IniMapsHost(const std::string& bytes, const wxString& host);

// Given a file name, the toolkit's file configuration opens and reads the file
// itself: through a link, waiting on a FIFO, with no bound. It is given
// instead a copy in memory of bytes that our reader took, under a name that
// only it uses, and parses them exactly as it would parse the file. The name
// is free again once the configuration is built: its own writing and deleting
// of a file are never used.
//
// The toolkit does not read the bytes themselves (it would honour any
// byte-order mark, take text that is no UTF-8 for nothing at all, end a line
// at a NUL): it is handed our reader's text, as UTF-8 that it reads as such.
// A text that the toolkit would still hold otherwise than our reader reads it
// is refused (see CConfigCopy).
class CConfigSlot {
 protected:
  explicit CConfigSlot(const std::string& bytes);  // takes the name; see Free
  ~CConfigSlot();
  const wxString& SlotName() const { return m_name; }
  void Free();
  // False when the bytes could not be handed over (no memory, no /proc): the
  // configuration then lacks them, and a writer must not store it in their place.
  bool m_whole = true;
  int m_err = 0;  // why, when not whole
  wxString m_mark;     // a byte-order mark as the text below reads it (declared first: made with it)
  wxString m_text;     // our reader's text of the bytes
  wxString m_refused;  // why the text is refused, in words; empty when it is not

 private:
  wxString m_name;
  bool m_held = false;
};

class CConfigCopy : private CConfigSlot, public wxFileConfig {
 public:
  // A configuration of `bytes` with the toolkit's `style`.
  CConfigCopy(const std::string& bytes, long style);
  // Whether it holds all the bytes it was given (see CConfigSlot).
  bool IsWhole() const { return m_whole; }
  // Why the bytes were refused: the toolkit would hold other entries than our
  // reader reads in them (or text it cannot hold at all). A refused
  // configuration holds nothing (see SetAsideIfRefused). Empty when they
  // were not refused.
  const wxString& Refused() const { return m_refused; }
  // The file `path` these bytes came from, when refused, is set aside (see
  // SetAsideDamagedFile) under `tag`, so that nothing written in its place
  // replaces it, and the configuration then holds what the toolkit can hold
  // of it as our reader reads it. True when it was set aside (no file is at
  // `path` now); when it cannot be, the configuration is no longer whole and
  // is never written. With `links` Follow (a file of the application folder)
  // the file is never touched: a refused one is named in the log and the
  // configuration is no longer whole.
  bool SetAsideIfRefused(const wxString& path, const wxString& tag, FileLinks links = FileLinks::Refuse);
  // The name the refused file was set aside as (empty when it was not).
  const wxString& SetAsideAs() const { return m_aside; }
  // Why the bytes could not be handed over, when not whole (an errno).
  int Error() const { return m_err; }

  // It has no file of its own: its owner writes its text (see ConfigText).
  bool Flush(bool currentOnly = false) override;
  // Every entry and comment goes; no file is touched.
  bool DeleteAll() override;

 private:
  std::vector<std::pair<wxString, wxString>> m_kept;  // of a refused file, by path (see SetAsideIfRefused)
  wxString m_aside;
};

class CIniBase : public CConfigCopy {
 public:
  explicit CIniBase(const wxFileName& file);
  // With `links` Follow: a seed file of the application folder, which an
  // install may lay out as a link (never a file of the data folder).
  CIniBase(const wxFileName& file, FileLinks links);
  virtual ~CIniBase();

  // Writes this object's changes back into the file as it is now: under the
  // file's lock, whole, durably and owner-only.
  bool Flush(bool currentOnly = false) override;
  bool DeleteEntry(const wxString& key, bool groupIfEmptyAlso = true) override;
  bool DeleteGroup(const wxString& key) override;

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
  // Whether the file was there but could not be read when this object was
  // made: what it holds is not known (not even whether it is empty).
  bool Unread() const { return m_nReadError != 0; }
  // Why (an errno), when it could not be read; 0 when it was read or is missing.
  int ReadError() const { return m_nReadError; }
  // The file's bytes as this object read them (none when it could not).
  const std::string& Text() const { return m_Text; }

 protected:
  // A view of `file` built from a reading of it taken already: `text`, what
  // it gave, and `err`, why it could not be read (0: read, or no file). That
  // reading was settled when it was taken (a damaged file set aside), so
  // nothing is read or set aside here. With a null `text` the file is read
  // now, as by the public constructor.
  CIniBase(const wxFileName& file, const std::string* text, int err);

  // Refuses (and logs) a key or value that holds a control character.
  bool DoWriteString(const wxString& key, const wxString& value) override;

  wxFileName m_File;

 private:
  // One change made through this object, by its absolute entry or group path.
  struct Change {
    enum Kind { SET, DELETE_ENTRY, DELETE_ENTRY_ONLY, DELETE_GROUP } kind;
    wxString path, value;
  };
  struct Loaded {
    std::string text;
    int err;
    bool settled = false;  // set aside already when refused (see the constructor above)
  };
  static Loaded ReadIni(const wxFileName& file, FileLinks links);
  CIniBase(const wxFileName& file, Loaded read, FileLinks links);
  wxString AbsolutePath(const wxString& key) const;
  std::vector<Change> m_Changes;
  std::string m_Text;  // the file as it was read
  int m_nReadError;
};
