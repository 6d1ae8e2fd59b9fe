// The outgoing files (the outbox's mails, the file-transfer files) that the
// provider acknowledged, recorded in the restart folder before they are
// deleted: one whose delete fails stays in the record, and a later send
// phase deletes it and never sends it again. A file is named by its path and
// told from a later file put under the same name by its length, its
// modification time and a digest of its bytes (an inode number is not
// stable on every file system). An entry goes once its file is gone or holds
// something else. The record's first line names its form and its last line
// ("end <entries>") tells its end, renewed by every write: a record cut
// anywhere, at an entry's end too, is damage.
#pragma once

#include "core/FileIO.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CSentRecord {
 public:
  struct Identity {
    int64_t size = -1;
    // The modification time: seconds since 1970 (negative before) and
    // nanoseconds.
    int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    std::string digest;  // SHA-256 of the bytes, in hexadecimal
    bool operator==(const Identity& o) const {
      return size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec && digest == o.digest;
    }
    bool operator!=(const Identity& o) const { return !(*this == o); }
  };
  // Whether two identities name the same bytes, whatever their times.
  static bool SameBytes(const Identity& a, const Identity& b) {
    return a.size == b.size && !a.digest.empty() && a.digest == b.digest;
  }

  // What a file was when it was read whole: its identity, and its entry as
  // the system gave it then, which tells later without reading it again
  // whether it is still what was read.
  struct Reading {
    Identity id;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec ctime = {0, 0};
    struct timespec readAt = {0, 0};  // when the read began
  };

  // Takes a file's identity on the way, while it is read for another
  // purpose (compressed, copied into the upload batch).
  class Taker : public CReadWatch {
   public:
    Taker();
    ~Taker() override;
    void Opened(int fd) override;
    void Read(const char* p, size_t n) override;
    void Ended(int fd) override;
    // What the file was, when it was read to its end and did not change
    // while it was read; false otherwise.
    bool Take(Reading& reading) const;

   private:
    struct State;
    std::unique_ptr<State> m_state;
  };

  // The record of the restart folder `folder`.
  explicit CSentRecord(const wxString& folder);
  const wxString& Path() const { return m_path; }

  // What the regular file at `path` is now: 0, or the system's error (ENOENT:
  // nothing there; ELOOP, EINVAL: a link, a FIFO or a folder stands there;
  // EAGAIN: it changed while it was read). A file read whole before (here or
  // through a Taker whose reading was remembered) that the system still
  // shows as the same entry, unchanged since well before it was read, is not
  // read again.
  static int IdentityOf(const wxString& path, Identity& id);
  // Whether the file at `path` still holds the bytes `reading` found (read
  // again only when its entry changed, e.g. its rights or its time: then its
  // bytes decide). 0: it does, `now` (when given) telling what it is now;
  // ESTALE: it holds other bytes now; or the system's error.
  static int StillAsRead(const wxString& path, const Reading& reading, Identity* now = nullptr);
  // The same for bytes known by their identity `sent` alone: the file is read
  // unless a reading of it is kept that its entry still matches.
  static int HoldsBytesOf(const wxString& path, const Identity& sent, Identity* now = nullptr);
  // Remembers what a Taker found, so that the file is not read again while
  // it stays as it was.
  static void Remember(const wxString& path, const Reading& reading);
  // Forgets what was read of the file at `path` (deleted: nothing waits there).
  static void Forget(const wxString& path);
  // The entry of the regular file at `path` as it is now, to be read right
  // after (no digest); false when no regular file stands there.
  static bool EntryOf(const wxString& path, Reading& entry);
  // The same for the entry `st` the system gave of an open file.
  static void EntryOf(const struct stat& st, Reading& entry);
  // Whether the file at `path` still holds what it held when `entry` was
  // taken (and read): its entry is the same, and it had changed longer ago
  // than the file system's clock ticks when it was read.
  static bool Unchanged(const wxString& path, const Reading& entry);
  // Whether two entries taken of a file (EntryOf, a Taker's reading) are the
  // same: one file, not changed between the two looks.
  static bool EntriesMatch(const Reading& a, const Reading& b);
  // Whether `word` is a digest as Identity keeps it (SHA-256, 64 lowercase
  // hexadecimal digits).
  static bool IsDigest(const std::string& word);

  // Reads the record (none: empty). False, `why` telling why (the record
  // then empty), when it cannot be read now, or when what stands there is no
  // record of this user's (a link, a FIFO, a folder, another user's file,
  // one larger than its reader takes). A record that holds anything but
  // whole entries up to its end (cut short anywhere, garbage, no end, an end
  // naming more entries than it holds) is read as far as its whole entries
  // go, and Damage() says what is wrong with it. One the earlier release
  // wrote (no head, no end) is read as that release wrote it.
  bool Read(wxString* why = nullptr);
  // Read again only when the file's entry changed since the last Read (an
  // idle watch reads nothing while the record stays as it is).
  void ReadIfChanged();
  // Read for the one that writes it back: what stands at its name and is no
  // record of this user's, or a record that is damaged, is named in the log
  // and set aside; what of it could not be read is lost (Lost()), and the
  // record begins with what could. False, `why` telling why, when this
  // user's own record cannot be read now: it must not be written over.
  bool Load(wxString* why);
  // Why the last Read found the record damaged; empty when it was not.
  const wxString& Damage() const { return m_damage; }
  // After Load: whether entries were lost (a damaged record, or one that was
  // no record of this user's, set aside), and the modification time of what
  // stood there then: what it may have named was there before that.
  bool Lost() const { return m_lost; }
  const struct timespec& LostAt() const { return m_lostAt; }
  const wxString& LostWhy() const { return m_lostWhy; }
  // Replaces the file with the entries, on disk when it returns (no entry:
  // the file goes). False, `why` telling why.
  bool Save(wxString* why);
  // Adds the entries, on disk when it returns (one flush of the record, and
  // of its folder when the record is made). False, `why` telling why: then
  // none of them is added.
  bool Append(const std::vector<std::pair<wxString, Identity>>& entries, wxString* why);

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

  // The record's text for these entries.
  static std::string Text(const std::map<std::string, Identity>& entries);

 private:
  // The record's entry when it was last read or written; a zero inode: none.
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = -1;
    struct timespec mtime = {0, 0}, ctime = {0, 0};
    bool operator==(const Stamp& o) const;
  };
  static Stamp StampOf(const struct stat& st);
  void Restamp();

  wxString m_path;
  std::map<std::string, Identity> m_entries;
  wxString m_damage;
  bool m_lost = false;
  struct timespec m_lostAt = {0, 0};
  wxString m_lostWhy;
  Stamp m_stamp;
  bool m_read = false;
  // The last read found a record of the earlier release, without its head
  // and its end: the next write gives it both, written whole.
  bool m_earlierForm = false;
};

// The idle watch over the outgoing folders: which of them holds a file that
// waits to be sent. A file sent already whose delete failed waits for
// nothing; the record is looked at only when a file is found and read again
// only once it changed, and such a file is read only once it changed, so
// the watch reads nothing for it while the program idles.
class CWaitingFiles {
 public:
  explicit CWaitingFiles(const wxString& restartFolder) : m_sent(restartFolder) {}
  // The index of the first of `folders` (each with the mask of the same
  // index, "*" without one) that holds such a file; -1: none does. `goes`
  // (when given) tells whether that folder holds one that a session would
  // send now: a file that may still be being written (asked now, as the
  // batch build asks) waits, and `writing` (when given) then names it.
  int FirstHolding(const wxArrayString& folders, const wxArrayString& masks, bool* goes = nullptr,
                   wxString* writing = nullptr);

 private:
  CSentRecord m_sent;
};
