// The per-file strategy: every outgoing mail is compressed and sent as a file of
// its own, in batches of [Mail] writepipe files ("wp", "send"); incoming mail
// arrives one compressed file per message, in batches of [Mail] readpipe files
// ("get", "ACK"). There is no restart state: a broken session sends and
// receives again from the start, so nothing may be let go before it is safe.
// A downloaded file is delivered before its "ACK", so a lost "ACK" makes the
// server send it again: the record of delivered mail keeps it from landing
// twice.
#pragma once

#include "transfer/Mail.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class CMailRegular : public CMail {
 public:
  CMailRegular(wxEvtHandler* frame, bool firstOfRun, std::shared_ptr<const CIniReading> ini = nullptr);
  virtual ~CMailRegular();

  void SendFiles() override;
  void BuildReadFileList() override;
  void GetMail() override;

  // Makes the compressed copy of every mail of m_SendList in the restart
  // folder that has none of what it is now (one made before the link came up
  // serves while the mail stays as it was then), and drops the copies of
  // mails that left the list. A mail that cannot be compressed, or that
  // changed since the outbox was taken, leaves the list and stays in the
  // outbox.
  void Compress();
  // Before the link: the copies of the mails listed, but for those that
  // changed lately (they may still be being written: the outbox taken once
  // logged in decides on them). Copies a killed session left go first.
  void PrepareListed() override;

  // Sends exactly size bytes of a file in 256-byte writes with send progress.
  // A cancel before the last byte throws; after it, nothing is abandoned.
  void SendWhole(const wxString& path, int size);

  // The compressed copy of an outbox mail: a name of its own for each mail,
  // so that two mails of one name in the outbox's folders never share one,
  // and one that no message of the restart folder takes (it begins with a
  // dot). The server is told the mail's own name.
  wxString CompressedPath(const wxString& mail);
  // The name the server is told for the compressed copy of an outbox mail.
  static wxString SentName(const wxString& mail);
  // Drops the compressed copy of a mail, when it has one.
  void DropCopy(const wxString& mail);
  // The local compressed and decompressed paths of an announced file: the name
  // kept inside the restart folder, never one that a kept message holds, and
  // the compressed one always ending in ".bz2", so the two never coincide.
  void LocalPaths(const CReadFileInfo& info, TakenNames& taken, wxString& packed,
                  wxString& plain) const;

  // Hands one received file on, as it lands: when the record has it, it is
  // dropped as delivered already; else to the robot and the spool, and its
  // entry joins the record (flushed) once its spool copies are on disk. A
  // file that cannot be delivered now joins `kept` (its copies made,
  // `copiesMade`), and its entry joins `keptEntries`, for the record once the
  // journal holds the file. The message id of a file that the record does not
  // hold now (kept, or its entry not written) joins `unrecorded`.
  void HandOn(const wxString& announced, const wxString& plain, std::vector<wxString>& kept,
              std::string& copiesMade, std::vector<Handled>& keptEntries, std::set<wxString>& unrecorded);

 private:
  // Compresses one mail into its copy, keeping what the read found of it;
  // false (the log saying why, the copy gone) when it cannot be, or changed
  // while it was read or (`taken`) since the outbox was taken.
  bool CompressOne(const wxString& path, bool taken);
  // The number in the name of each mail's compressed copy, by mail, and
  // the next one to give.
  std::map<wxString, unsigned> m_Copies;
  unsigned m_NextCopy = 0;
};
