// A new mail file that appears whole or not at all, and never over another
// file. Its bytes go to a hidden file in its folder ("." name ".In", which no
// reader of mail files takes) and are flushed to disk (Finish); only then is
// it named (Name): the name wanted when that is free, else a fresh one from
// CSMTPServer::mkMailFileName. The several copies of one mail are all
// finished before the first is named, so a failure leaves none of them seen.
#pragma once

#include <wx/string.h>

class CNewMailFile {
 public:
  // A mail to be named `name` in `folder`; `number` makes the fresh names.
  // The hidden file is created at once.
  CNewMailFile(const wxString& folder, const wxString& name, unsigned number);
  // Removes the hidden file of a mail that was not named.
  ~CNewMailFile();
  CNewMailFile(const CNewMailFile&) = delete;
  CNewMailFile& operator=(const CNewMailFile&) = delete;

  // The hidden file, open for writing; -1 when it could not be created.
  int Fd() const { return m_fd; }
  // Writes the bytes of the file `from` into it.
  bool Copy(const wxString& from);
  // Flushes its bytes to disk and closes it; a write that failed before (or
  // a descriptor already closed) counts as failure.
  bool Finish(bool written = true);
  // Gives it its name; Path() tells which. The folder's entry is flushed by
  // the caller (SyncFolder), once for all the copies in one folder.
  bool Name();
  // Takes a named copy away again (another copy of the mail failed).
  void Withdraw();

  // Removes what a killed run left in `folder`, itself a real folder (never
  // a link to one): the hidden files of mail files (".<name>.Mail.In"), and
  // with `received` the data a session of the local SMTP server was
  // receiving there ("<name>.Mail.In", the outbox's), sparing those that a
  // mail file of this process is writing now; regular files of those names
  // only. How many went.
  static unsigned RemoveLeftovers(const wxString& folder, bool received = false);

  const wxString& Folder() const { return m_folder; }
  const wxString& Path() const { return m_path; }
  // Why the last step failed, in words for the log.
  const wxString& Why() const { return m_why; }

 private:
  bool Fail(const wxString& what, const wxString& path);
  // Whether this process is writing the hidden file now (RemoveLeftovers).
  void Hold(bool held);

  wxString m_folder, m_name, m_hidden, m_path, m_why;
  unsigned m_number;
  int m_fd = -1;
};
