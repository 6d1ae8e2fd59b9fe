// Small helpers over file descriptors for code that handles mail and batches as
// bytes: a path as the bytes the system takes, and reads and writes that carry
// on after a signal.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <fcntl.h>
#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The path in the file system's encoding; "" when it cannot be converted.
std::string PathBytes(const wxString& path);
// Writes all n bytes; false on the first failed write (errno tells why).
bool WriteAll(int fd, const char* p, size_t n);
// A write that failed here, for a message that says what would mend it.
struct WriteFailure {
  int err = 0;         // the system's error; 0: no write failed
  int64_t needed = 0;  // the room the whole file needs
};
// Tests stand in for a full disk through this: it is asked before each
// WriteAll with the descriptor and the byte count, and false fails that write
// with ENOSPC (null: every write goes to the system).
void SetWriteGate(bool (*gate)(int fd, size_t n, void* data), void* data);
// One read(2), repeated when a signal interrupts it.
ssize_t ReadSome(int fd, char* p, size_t n);
// Removes the file `path` (a link as a link): 0, or the system's error.
int UnlinkFile(const wxString& path);
// Tests stand in for a refused delete through this: it is asked before each
// UnlinkFile with the path's bytes, and a nonzero answer fails that delete
// with that error (null: every delete goes to the system).
void SetUnlinkGate(int (*gate)(const std::string& path, void* data), void* data);

// Told what a reader reads of a file as it reads it, for what is taken on
// the way (a digest of the bytes sent): the descriptor once it is open, each
// piece in order, and the descriptor again once the reader has read to the
// end it wanted (never called when it stopped before).
class CReadWatch {
 public:
  virtual ~CReadWatch() {}
  virtual void Opened(int fd) = 0;
  virtual void Read(const char* p, size_t n) = 0;
  virtual void Ended(int fd) = 0;
};

// ---- Durability ----
// Flushes the file system that holds `folder` to disk (every file written in
// it, and the folder's own entries): what was written survives a power loss
// from here on. False when the folder cannot be opened or the flush fails.
bool SyncToDisk(const wxString& folder);
// Flushes one file's bytes to disk.
bool SyncFile(const wxString& path);
// The same for a file open as `fd` (`path` names it).
bool SyncOpenFile(int fd, const wxString& path);
// Flushes a folder's own entries (names given, taken or changed) to disk, and
// nothing else.
bool SyncFolder(const wxString& folder);
// Makes the folder (with `full`, the missing folders above it too) with the
// given rights, and flushes the entry of each folder it makes in its parent
// to disk, so a file later named and flushed in it survives a power loss.
// Under one lock for the process: whoever finds the folder there finds its
// entry on disk. A folder whose entry cannot be flushed is taken away again.
// False (errno tells why) when the folder is not there afterwards.
bool MakeFolderOnDisk(const wxString& folder, int mode, bool full);
// Tests observe every flush above through this, with the file or folder
// flushed (null: none).
void SetSyncObserver(void (*observer)(const wxString& path, void* data), void* data);

// ---- Names that are never taken twice ----
// Gives the file `from` the name `to` only when no file has it: false with
// errno EEXIST when one has. `from` is gone once it succeeds. A file system
// that refuses both calls that never replace (the no-replace rename and a
// link, as some FUSE file systems do) is named in the application log with
// the calls' errors. In a folder that only this process writes (`soleWriter`)
// a rename checked under one lock for the process (the name is free) then
// serves instead.
bool RenameNoReplace(const wxString& from, const wxString& to, bool soleWriter = false);
// Gives the file `from` the name `first` or, while the name tried is taken,
// the next one `next` gives. Returns the name taken, or "" (errno tells why).
wxString RenameToFreeName(const wxString& from, const wxString& first, const std::function<wxString()>& next,
                          bool soleWriter = false);
// A folder by its real path (links, "." and ".." resolved), so that two
// names of one folder compare equal; the path as given, without trailing
// separators, when it cannot be resolved.
wxString RealFolder(const wxString& path);

// ---- Rights ----
// Takes group and other rights away from an existing file (a file that holds
// passwords or settings stays owner-only whatever rights it had).
void KeepOwnerOnly(const wxString& path);

