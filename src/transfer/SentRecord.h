// The outgoing files (the outbox's mails, the file-transfer files) that the
// provider acknowledged, recorded in the restart folder before they are
// deleted: one whose delete fails stays in the record, and a later send
// phase deletes it and never sends it again. A file is named by its path and
// told from a later file put under the same name by its length, its
// modification time and a digest of its bytes (an inode number is not
// stable on every file system). An entry goes once its file is gone or holds
// something else.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CSentRecord {
 public:
  struct Identity {
    int64_t size = -1;
    int64_t mtimeNs = 0;  // the modification time in nanoseconds since 1970
    std::string digest;   // SHA-256 of the bytes, in hexadecimal
    bool operator==(const Identity& o) const {
      return size == o.size && mtimeNs == o.mtimeNs && digest == o.digest;
    }
  };

  // The record of the restart folder `folder`.
  explicit CSentRecord(const wxString& folder);
  const wxString& Path() const { return m_path; }

  // What the regular file at `path` is now: 0, or the system's error (ENOENT:
  // nothing there; ELOOP, EINVAL: a link, a FIFO or a folder stands there;
  // EAGAIN: it changed while it was read).
  static int IdentityOf(const wxString& path, Identity& id);

  // Reads the record (none: empty). False, `why` telling why (the record
  // then empty), when it cannot be read now.
  bool Read(wxString* why = nullptr);
  // Read for the one that writes it back: what stands at its name and is no
  // record of this user's (a link, a FIFO, a folder, another user's file,
  // one larger than its reader takes) is named in the log and set aside as
  // damaged, and the record begins empty. False, `why` telling why, when
  // this user's own record cannot be read now: it must not be written over.
  bool Load(wxString* why);
  // Replaces the file with the entries, on disk when it returns (no entry:
  // the file goes). False, `why` telling why.
  bool Save(wxString* why);

  bool Names(const wxString& path) const;
  // Whether `path` holds what was recorded as sent under its name.
  bool SentAlready(const wxString& path) const;
  // A test for the folder walks that count what waits to be sent.
  std::function<bool(const wxString&)> SentTest() const;
  void Add(const wxString& path, const Identity& id);
  void Drop(const wxString& path);
  // The same for a path as Entries() holds it.
  void Drop(const std::string& pathBytes) { m_entries.erase(pathBytes); }
  // The entries by path, the file system's bytes for it.
  const std::map<std::string, Identity>& Entries() const { return m_entries; }

 private:
  wxString m_path;
  std::map<std::string, Identity> m_entries;
};
