// The provider's mail robot: command mails queued in the outbox, the robot's
// replies acted on as they arrive, and the local list of big mails held on the
// server ("xmailbot.dat").
#pragma once

#include "core/FileIO.h"
#include "core/Init.h"
#include "transfer/SubAccounts.h"

#include <wx/datetime.h>
#include <wx/dynarray.h>
#include <wx/filename.h>
#include <wx/hashmap.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <memory>
#include <string>

class wxArchive;
class CPosInfo;
class CTrackReport;

// One big mail held on the server.
class CBigMailObj {
 public:
  CBigMailObj();
  bool Serialize(wxArchive& ar);
  // The part of an id from its fifth character, as long as the text strictly
  // between its first and last "-" (to the end with fewer than two "-").
  static wxString IdPartOf(const wxString& id);

  wxDateTime m_Received;  // invalid when not set
  wxString m_Id;
  wxString m_IdPart;
  wxString m_To;
  wxString m_From;
  wxString m_Size;
  wxString m_Date;
  wxString m_Subject;
};

WX_DECLARE_OBJARRAY(CBigMailObj, ArrayOfCBigMailObj);

// Guards "xmailbot.dat" and every read-modify-write of the held list.
extern wxMutex g_mtx_CMailBot_mtxMailBot;

class CMailBot {
 public:
  CMailBot();
  virtual ~CMailBot();

  // --- Command mails ---
  // The commands return whether their mail is in the outbox (when it is not,
  // the outbox writer has told the user).
  void FormatHeader(const wxString& account, bool bigmail, const wxString& recipient);
  bool Retrieve(const wxString& account, const wxString& id);
  // One mail per entry; true when all were queued. `queued` (when given)
  // receives the entries whose mail was queued.
  bool Retrieve(CMapStringToString& idToAccount, CMapStringToString* queued = nullptr);
  bool Delete(const wxString& account, const wxString& id);
  bool Delete(CMapStringToString& idToAccount, CMapStringToString* queued = nullptr);
  bool MoveToInbox(const wxString& account, const wxString& size);
  bool PurgeInBox(const wxString& account);
  // Refused (the user told, nothing queued) for a password that ChemPasswordFits refuses.
  bool ChageEmailOfRecord(const wxString& account, const wxString& password, const wxString& address);
  // The e-mail of record request carries the scrambled password in its one
  // subject line, byte for byte as the provider reads it: a password whose
  // scrambled form holds a CR or LF (the line would break and the rest
  // become lines of its own) or a NUL (no mail holds one) cannot travel there.
  static bool ChemPasswordFits(const wxString& password);
  static const char kChemPasswordRefused[];
  bool Size(const wxString& account, const wxString& size);
  bool SMS(const wxString& account, bool on, const wxString& phone, const wxString& service);
  void CrewAcct();
  // These three change the local held list only once their mail is queued.
  bool PurgeBySize(const wxString& account, const wxString& size);
  bool SyncBigMail(const wxString& account);
  bool PurgeBigMail(const wxString& account);
  static wxString Hash(const wxString& text);
  static wxString TrackHash(const wxString& text);
  wxString TrackHead(CPosInfo& pos);
  void Track(CPosInfo& pos);
  // The two requests below are false when the command mail could not be
  // written (the outbox writer has told the user).
  bool Track(CPosInfo& pos, wxString v1, wxString v2, wxString v3, wxString v4, wxString v5,
             wxString v6, wxString v7, wxString v8, wxString v9, wxString v10, wxString v11,
             wxString v12, wxString v13);
  bool GetTracks(wxDateTime first, wxDateTime last);
  void SnapFromMailbot();

