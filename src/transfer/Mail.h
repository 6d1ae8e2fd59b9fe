// The transfer object: one mail session over one server connection. It drives
// the send phase (filter and list the outbox, log in, hand the upload to the
// strategy) and the receive phase (log in per local user, refresh "Net.Ini",
// hand the download to the strategy, deliver), and gives the strategies the
// shared tools: the folded byte sum, block send and receive with progress and
// cancel, the resume question, the outbox list, the two CSV logs and delivery.
#pragma once

#include "connection/IPGlue.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "transfer/SubAccounts.h"
#include "core/BZip.h"
#include "transfer/MailTools.h"

#include <wx/datetime.h>
#include <wx/dynarray.h>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/hashmap.h>
#include <wx/thread.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// One file announced by the server for download.
class CReadFileInfo {
 public:
  CReadFileInfo() : m_nSize(0) {}
  CReadFileInfo(const wxString& name, int size) : m_Name(name), m_nSize(size) {}
  wxString m_Name;
  int m_nSize;
};
WX_DECLARE_OBJARRAY(CReadFileInfo, ArrayOfCReadFileInfo);

// Process-wide locks of the two CSV logs.
extern wxMutex g_mtx_CMail_TalloraCon;
extern wxMutex g_mtx_CMail_TalloraAcc;

// Bounds on what a peer or a file may announce.
namespace mail_limits {
const int64_t kMaxBlockBytes = 1024LL * 1024 * 1024;         // one compressed download block
const int64_t kMaxUnpackedBytes = 2047LL * 1024 * 1024;      // one unpacked block (sizes fit an int)
const int64_t kMaxNetIniBytes = 16LL * 1024 * 1024;          // one compressed "Net.Ini"
const int kMaxMessagesPerBlock = 1000000;
const int kMaxIndexLine = 4096;
}

class CMail : public CIPGlue, public CMailTools {
 public:
  // The frame receives the progress events (null: none are posted); the flag
  // marks the first transfer object of the program run, which empties the log.
  CMail(wxEvtHandler* frame, bool firstOfRun);
  virtual ~CMail();

  // --- The two phases; failures are thrown ---
  void SendMail();
  void ReceiveMail();

  // --- The strategy ---
  virtual void SendFiles() = 0;
  virtual void BuildReadFileList() = 0;
  virtual void GetMail() = 0;
  // Messages of an earlier session that were received and kept but not yet
  // delivered, for m_User; called after each user's login.
  virtual void DeliverPending();

  int ParseLoginReply();
  bool ChkAndDnldTalloraIni();

  // Folded byte sum and byte count of a file.
  static bool csum2(const wxString& path, unsigned int* sum, unsigned int* count);
  static bool do_csum2(const wxString& path, unsigned int* sum);
  static unsigned int FoldSum(uint32_t sum);
  // Length of a file; -1 when it does not exist or cannot be opened.
  static int GetSize(const wxString& path);
  static int64_t GetSize64(const wxString& path);

  void SendFile(wxString& path, unsigned int offset);
  bool GetFile(wxString& path, int size);
  void SendStatusBar(int percent);
  void ReceiveStatusBar(int percent);

  void Connect();
  void ConnectFast();
  void Disconnect();
  void Shutdown();

  bool RestartTransfer(bool send);
  static void PurgeRestartFiles();
  int BuildSendFileList();

  // --- CSV logs ---
  static wxFileName GetConFileName();
  static wxFileName GetAccFileName();
  bool ConLogBig(wxString& path);
  bool AccLogBig(wxString& path);
  void CleanUpConLog();
  void CleanUpAccLog();
  void WriteConLog();
  void WriteAccLog(bool recv, const wxString& a, const wxString& b, unsigned int size,
                   const wxString& subject);
  void LogSndAccounting(const wxString& path);
  void LogRcvAccounting(const wxString& user, const wxString& path);
  static wxString GetCurFmtTime();
  static int CharFindRight(wxString& text, char c, unsigned int start);
  static int CharFindLeft(wxString& text, char c, unsigned int start);

