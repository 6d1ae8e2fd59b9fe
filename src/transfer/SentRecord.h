// The outgoing files (the outbox's mails, the file-transfer files) that the
// provider acknowledged, recorded in the restart folder before they are
// deleted: one whose delete fails stays in the record, and a later send
// phase deletes it and never sends it again. A file is named by its path and
// known by the bytes that went (their length and digest; the time it had
// then is kept for the log alone): whatever holds those bytes is what went,
// whatever its time. An entry goes once its file is gone or holds something
// else. A mail's usage line ("Send") is owed in its entry from the
// acknowledgement until it is in the usage log, with where it was put there,
// so that it is written once whatever moment the program dies; so is the
// upload batch whose acknowledgement the entries record, until its kept copy
// is dropped, so that the copy is never settled twice. The record's
// first line names its form and its last line ("end <entries>") tells its
// end, renewed by every write: a record cut anywhere, at an entry's end too,
// is damage.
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
    // nanoseconds. It tells nothing of what the file holds: only the log
    // names it.
    int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    std::string digest;  // SHA-256 of the bytes, in hexadecimal
  };
  // Whether two identities name the same bytes, whatever their times.
  static bool SameBytes(const Identity& a, const Identity& b) {
    return a.size == b.size && !a.digest.empty() && a.digest == b.digest;
  }

  // What a file was when it was read whole: its identity, its entry as the
  // system gave it then (taken before the read and found the same after it),
  // which tells later without reading it again whether it is still what was
  // read, and what its header said of it for a usage line (the first "From",
  // "To" and "Subject" fields, read as CMailTools reads them).
  struct Reading {
    Identity id;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec ctime = {0, 0};
    struct timespec readAt = {0, 0};  // when the read began
    std::string from, to, subject;
  };

  // What a read keeps of a mail's first bytes for its header fields: far
  // more than any mail's header section.
  static constexpr size_t kHeaderKept = 256 * 1024;
  // The header fields a usage line names, from a mail's first bytes (at
  // least its header section, or kHeaderKept bytes).
  static void TakeHeaderFields(const std::string& head, Reading& reading);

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

  // ---- Whether a file is what went: one answer for every step that asks ----
  // Whether the file at `path` holds the bytes `went` (its time decides
  // nothing). 0: it does, `proof` (when given) then a reading of it that says
  // so; ESTALE: it holds other bytes; ENOENT, ENOTDIR: nothing is there;
  // ELOOP, EINVAL: a link, a FIFO or a folder stands there; EAGAIN: it
  // changed while it was read; else the system's error. An entry of the
  // directory is never taken for a reading: a reading made before (`earlier`,
  // or one this process kept) serves only while the file's entry is still
  // the one that reading found, and only when the file had been quiet for
  // longer than a tick of the file system's clock when it was read (a change
  // within the same tick would leave the same entry); else the file is read.
  static int IsWhatWent(const wxString& path, const Identity& went, Reading* proof = nullptr,
                        const Reading* earlier = nullptr);
  // What the regular file at `path` holds now: 0, or the system's error as
  // IsWhatWent gives it. A reading kept as IsWhatWent keeps them serves.
  static int ReadingOf(const wxString& path, Reading& reading, const Reading* earlier = nullptr);
  static int IdentityOf(const wxString& path, Identity& id);
  // A file whose own path is gone (`gone`: where it was, and what went of
  // it) and whose bytes now stand at one of `candidates` is that file, moved
  // or renamed since: for each one found, the candidate, the index of the
  // gone file in `gone`, and its reading. Each candidate is one file at
  // most, and only candidates of the same length are read. `keptTime`: a
  // path found gone only by a later process may have been deleted as sent by
  // an earlier one that died before its record said so; a new file of the
  // same bytes must not be taken for it, so the candidate must also have
  // kept the modification time of what went, as a move or a rename does and
  // a file written anew does not.
  struct Moved {
    wxString path;
    size_t gone;
    Reading reading;
  };
  static std::vector<Moved> FindMoved(const std::vector<std::pair<wxString, Identity>>& gone,
                                      const std::vector<wxString>& candidates, bool keptTime = false);
  // Remembers what a Taker found, so that the file is not read again while
  // it stays as it was.
  static void Remember(const wxString& path, const Reading& reading);
  // Forgets what was read of the file at `path` (deleted: nothing waits there).
  static void Forget(const wxString& path);
  // The entry of the regular file at `path` as it is now, to be read right
  // after (no digest); false when no regular file stands there. An entry
  // says nothing of the bytes: it is proof only of what a read of it found.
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
  // Adds the entries, with the usage line each mail is owed (empty: none),
  // on disk when it returns (one flush of the record, and of its folder when
  // the record is made). False, `why` telling why: then none of them is
  // added.
  struct Added {
    std::string path;  // the file system's bytes for it; empty: a usage line alone
    Identity id;
    std::string usage;
  };
  // `batch` (when given): the sum of the upload batch whose acknowledgement
  // they record, named with them in the same write (Batch()).
  bool Append(const std::vector<Added>& entries, wxString* why, const std::string& batch = std::string());
  // The upload batch whose acknowledgement the record holds (its sum, in
  // decimal; empty: none): a kept copy of it was settled already, and is
  // dropped unsettled. DropBatch forgets it once that copy is gone; the next
  // Save writes the record without it (Unsaved() says one is owed).
  const std::string& Batch() const { return m_batch; }
  void DropBatch();
  bool Unsaved() const { return m_batchDropped; }
  bool Append(const std::vector<std::pair<wxString, Identity>>& entries, wxString* why);

  bool Names(const wxString& path) const;
  // Whether `path` holds what was recorded as sent under its name.
  bool SentAlready(const wxString& path) const;
  // A test for the folder walks that count what waits to be sent.
  std::function<bool(const wxString&)> SentTest() const;
  void Add(const wxString& path, const Identity& id);
  // An entry goes; a usage line it was owed stays owed until it is paid.
  void Drop(const wxString& path);
  // The same for a path as Entries() holds it.
  void Drop(const std::string& pathBytes) { m_entries.erase(pathBytes); }
  // The entries by path, the file system's bytes for it.
  const std::map<std::string, Identity>& Entries() const { return m_entries; }

  // A usage line owed for a mail acknowledged: its bytes and, once it was
  // being put into the usage log, where: the log's inode and the offset
  // (-1: not put there yet).
  struct Owed {
    std::string line;
    uint64_t logIno = 0;
    int64_t at = -1;
  };
  // The lines owed, in the order they are to be written.
  std::vector<Owed>& OwedLines() { return m_owed; }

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
  std::vector<Owed> m_owed;
  std::string m_batch;
  bool m_batchDropped = false;
  // The record's form as it was last read or written: one that owes usage
  // lines names the form that holds them, one that owes none the form before
  // (what an earlier release of this form reads).
  bool m_owingForm = false;
};

