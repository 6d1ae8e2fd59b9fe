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

  // Makes the compressed copy of every mail of m_SendList in the restart folder.
  // A mail that cannot be compressed leaves the list and stays in the outbox.
  void Compress();

  // Sends exactly size bytes of a file in 256-byte writes with send progress.
  // A cancel before the last byte throws; after it, nothing is abandoned.
  void SendWhole(const wxString& path, int size);

  // The compressed copy of an outbox mail.
  wxString CompressedPath(const wxString& mail) const;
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
};