  // --- Local delivery ---
  t_BigMailNotificationEnum BigMailHook(const wxString& path);
  bool DoLocalDelivery(const wxString& path, const wxString& user, const wxString& name,
                       t_BigMailNotificationEnum notify);
  void ParseMailHeader(const wxString& path, const wxString& user, CMapStringToString& recipients,
                       wxString& id);
  bool Deliver(const wxString& path, const wxString& recipient, const wxString& name);
  wxFileName GetUserDir(const wxString& user);

  // A name from outside (a block index, an announced file) as a plain file name
  // inside its folder: folders stripped, "." and ".." and control bytes refused.
  // Empty when nothing usable is left.
  static wxString SafeFileName(const wxString& name);
  // Removes a file when it exists; a missing file is no error.
  static void DropFile(const wxString& path);

  // --- Received mail kept in the restart folder until it is delivered ---
  // The user's journal of messages not yet delivered, and the ids of those of
  // them already handled by an interrupted pass.
  wxString JournalPath() const;
  wxString IdsPath() const;
  // The ids file opened for appending (owner-only when made); -1 on failure.
  int OpenIdsForAppend() const;
  // Adds messages of the restart folder to m_User's journal (and the block
  // they came from, when given). True once the journal and the messages are
  // on disk: only then may the server be told to let them go.
  bool AddToJournal(const std::vector<wxString>& names, const std::pair<unsigned, int64_t>* block,
                    wxString& error);
  // Delivers m_User's journal; what cannot be delivered stays in it.
  void DeliverJournal();
  // Names of the messages kept in the restart folder for any user.
  std::set<wxString> TakenMessageNames();
  // A name for a new message file of the restart folder: the wanted one when
  // it is usable and free, else a fresh one. The result joins `taken`.
  static wxString FreshMessageName(const wxString& wanted, std::set<wxString>& taken);
  // Writes a file whole (temporary name, flushed, renamed).
  static bool WriteTextFile(const wxString& path, const std::string& text);

  // --- State ---
  CMapStringToInt m_MsgIds;
  int m_nPendingDownload;
  int m_nServerBytes;
  int m_nLastUploadSum;
  int m_nMailWaiting;
  int m_nNetIniSum;
  wxEvtHandler* m_pFrame;
  wxFileName m_TmpPath;
  wxFileName m_OutBoxPath;
  wxString m_User;
  ArrayOfCReadFileInfo m_ReadFiles;
  wxArrayString m_SendList;
  CSubAccounts m_SubAccounts;
  wxDateTime m_StartTime;

 protected:
  // DoLocalDelivery that also hands back the message id it used.
  bool DeliverMessage(const wxString& path, const wxString& user, const wxString& name,
                      t_BigMailNotificationEnum notify, wxString& id);
  // Words for a file that could not be written here, which no provider can
  // mend: for a full disk, the folder and the room that `step` needs there,
  // else the system's reason.
  static wxString LocalWriteFailureText(const wxString& step, const wxString& target,
                                        const WriteFailure& failure);
  // The settings as one consistent copy.
  t_Settings Settings();
  // The restart folder with its separator.
  wxString TmpDir() const { return m_TmpPath.GetPathWithSep(); }

  // "<id> <recipient>" of every copy made, so that a message kept because one
  // of its copies failed is not given again to the recipients that have it.
  CMapStringToInt m_DeliveredTo;
  // The ids-file lines ("T <id> <recipient>") of the copies made of message
  // `id`, for a message that is kept because another of its copies failed.
  std::string CopiesMadeLines(const wxString& id) const;
  bool m_bGetFileLocalError;  // the last GetFile failed on the local file, not the wire
  bool m_bDownloadRefused;    // the user's download was refused; its mail stays on the server
  int m_nLastProgress[2];     // last posted percent per direction (-1: none yet)

 private:
  void RefusedLogin();
  bool CutLog(const wxString& path, wxMutex& lock);
};

