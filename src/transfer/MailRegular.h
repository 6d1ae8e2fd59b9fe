// The per-file strategy: every outgoing mail is compressed and sent as a file of
// its own, in batches of [Mail] writepipe files ("wp", "send"); incoming mail
// arrives one compressed file per message, in batches of [Mail] readpipe files
// ("get", "ACK"). There is no restart state: a broken session sends and
// receives again from the start, so nothing may be let go before it is safe.
// A downloaded file is delivered before its "ACK", so a lost "ACK" makes the
// server send it again: the record of delivered files keeps it from landing
// twice.
#pragma once

#include "transfer/Mail.h"

#include <map>
#include <string>
#include <vector>

class CMailRegular : public CMail {
 public:
  CMailRegular(wxEvtHandler* frame, bool firstOfRun);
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
  void LocalPaths(const CReadFileInfo& info, std::set<wxString>& taken, wxString& packed,
                  wxString& plain) const;

  // --- The record of the files delivered before their "ACK" ---
  // Each file of a batch that was handled (delivered, kept for the next
  // session, or taken by the robot) is remembered by the name the server
  // gave it and a digest of its bytes, flushed before the "ACK". A file
  // that comes again is looked up there: whatever became of its spool copy
  // and whatever local name it got, it is not delivered twice. An entry
  // lives kRecordDays days after its file last came, and the record keeps
  // at most the kRecordEntries newest.
  static const int kRecordDays = 30;
  static const size_t kRecordEntries = 50000;
  struct Handled {
    std::string name;    // as the server announced it
    std::string digest;  // of the decompressed bytes
  };
  // m_User's record in the restart folder.
  wxString RecordPath() const;
  // Reads m_User's record, dropping what is past the bounds (and then writing
  // it back, durably). A record that cannot be read is named in the log; the
  // transfer then goes on without it.
  void LoadRecord();
  // Hands one received file on: when the record has it, it is dropped as
  // delivered already; else to the robot and the spool. A file that cannot be
  // delivered now joins `kept` (its copies made, `copiesMade`). What it was
  // joins `handled`, for the record.
  void HandOn(const wxString& announced, const wxString& plain, std::vector<wxString>& kept,
              std::string& copiesMade, std::vector<Handled>& handled);
  // Adds the batch's files to the record, flushed to disk. False, `error`
  // telling why, when they could not be written.
  bool AddToRecord(const std::vector<Handled>& handled, wxString& error);

 private:
  std::map<std::string, int64_t> m_Record;  // "<digest> <name>" -> when it last came
};
