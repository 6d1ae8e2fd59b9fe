// The batch strategy: all outgoing mail of a session as one compressed batch,
// each user's incoming mail as one compressed block, both resumed after a
// dropped call from where they broke.
#pragma once

#include "transfer/Mail.h"

#include <wx/file.h>

#include <cstdint>
#include <string>
#include <vector>

class CMailPro : public CMail {
 public:
  CMailPro(wxEvtHandler* frame, bool firstOfRun, std::shared_ptr<const CIniReading> ini = nullptr);
  virtual ~CMailPro();

  void SendFiles() override;
  void BuildReadFileList() override;
  void GetMail() override;

  // --- Upload ---
  bool Compress(const wxString& batch, const wxString& compressed, const wxString& map);
  // Whether every source of the kept batch (its map and what the map tells
  // went) still holds what went into it, as the outbox taken at login has
  // it; `why` names the first that does not.
  bool KeptSourcesStand(const CMapStringToString& map, const KeptBatchFacts& known, wxString& why);
  // False when the file cannot be written whole; error (when given) says why.
  // With `facts`, what went follows the pairs (see KeptBatchFacts).
  bool WriteMapStateFile(CMapStringToString& map, const wxString& path, wxString* error = nullptr,
                         const KeptBatchFacts* facts = nullptr);

  // --- Download, the local steps (BuildReadFileList and GetMail run them) ---
  // Decompresses the received block file strictly and reads and checks its
  // index into m_ReadFiles. count is the server's message count (-1: unknown).
  // False, with the cause in words for the provider, when the block is refused;
  // a block that is sound but finds no room to be unpacked here sets
  // writeFailure (when given) instead.
  bool UnpackBlock(const wxString& blockFile, int count, wxString& error,
                   WriteFailure* writeFailure = nullptr);
  // The index check of UnpackBlock on the unpacked block (m_UnpackedPath).
  bool IndexUnpacked(int count, wxString& error);
  // Writes every message of the unpacked block into the restart folder.
  bool SplitBlock(wxString& error);
  // Records the split messages as this user's pending mail (on disk), and
  // each in the record of delivered mail, then lets the block go: remembers
  // its sum for "xack" and deletes the block files. A message the record
  // holds already (delivered by an earlier session, in either mode) is
  // dropped instead.
  bool CommitBlock(wxString& error);
  // Leaves a block that cannot be taken on the server, keeps it for
  // inspection and logs why; the other users are still served.
  void RefuseBlock(const wxString& blockFile, const wxString& error);
  // Leaves a sound block that could not be unpacked here (a full disk) on the
  // server and keeps it for the next session, which needs not fetch it again;
  // logs why; the other users are still served.
  void KeepUnpackedBlockFor(const wxString& blockFile, const WriteFailure& failure);

  wxString m_UnpackedPath;
  wxFile m_IndexFile;
  wxFile m_BlockFile;

 private:
  // Per entry of m_ReadFiles: the name its index line gave it, and the
  // digest of its bytes once it is split.
  std::vector<std::string> m_IndexNames;
  std::vector<std::string> m_Digests;
  unsigned m_nBlockSum = 0;    // folded sum of the block being received
  int64_t m_nBlockLen = 0;     // its length
  int64_t m_nDataStart = 0;    // first message byte in the unpacked block
};