  // --- Robot replies and the held list ---
  // Scans one received mail's header; the delivery decision
  // (t_BigMailNotificationEnum). The caller holds the lock.
  int BigMailHook(const wxString& path);
  // Adds the records that BigMailHook took from one mail to "xmailbot.dat":
  // reads the list (what expired is dropped), appends them, keeps the newest
  // and writes it. False (logged) when it cannot be written, or (nothing
  // written, HeldListUnread) when the list could not be read. The caller
  // holds the lock.
  bool AddToHeldList();
  // Whether the mail that BigMailHook read last was a tracking report, now in
  // "Report.trk".
  bool ReportReceived() const { return m_ReportReceived; }
  // Opens "Report.trk" as the tracking settings say (false, and the pane says
  // why, when it is not opened). Called without the robot lock: the launch
  // waits for the main thread.
  bool OpenLastReport();
  bool Read();
  bool Write();
  // Whether the list in memory differs from "xmailbot.dat" since the last
  // Read: a mail that adds nothing and lets nothing expire leaves the file be.
  bool HeldListChanged() const { return m_HeldChanged; }
  // Whether the last Read found "xmailbot.dat" there but could not read it
  // (the user's own file refused for a moment): what it holds is not known,
  // and Write refuses until a Read has read it.
  bool HeldListUnread() const { return m_HeldUnread; }
  // What one robot mail may add to the held list, and what the list holds in
  // all (the newest kept); why these are enough is told where they are set.
  static const size_t kMaxHeldPerMail;
  static const size_t kMaxHeld;
  static const size_t kMaxHeldField;
  static wxFileName GetFilePath();
  void PurgeOldMail();
  // The same against a given current time.
  void PurgeOldMail(const wxDateTime& now);
  void Prune(CMapStringToString& idToAccount);
  bool Del(const wxString& account, const wxString& id);
  ArrayOfCBigMailObj& GetBigMails() { return m_BigMails; }

  static wxMutexError Lock();
  static wxMutexError UnLock();

  // --- Settings snapshots and blog posts ---
  void DoExport(const wxString& path);
  void DoImport(const wxString& path);
  void SnapTo(const wxString& subject, const wxFileName& file);
  void SnapToSupport();
  void SnapToMailbot();
  // Queues a blog post; false when it could not be queued (the user was told).
  bool Keelpost(wxString& text, const wxFileName& picture, bool bigmail);
  wxFileName doImageResample(const wxFileName& picture, int width, int quality);

  // Whether an address (a From: header value) is the provider: its mail robot
  // or the dealer's support address. Only these may drive the robot headers.
  static bool IsProviderSender(const wxString& fromValue);
  // Unpacks the attachments of a MIME mail of at most `limit` bytes into
  // folder (which must exist); returns the names written, in mail order. A
  // mail that cannot be read, or is larger, unpacks into nothing, `why`
  // (when given) saying why.
  static wxArrayString UnpackAttachments(const wxString& mailPath, const wxString& folder,
                                         int64_t limit = kDataFileLimit, wxString* why = nullptr);
  // What a snapshot mail may be: one settings file of at most
  // CRegistry::kMaxSnapshotBytes, base64 encoded (a third more, and its line
  // breaks), beside a short text. The mail is read whole, line by line, so a
  // larger one is refused before it is read.
  static const int64_t kMaxSnapshotMailBytes;

  wxString m_Header;

 private:
  bool Queue(const wxString& text, int priority);
  // Takes the lock (the work is done even when that fails), reads, removes the
  // account's records that `drop` selects, writes.
  template <class Pred>
  void UpdateHeld(Pred drop);
  void ImportSnapshotMail(const wxString& path);

  // Drops the oldest records beyond kMaxHeld and says in the log how many
  // went, with the `dropped` that a read let go before.
  void KeepNewestHeld(size_t dropped = 0);

  // "Tallora.Ini", read when first needed: the robot's look at an ordinary
  // mail needs none of it, and it is read and checked whole.
  CInit& Init();

  ArrayOfCBigMailObj m_BigMails;
  bool m_HeldChanged = false;
  bool m_HeldUnread = false;
  std::unique_ptr<CInit> m_Init;
  bool m_ReportReceived = false;
};

// The robot's reply hook for the transfer engine (build, lock, purge, scan,
// write, unlock, then launch). The application calls this once at start-up.
void InstallMailRobot();