// ---- Damaged data files ----
// What a file set aside as damaged has after its own name (then "-1", "-2"...
// while that is taken).
extern const char kDamagedSuffix[];
// What stands at a name, as lstat(2) finds it (a link is never followed):
// whose it is is decided by what is there, never by why an open failed.
enum class FileStanding {
  Unknown,  // it cannot be looked at (a folder on the way may not be entered)
  None,     // nothing stands there
  Own,      // a regular file of this user, of at most the bound asked for
  Foreign,  // a link, a FIFO, a folder or a device, another user's file, or a larger one
};
FileStanding StandingOf(const wxString& path, int64_t limit);
// Gives the file `path` a second name, `path` + `suffix` or, while that is
// taken, `path` + `suffix` + "-1", "-2"...; never replaces a file, and the
// file keeps its own name too; a name of those that is this file already is
// given again. Returns the name given, or "" (errno tells why).
// A file that is there but cannot be given the second name (another user's,
// say) stays where it is, and no writer replaces it (see KeptInPlace).
wxString LinkAside(const wxString& path, const wxString& suffix);
// Whether `path` is a damaged file that LinkAside could not give a second
// name, or a file of the user's that its reader could not read (see
// SettleUnreadFile), still there as it was then: what would replace it
// waits. `why` (when given) says so in words naming the file.
bool KeptInPlace(const wxString& path, wxString* why = nullptr);
// Renames a damaged data file aside (never replacing a file) so that nothing
// writes over it, and logs why under `tag`. Returns the new path ("" when the
// rename failed; the log says so too). With `moveIfNoLink`, a file that
// cannot be given a second name because it is another user's (Linux's
// protected links) is moved aside by a rename that never replaces: for a
// file that, kept in place, would stop the program's work at every session.
wxString SetAsideDamagedFile(const wxString& tag, const wxString& path, const wxString& why,
                             bool moveIfNoLink = false);
// The copies of the file `name` of `folder` set aside as damaged
// (SetAsideDamagedFile), by their full paths, sorted: whatever stands at
// such a name but a folder, a link included.
wxArrayString SetAsideCopies(const wxString& folder, const wxString& name);

// ---- Files of the user's that a reader could not read ----
// Whether what stands at `path` is no file of the user's: a link, a FIFO, a
// folder or a device, another user's file, or one larger than `limit` (its
// reader's bound). Only such a file is set aside when a reader or writer
// fails on it: one refused or failed open or read of the user's own regular
// file is a passing failure.
bool NotTheUsersFile(const wxString& path, int64_t limit = INT64_MAX);
// What became of a file that its reader could not read.
enum class UnreadFile {
  Missing,   // nothing stands there: the reader starts empty
  SetAside,  // it was no file of the user's and was set aside: the reader starts empty
  Stuck,     // it was no file of the user's and could not be set aside: kept, never written over
  Kept,      // the user's own file, refused for a moment: kept as it is (see below)
};
// Settles the file `path` that its reader (bounded by `limit`) failed on with
// errno `err` (`why` saying so in words naming the file), decided by what
// stands there, never by why the read failed: no file is Missing; what is not
// the user's is set aside (SetAsideDamagedFile, with `moveIfNoLink`; `aside`
// gets its new name); the user's own file stays where it is, is named in the
// log under `tag` (once a log session), and no writer replaces it (see
// KeptInPlace; nor does CMail drop it) until a reader has read it whole
// (ReadDataFile, or a file that is gone or replaced by another).
UnreadFile SettleUnreadFile(const wxString& tag, const wxString& path, int err, const wxString& why, int64_t limit,
                            bool moveIfNoLink = false, wxString* aside = nullptr);

// ---- Reading the data folder's files ----
// Files in the data folder may have been replaced by the user's tools with a
// link, a FIFO or a device: a reader opens without following a link and
// without blocking, takes a regular file only, and bounds what it reads.
// What a reader takes by default: far more than any settings, account,
// record or options file holds, far less than memory.
constexpr int64_t kDataFileLimit = 64 << 20;
// What a mail, a batch or a block read piece by piece may be: more than a
// satellite link carries in days, and at least the largest mail or block that
// a download takes (which must never be received and then refused).
constexpr int64_t kMailFileLimit = int64_t(2) << 30;
// Whether a link at the name is followed. Only the application folder's own
// files (templates, seed files) are read through one: an install may lay
// them out as links, and nothing the user's tools do reaches them.
enum class FileLinks { Refuse, Follow };
// Opens `path` for reading (`flags` adds to O_RDONLY, e.g. O_RDWR instead, or
// O_WRONLY | O_APPEND | O_CREAT for an append that makes a missing file with
// the rights `mode`) only when it is a regular file, never through a link and
// never waiting on a FIFO or a device. The descriptor (blocking,
// close-on-exec), or -1 with errno ENOENT (no file), ELOOP (a symbolic link),
// EINVAL (no regular file) or the system's error; `why` (when given) then says
// so in words naming the file.
int OpenRegularFile(const wxString& path, wxString* why = nullptr, int flags = O_RDONLY,
                    FileLinks links = FileLinks::Refuse, mode_t mode = 0600);
// Why a file was refused, in words naming it, for a failure of the readers
// here with errno `err` (EFBIG: larger than the reader's bound `limit`); `use`
// is "written" for the write opener's.
wxString RefusedFileText(const wxString& path, int err, int64_t limit = kDataFileLimit, const char* use = "read");