// Why the outgoing file at `path`, whose entry is `st`, cannot go in an
// upload as it stands: it is larger than an upload's entry can carry, or
// this user may not read it. Empty: nothing keeps it. The batch build and
// the outbox monitor both ask it, so that the monitor never starts a session
// for a file that the session leaves where it is.
wxString CannotGoWhy(const wxString& path, const struct stat& st);
// Why the archive folder `folder` of a sending folder cannot take the copy
// that each of its files needs before it may go: missing, or this user may
// not write there. Empty: nothing keeps it. Asked by the archive copy and by
// the outbox monitor alike.
wxString ArchiveCannotTakeWhy(const wxString& folder);

// The idle watch over the outgoing folders: which of them holds a file that
// waits to be sent. A file sent already whose delete failed waits for
// nothing; the record is looked at only when a file is found and read again
// only once it changed, and such a file is read only once it changed, so
// the watch reads nothing for it while the program idles.
class CWaitingFiles {
 public:
  explicit CWaitingFiles(const wxString& restartFolder) : m_sent(restartFolder) {}
  // The index of the first of `folders` (each with the mask of the same
  // index, "*" without one) that holds a file that a session would send now,
  // as the batch build decides: a file that may still be being written waits
  // (asked now), and one that cannot go as it stands (CannotGoWhy, or
  // `barred` at the folder's index: why none of its files can go now) stays.
  // When none holds such a file, the first that holds one that waits all
  // the same, `held` (when given) naming the first such file and `cannot`
  // why it cannot go (empty: it may still be being written); -1: none holds
  // any. `goes` (when given) tells which of the two the index is.
  int FirstHolding(const wxArrayString& folders, const wxArrayString& masks, bool* goes = nullptr,
                   wxString* held = nullptr, wxString* cannot = nullptr, const wxArrayString* barred = nullptr);

 private:
  CSentRecord m_sent;
};