// The bytes of a regular file of at most `limit` bytes, opened as
// OpenRegularFile does. False, errno telling why (EFBIG: larger than `limit`)
// and `why` (when given) in words, when it cannot be read. A file larger than
// `limit` is refused before anything is read from it.
bool ReadWholeFile(const wxString& path, std::string& bytes, int64_t limit = kDataFileLimit,
                   wxString* why = nullptr, FileLinks links = FileLinks::Refuse);

// Reads what is left of the file open at fd into `bytes`: 0, or the error
// (EFBIG: the file is larger than `limit`, and none of it is held).
int ReadOpenFile(int fd, std::string& bytes, int64_t limit);

// The same for the readers of the data folder and the settings file: a file
// that is there but refused (a link, a FIFO, a device, larger than `limit`,
// unreadable) is named in the application log under `tag`, once a session
// (core/RefusalLog.h) while it stays refused for that reason. No file (errno ENOENT) is not
// logged: the callers take it as empty. The caller settles a refused file
// (SettleUnreadFile); one read whole is free to be written again.
bool ReadDataFile(const wxString& path, std::string& bytes, const wxString& tag, int64_t limit = kDataFileLimit,
                  FileLinks links = FileLinks::Refuse);
// OpenRegularFile with the same log line, for readers that go through a file
// piece by piece: a file larger than `limit` is refused (EFBIG).
int OpenDataFile(const wxString& path, const wxString& tag, int64_t limit);

// Appends the bytes of the data folder's file `from` (opened as OpenDataFile
// opens, refused when larger than `limit`, also when it grows past it while
// it is copied: EFBIG) to the file open as `to`. False, errno and `why`
// telling why in words naming the file that failed.
bool CopyDataFile(const wxString& from, int to, const wxString& toName, const wxString& tag, int64_t limit,
                  wxString& why);

// Opens `path` to write (`flags` as open(2) takes them: O_WRONLY or O_RDWR,
// with O_CREAT, O_TRUNC, O_APPEND as the writer needs; a new file gets
// `mode`) only as a regular file: never through a link, which would write (or
// cut short) a file elsewhere, and never waiting for the reader of a FIFO.
// The descriptor (blocking, close-on-exec), or -1 with errno ELOOP (a link),
// EINVAL (no regular file) or the system's error.
int OpenFileToWrite(const wxString& path, int flags, mode_t mode = 0600);

// ---- Files that replace others ----
// Replaces `path` with `bytes` so that a crash leaves the old file or the new
// one, whole: written under a hidden temporary name in the same folder,
// flushed, renamed over the old file (never removed first), then the folder
// flushed. The new file has the rights `mode` (owner-only unless told
// otherwise). A file that holds exactly `bytes` with those rights already is
// left as it is. A temporary name that is taken is passed over for another,
// and the temporary files of replacements of `path` that were killed (their
// process no longer runs, or an earlier process had this one's id) are
// removed. False (the old file untouched, `why` telling the cause) when
// anything fails.
bool ReplaceFileDurably(const wxString& path, const std::string& bytes, wxString* why = nullptr,
                        mode_t mode = 0600);
// The writer behind ReplaceFileDurably, for a file written piece by piece:
// the temporary file is made at once (exclusively: a name that is taken, a
// link planted there included, is passed over and never written through);
// Commit flushes it, renames it over the target (or, for a new file that
// never replaces another, to the first free name that `fresh` gives) and
// flushes the folder. Destroyed uncommitted, the temporary file goes.
class CDurableFile {
 public:
  explicit CDurableFile(const wxString& path, mode_t mode = 0600);
  ~CDurableFile();
  CDurableFile(const CDurableFile&) = delete;
  CDurableFile& operator=(const CDurableFile&) = delete;

  // The temporary file's descriptor; -1 when it could not be made (Why()
  // tells the cause).
  int Fd() const { return m_fd; }
  const wxString& TempPath() const { return m_temp; }
  const wxString& Why() const { return m_why; }
  // Writes n bytes to the temporary file; false (Why() set) on failure.
  bool Write(const char* p, size_t n);
  // False (the target untouched, `why` telling the cause) when anything
  // failed. With `fresh`, Target() tells the name taken.
  bool Commit(wxString* why = nullptr, const std::function<wxString()>* fresh = nullptr);
  const wxString& Target() const { return m_target; }

 private:
  void Release();

  wxString m_target, m_temp, m_why;
  std::string m_inUse;  // the temporary name as the sweep of killed writers knows it
  mode_t m_mode;
  int m_fd = -1;
  bool m_failed = false, m_done = false;
};
// The lock that one file's read-modify-write holds: the same object for every
// spelling of the file's path ("a/../b", relative or absolute). It may be
// taken again by the thread that holds it.
std::recursive_mutex& FileUpdateLock(const wxString& path);
