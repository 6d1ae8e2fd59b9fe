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
#include "core/FileIO.h"
#include "core/FolderWatch.h"
#include "core/RestartFolder.h"
#include "transfer/MailTools.h"
#include "transfer/SentRecord.h"

#include <wx/datetime.h>
#include <wx/dynarray.h>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/hashmap.h>
#include <wx/thread.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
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
// One outgoing mail: an upload entry announces its size as an int.
const int64_t kMaxSentMailBytes = 0x7FFFFFFF;
// What a download takes, delivery and the local servers read too.
static_assert(kMaxUnpackedBytes <= kMailFileLimit, "a mail received whole could never be delivered");
}

class CMail : public CIPGlue, public CMailTools {
 public:
  // The frame receives the progress events (null: none are posted); the flag
  // marks the first transfer object of the program run, which empties the log;
  // `ini`: the reading of "Tallora.Ini" to run on (see CIPGlue).
  CMail(wxEvtHandler* frame, bool firstOfRun, std::shared_ptr<const CIniReading> ini = nullptr);
  virtual ~CMail();

  // --- The two phases; failures are thrown ---
  void SendMail();
  void ReceiveMail();
  // The send phase logs in as the main identity, the receive phase as each
  // local user: a session with neither has nobody to log in.
  bool HasUserToLogIn(wxString& why) override;

  // --- The strategy ---
  virtual void SendFiles() = 0;
  virtual void BuildReadFileList() = 0;
  virtual void GetMail() = 0;
  // What an earlier session of either mode left for m_User, finished before
  // anything is fetched: the sum of a block the server has let go is dropped,
  // a block split but not yet let go is let go, and the messages received and
  // kept but not yet delivered are delivered. Called after each user's login.
  // False, `why` telling which file, when a restart file of m_User that is
  // this user's own cannot be read now: then nothing of m_User's is
  // delivered or fetched (its mail stays on the server), and the next
  // session tries again.
  bool DeliverPending(wxString& why);

  int ParseLoginReply();
  bool ChkAndDnldTalloraIni();

  // Folded byte sum and byte count of a file; false, errno telling why, when
  // it cannot be read.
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

  // The Send gauge shows what left the machine, not what was handed to the
  // socket, whose queue holds minutes of a slow link. It follows files in
  // the order they are handed over: the first one not yet gone whole, which
  // shows 100 % once it is gone before the gauge moves on to the next.
  // BeginSendGauge starts it afresh at 0; GaugeFile says that the next
  // `size` bytes handed to the socket are one file; UpdateSendGauge shows
  // what has left now (nothing, while the system cannot tell).
  void BeginSendGauge();
  void GaugeFile(int64_t size);
  void UpdateSendGauge();
  // While it lives, the gauge also moves at each slice of the socket's waits
  // that brings nothing, as its queue drains (the wait for the server's
  // answer among them), and once more when it ends.
  class SendGaugeWatch {
   public:
    explicit SendGaugeWatch(CMail& session);
    ~SendGaugeWatch();
    SendGaugeWatch(const SendGaugeWatch&) = delete;
    SendGaugeWatch& operator=(const SendGaugeWatch&) = delete;

   private:
    CMail& m_session;
  };

  void Connect();
  void ConnectFast();
  // "BYE"; then, unless the caller does it once it has let go of the link,
  // what is left of the sent files' work (FinishSentFiles).
  void Disconnect(bool finishSent = true);
  // Sets the cancel flag, saying why.
  void Shutdown(t_CancelReason why = CANCEL_UNSAID);
  // From Begin to End a cancel does not cut the connection: the server's
  // answer for what has gone out whole is waited for (at most `seconds`),
  // since without it what the server took would be sent or delivered again.
  // A cancel in that time says at once that the session waits, for `what`
  // and why. Only the transfer's own thread begins and ends a hold.
  void BeginCancelHold(const wxString& what, int seconds);
  void EndCancelHold();
  // "<phase>: ..." for a transfer that a cancel broke off, in the words of
  // its reason.
  wxString CanceledText(const char* phase) const;

  // What this transfer could not do though it ran to its end (no local user
  // to receive for, a mail that could not be delivered): the session's last
  // lines say so instead of calling it complete.
  void NoteShortfall(const wxString& what);
  // Also how many mails could not be delivered.
  wxArrayString Shortfalls() const;

  // What a try leaves undone, for its last lines, however it ended.
  // The outbox as it is at the end: how many mails stay there (whether the
  // send phase listed them or they came during the session) and, by name,
  // what stays at a mail's name but is no mail file. Empty when none stays.
  wxArrayString OutboxUndone() const;
  // The server: the mail of each local user whose receive did not end, as
  // far as the login said mail waits; any mail of the users not reached;
  // any mail at all when the receive phase never began.
  wxArrayString ServerUndone() const;
  // What stays undone when no try began: every mail of the outbox, and any
  // mail on the server (OutboxUndone and ServerUndone of a try that did
  // nothing).
  static wxArrayString UndoneBeforeAnyTry();

  // Whether to resume the interrupted upload (send) or download: true with
  // [Mail] autorestart, else the user's answer (true only for Yes). A
  // question that the program's end left unanswered stops the session
  // (thrown) and keeps the interrupted transfer.
  bool RestartTransfer(bool send);
  static void PurgeRestartFiles();
  // The outbox's mails to send now, after the outgoing filter. What is
  // neither sent nor rejected (a link, a FIFO or a folder at a mail's name, a
  // mail too large to send) stays in the outbox, and the log says why once
  // for this transfer object.
  int BuildSendFileList();
  // The outbox as it stands now, on the listing made before: a listed mail
  // that is gone leaves the send list, one that came or changed since is
  // filtered and listed, one that stays as it was listed is not read again.
  // Gives the mails to send.
  int TakeOutbox();
  // A mail that may still be being written now (a mail program that writes
  // in place, in pieces): once logged in, the session waits for such mails
  // until each has been quiet the quiet period (at most that long, said in
  // the log before the wait); one that changed meanwhile waits for the next
  // session, and the log says so. Runs through the link clock.
  void WaitForQuietMails();
  // Whether the file whose entry is `entry` may still be being written, asked
  // now (quiet_period::StillBeingWritten); `ago` (when given) then tells how
  // long ago it changed, in milliseconds.
  static bool ChangedLately(const CSentRecord::Reading& entry, int64_t* ago = nullptr);
  // The work of the send phase that needs no link and that a strategy does
  // for the mails listed (the per-file mode compresses them): run by
  // PrepareSend once the outbox is listed.
  virtual void PrepareListed() {}
  // Removes the per-file mode's compressed copies that a killed session of
  // either mode left in the restart folder.
  void SweepSendCopies();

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
  // The usage line ("Send") of a mail that went as `went` (its length, and
  // the header fields those very bytes hold) at `when` (GetCurFmtTime's), as
  // bytes.
  static std::string SentUsageLine(const CSentRecord::Reading& went, const std::string& when);
  // Appends lines to the usage log, on disk when `flush`; false (the log
  // telling why) when they could not be written.
  bool AppendAccLines(const std::string& lines, bool flush);
  void LogRcvAccounting(const wxString& user, const wxString& path);
  static wxString GetCurFmtTime();
  static int CharFindRight(wxString& text, char c, unsigned int start);
  static int CharFindLeft(wxString& text, char c, unsigned int start);

  // --- Local delivery ---
  // The robot's look at a received mail: how it is delivered, or (`keep`)
  // that it stays where it is for the next session, neither delivered nor
  // dropped (the session says so among what it could not do).
  t_BigMailNotificationEnum BigMailHook(const wxString& path, bool& keep);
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
  // A name from outside as the name of a mail's file (in a spool, in the
  // restart folder): SafeFileName's without its leading dots. A dot name is
  // hidden from the mail client and has the shape of the names the program
  // keeps for itself there (hidden copies, temporary files). Empty when
  // nothing usable is left.
  static wxString MailFileName(const wxString& name);
  // Removes a file when it exists; a missing file is no error.
  static void DropFile(const wxString& path);

  // --- Received mail kept in the restart folder until it is delivered ---
  // The user's journal of messages not yet delivered, and the ids of those of
  // them already handled by an interrupted pass.
  wxString JournalPath() const;
  wxString IdsPath() const;
  // The ids file opened for appending (owner-only when made); -1 on failure.
  int OpenIdsForAppend() const;
  // Opens a file of the data folder for appending (a restart file, a CSV
  // log), with the rights `mode` when it is made: never through a link and
  // never waiting on a FIFO. What stands there and is no file this program
  // wrote (a link, a FIFO, a device) is named in the log and set aside as
  // damaged, and a new file begins. -1 on failure, `why` (when given)
  // telling why in words naming the file.
  static int OpenForAppend(const wxString& path, wxString* why, mode_t mode = 0600);
  // Adds messages of the restart folder to m_User's journal (and the block
  // they came from, when given). True once the journal and the messages are
  // on disk: only then may the server be told to let them go.
  bool AddToJournal(const std::vector<wxString>& names, const std::pair<unsigned, int64_t>* block,
                    wxString& error);
  // Reads m_User's journal (none: empty). What stands there and is no
  // journal of this user's (a link, a FIFO, a folder, another user's file,
  // or one larger than its reader takes) is named in the log and set aside
  // as damaged, and an empty journal begins. False, `error` (when given)
  // telling why, when this user's own journal cannot be read now: then it
  // must not be replaced.
  bool ReadUserJournal(restart_files::Journal& journal, wxString* error);
  // m_User's journals set aside as damaged: one that is this user's own and
  // can be read now gives the messages it names that no other journal names
  // back to m_User's journal, and goes; the others are named in the log and
  // in the session's last lines with the files of the restart folder that no
  // journal names, which may be what they named.
  void ReviewSetAsideJournals();
  // Delivers m_User's journal; what cannot be delivered stays in it.
  void DeliverJournal();
  // The same for the journal as it was just read from m_User's file. False
  // (nothing delivered, `why` telling why) when m_User's ids file, this
  // user's own, cannot be read now.
  bool DeliverJournal(const restart_files::Journal& journal, wxString* why = nullptr);
  // --- Delivery once the link is let go ---
  // Leaves the delivery of what the receive phase acknowledged (the batch
  // mode's blocks, in the journal before their "ACK") to DeliverReceived,
  // which the caller runs on the thread that received, once it has let go
  // of the link: the provider waits for nothing while the mail lands.
  // Without it each block is delivered right after its "ACK".
  void DeliverAfterLink() { m_bDeliverAfterLink = true; }
  // Delivers, user by user, what the receive phase left for it, from each
  // journal as it stands now; what cannot be delivered stays there for the
  // next session, and the session's last lines count it (Shortfalls). Then
  // the robot opens what the session's mails asked it to.
  void DeliverReceived();
  // DeliverReceived where nothing may be thrown (an end): what it could not
  // do stays in the journal for the next session.
  void DeliverReceivedQuietly() noexcept;
  // After a block's "ACK" (or a break while it went): m_User's journal is
  // delivered now, or left to DeliverReceived.
  void DeliverAcknowledged();
  // Whether the delivery stops here: at any stop while the session holds the
  // link, only at the program's end once it let go of it.
  bool DeliveryStopped() const;
  // The names of the restart folder's message files taken so far, and for
  // each name wanted again the next suffix to try: n messages under one name
  // are named with n look-ups, not n * n / 2.
  struct TakenNames {
    std::set<wxString> names;
    std::map<wxString, int> next;  // a wanted name -> the first "~k" not tried yet
  };
  // Names of the messages kept in the restart folder for any user; every name
  // the folder holds when a journal there cannot be read or was set aside.
  TakenNames TakenMessageNames();
  // A name for a new message file of the restart folder: the wanted one (as
  // MailFileName gives it) when it is usable and free, else a fresh one ("~1",
  // "~2"... added, the wanted name cut short where the whole would be longer
  // than a journal takes), never one that `taken` holds. The result joins
  // `taken`.
  static wxString FreshMessageName(const wxString& wanted, TakenNames& taken);

  // --- The upload batch that the batch mode keeps in the restart folder until
  // the server acknowledges it (defined with the batch upload, in MailPro.cpp) ---
  // What the map keeps of the batch after its pairs, so that the upload's
  // acknowledgement, or the server's sum at a later session, settles the
  // batch from the map alone: what each entry held, and the batch's files as
  // they went. A map of the earlier release holds none of it (`known` false).
  struct KeptBatchFacts {
    bool known = false;
    int64_t batchLength = -1;   // "client.x"
    int64_t packedLength = -1;  // "client.x.bz2"
    unsigned packedSum = 0;     // its folded sum: the server's chk 4 once it took the batch whole
    // A mail (it gets a usage line), a transfer file, or the fetch entry
    // (no source: nothing of it is in the map's pairs).
    enum class Kind { Mail, File, Fetch };
    struct Entry {
      wxString name;               // as its header (and its pair in the map) names it
      CSentRecord::Identity sent;  // its bytes (length, digest) and the source's time then
      Kind kind = Kind::Mail;
    };
    std::vector<Entry> entries;  // in the batch's order
  };
  // Reads the batch's map (entry name -> source file) and, when given,
  // `facts`; false when it is missing, damaged or could not be read
  // (`readErr`, when given, then telling why: 0 for a map read whole and
  // found damaged).
  static bool ReadMapStateFile(CMapStringToString& map, const wxString& path, int* readErr = nullptr,
                               KeptBatchFacts* facts = nullptr);
  // Removes from the outbox (or transfer folder) each source of the batch's
  // entries that the server took and that still holds what went, and logs
  // it as sent: by `facts` when they are known, else by the batch's own
  // bytes. False, `why` (when given) naming the file, when the batch (the
  // user's own file) is needed and cannot be read whole now: then nothing is
  // removed. A batch that is needed and damaged is named and set aside, and
  // the log says which mails may go a second time.
  bool UnwindSentFiles(const wxString& batch, CMapStringToString& map, wxString* why = nullptr,
                       const KeptBatchFacts* facts = nullptr);
  // What the kept batch's own bytes tell went of each of its entries (for a
  // map of the earlier release, which tells none of it): `facts` gets its
  // whole entries in its order, their times unknown, and `damage` (when it
  // is damaged or cut short, or missing) why it tells no more. 0, or why it
  // could not be read now.
  int ReadKeptEntries(const wxString& batch, KeptBatchFacts& facts, wxString& damage);
  // Reads the kept batch's map and the sources it names, before the session
  // connects, so that settling the batch reads none of them while the link
  // is held; the settle takes the map as read here.
  void ReadKeptSources();
  struct KeptMapReading {
    bool done = false;  // read (or found missing) and not yet taken
    bool read = false;
    int err = 0;        // as ReadMapStateFile's readErr
    CMapStringToString map;
    KeptBatchFacts facts;
  };
  KeptMapReading m_KeptMap;
  // Names the kept batch's copies ("client.x", its ".bz2") that are not what
  // `facts` say went, and sets them aside: true when both are as they went
  // (or gone).
  bool CheckKeptCopies(const KeptBatchFacts& facts);
  // What became of the batch kept from an earlier session.
  enum class KeptBatch {
    None,     // there is none, or it is not what the server last took whole
    Settled,  // the server had taken it whole: settled as sent
    Unread,   // a file of it, the user's own, cannot be read now: it stays as it is
  };
  // After login: when the server holds none of an upload and its last whole
  // upload is the kept batch that was never acknowledged to us (the "ACK" was
  // lost), the batch is settled as sent: its sources leave the outbox and the
  // send list, and its files go. A file of the batch that cannot be read now
  // is a passing refusal, `why` naming it: the batch may have reached the
  // server, so it is neither settled nor dropped, and nothing is sent until a
  // session can read it (HoldKeptBatch).
  KeptBatch SettleKeptBatch(wxString& why);
  // Says in the log and in the session's last lines that nothing is sent
  // while the kept batch cannot be read (`why` naming its file).
  void HoldKeptBatch(const wxString& why);
  // Whether the kept batch's file `path`, which could not be read (errno
  // `err`; `limit` its reader's bound), is the user's own refused for a
  // moment; `why` then names it. A file that is gone, or is no file of ours,
  // is not.
  static bool KeptBatchRefused(const wxString& path, int err, int64_t limit, wxString& why);
  // Removes the kept batch's files ("client.x", its ".bz2" and its ".map").
  void DropKeptBatch();
  // Whether any file of the kept upload batch stands in the restart folder.
  bool KeptBatchStands();

  // --- A block that the batch mode split here and the server may still hold ---
  wxString BlockPath() const;  // the compressed block of m_User
  wxString AckPath() const;    // sum of m_User's last block that was split
  // The "xack" value for m_User: the sum of the last block split here that
  // the server has not yet let go; 99999 when there is none.
  unsigned XackValue();
  // Remembers the sum of a block split into the journal and deletes its files:
  // from here on the server may let it go.
  bool LetBlockGo(unsigned sum);

  // --- The record of delivered mail, one per user for both transfer modes ---
  // Each received message that was handled (delivered, kept in the journal for
  // the next session, or taken by the robot) is remembered by the name the
  // server gave it and a digest of its bytes, each entry flushed to disk as
  // its message lands and before the "ACK" that lets the server forget it. A
  // message that comes again (after a lost "ACK", or in the other mode) is
  // looked up there: whatever became of its spool copy and whatever local name
  // it got, it is not delivered twice. A message is named as the per-file mode
  // announces it; a block's message by its index name with that mode's
  // ".bz2", so that one record serves both modes. An entry lives as long as
  // the server may send its message again: kRecordSessions of m_User's
  // sessions after it last came (the server sends a message whose "ACK" was
  // lost at the next session, whenever that is), and the record keeps at
  // most the kRecordEntries newest. The calendar decides nothing: a boat
  // laid up for months, or a clock put right, keeps every entry.
  static const int64_t kRecordSessions = 100;
  static const size_t kRecordEntries = 50000;
  struct Handled {
    std::string name;    // as the per-file mode announces it
    std::string digest;  // SHA-256 of the decompressed bytes, in hexadecimal
  };
  // m_User's record in the restart folder.
  wxString RecordPath() const;
  // Reads m_User's record, dropping what is past the bounds (and then writing
  // it back, durably). With `newSession`, a session of m_User's begins: the
  // record counts it (once a login, before anything is fetched), and its
  // entries age by it. A file there that is no record of this user's (a
  // link, a FIFO, a device, another user's file, far too large) is named in
  // the log and set aside as damaged, and a new record begins. False, `why`
  // (when given) telling why, when this user's own record cannot be read
  // now: a message the server sends again could then land twice.
  bool LoadRecord(wxString* why = nullptr, bool newSession = false);
  bool InRecord(const Handled& h) const;
  // Adds entries to the record, flushed to disk unless `flush` is false (a
  // later flush of the restart folder's disk covers them then). False,
  // `error` telling why, when they could not be written.
  bool AddToRecord(const std::vector<Handled>& handled, wxString& error, bool flush = true);
  // AddToRecord for one entry, left for the restart folder's flush; a
  // failure is logged, and false.
  bool RecordNow(const Handled& h);
  // The SHA-256 of a file's bytes in hexadecimal; false when it cannot be read.
  static bool FileDigest(const wxString& path, std::string& hex);
  // The same for the rest of the file open as `fd` (errno telling why).
  static bool DigestOf(int fd, std::string& hex);

  // --- Spool copies about to take their names ---
  // Before a hidden copy is given its name in a spool, a line naming the mail
  // (its message id), the folder it goes to and the hidden copy goes to m_User's
  // intents. The hidden copy leaves its name in the same step that gives the
  // copy its own (a rename that never replaces), so at the next session the
  // hidden copy tells what became of the mail: still there, the copy never
  // took its name; gone, it did, whether the mail client has fetched it since
  // or not. Those settled as delivered are kept ("<id> <place>" lines with
  // the record's session they were settled in, as long as the record keeps
  // its entries) until the mail is handled again, so that no recipient gets
  // it twice.
  wxString IntentPath() const;
  // Settles m_User's intents left by an earlier session: the copies made join
  // m_DeliveredTo, and each hidden copy that never took its name is removed.
  // False, `why` (when given) telling why, when this user's own intents
  // cannot be read now.
  bool SettleIntents(wxString* why = nullptr);
  // Drops the intents of the mails handled since the last settle, once what
  // records them (the record, the ids file, the journal) is on disk. Those of
  // the messages `kept` names (by message id) stay, and so do those of every
  // message that m_User's journal keeps from this session (m_KeptInJournal):
  // a message still in the journal, or one the record could not take, has
  // nothing else that tells the next session which of its copies were made,
  // should the mail client fetch them meanwhile.
  void ClearIntents(const std::set<wxString>& kept = std::set<wxString>());
  // The message ids of what m_User's journal keeps after this session's
  // deliveries of it.
  std::set<wxString> m_KeptInJournal;

  // --- Outgoing files the provider acknowledged ---
  // What went of one outgoing file, when no read of this session knows it:
  // the bytes (length and digest) that went, and the file's time then when
  // it is known.
  struct SentBytes {
    CSentRecord::Identity id;
    bool timed = false;
  };
  // Records the files the provider acknowledged (the outbox's mails, the
  // file-transfer files) as sent, with the usage line each mail of
  // `accounted` is owed, in one write on disk, and leaves their usage lines
  // and deletes to FinishSentFiles, once the link is let go: one whose delete
  // fails is never sent again, as a later send phase deletes it. A file
  // counts as sent only as the bytes that went: what the read that built the
  // upload found (m_SentReadings), else `sent`, which a file is then checked
  // against now: one that holds other bytes changed after it was sent and
  // stays, to go again; one that cannot be read now is never deleted: it
  // stays, recorded as what went when its time is known (a later session
  // deletes it if it still holds that, or sends it), else to go again; one
  // whose path is gone and whose bytes stand at another path of the
  // outgoing folders was moved there, and is that file. A usage line names
  // what went, from the read that found those bytes; for a mail whose file
  // no longer shows them, what `describe` finds of it where it went (the
  // upload), given the paths of those mails.
  using Describe = std::function<std::map<wxString, CSentRecord::Reading>(const std::vector<wxString>& paths)>;
  void DropSentFiles(const std::vector<wxString>& paths,
                     const std::map<wxString, SentBytes>& sent = std::map<wxString, SentBytes>(),
                     const std::set<wxString>* accounted = nullptr, const Describe& describe = nullptr);
  // Writes the usage lines the record of sent files owes into the usage log,
  // each once: a line put there by a session that died before it could say
  // so is found where it was put and not written again. Before the lines are
  // written the record says where they go (on disk); once they are, the
  // record no longer owes them (in memory: the caller saves it). Under the
  // record's lock. False (the log telling why) when they could not be
  // written now: they stay owed.
  bool PayOwedUsage();
  // Once the session is done with the server (after "BYE"; when it broke
  // off, once the link is let go; at the latest when the object goes): writes
  // the usage lines owed, then deletes the files DropSentFiles recorded that
  // still hold what went (one changed since stays, to go again, and the log
  // says so; one moved since is deleted where it went), and drops their
  // entries from the record once the deletes are on disk. Each call does
  // what is left of that.
  void FinishSentFiles();
  // FinishSentFiles where nothing may be thrown (an end, a destructor): what
  // it could not do stays for the next call.
  void FinishSentFilesQuietly() noexcept;
  // Writes the record of sent files as it stands, the log saying so when it
  // cannot be.
  void SaveSentRecord();
  // The work of the send phase that needs no link: the files recorded as
  // sent at earlier sessions are settled, the outbox listed, and what a
  // batch kept from an earlier session names is read. The transfer thread
  // runs it before it connects; SendMail runs it when nobody did.
  void PrepareSend();
  // Before the send phase lists what to send: the usage lines an earlier
  // session owed are written; each file recorded as sent that still holds
  // what was sent (whatever its time) is deleted now, the log saying so, and
  // is never sent, as is a file that holds those bytes where one that went
  // was moved; an entry whose file is gone or holds something else goes. A
  // record that is damaged or no record of this user's is set aside, and the
  // log and the session's last words name the outgoing files that may go a
  // second time. False, `why` telling why, when the record cannot be read
  // now: then nothing may be sent, as nothing tells which files went already.
  bool SettleSentFiles(wxString& why);
  // Says what a record of sent files set aside may have named.
  void TellLostRecord(const CSentRecord& record);
  // Says in the log (an error) and in the session's last words that the
  // outgoing files `paths` may go a second time, as `why` (naming what was
  // lost) tells.
  void TellMayGoTwice(const wxString& why, std::vector<wxString> paths);
  // The outgoing files that were there at `at` already (modified then or
  // before) and that `except` does not hold.
  std::vector<wxString> OutgoingOlderThan(const struct timespec& at,
                                          const std::function<bool(const wxString&)>& except = nullptr);
  // The outgoing files (the outbox's mails, and the files of the outgoing
  // transfer folders while file transfers are on) that the record of sent
  // files does not name and `except` does not hold: where a sent file whose
  // own path is gone may have been moved.
  std::vector<wxString> MoveCandidates(const std::function<bool(const wxString&)>& except = nullptr);
  // Says in the log that `now` holds what went as `was`, whose own path is
  // gone: it is that file, moved or renamed since it went; `deleted` whether
  // it is deleted as sent now.
  void TellMoved(const wxString& now, const wxString& was, bool deleted);
  // What the read that built the upload found of each file it put there,
  // by path: the identity recorded once the file is acknowledged.
  std::map<wxString, CSentRecord::Reading> m_SentReadings;
  void KeepSentReading(const wxString& path, const CSentRecord::Reading& reading);
  // Whether the file at `path` went already (at an earlier session or in
  // this one) and could not be deleted, or may have and cannot be read now:
  // it is not sent.
  bool SentBefore(const wxString& path) const { return m_SentBefore.count(PathBytes(path)) != 0; }
  // SentBefore for a file as it stands now: one that holds other bytes than
  // what went under its name is a new file, sent as any other, and the log
  // says so; one that holds them (whatever its time), or cannot be read now,
  // still counts as sent.
  bool SentBeforeAsItStands(const wxString& path);
  // The take of the outbox: among `fresh` (files it found that nothing names
  // as sent), those that hold what went of a file SentBefore names whose own
  // path is gone (`seen`: the paths it found that SentBefore names) are that
  // file, moved since: they count as sent, and are deleted with this
  // session's sent files. Gives those files.
  std::vector<wxString> TakeMovedSent(const std::vector<wxString>& fresh, const std::set<std::string>& seen);

  // --- State ---
  // The message ids handled in this download, each with the name of the mail
  // first handled under it in this pass (none for the ids an interrupted
  // earlier pass left), for the log's word on a repeat. Ids as bytes: the
  // map holds one entry for every mail of a block.
  std::unordered_map<std::string, wxString> m_MsgIds;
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
  std::set<wxString> m_HeldInOutbox;  // what BuildSendFileList logged as staying
  // Each mail's entry when the listing read it: the outbox taken later
  // lists the mail again only when it changed.
  struct ListedMail {
    CSentRecord::Reading entry;
  };
  std::map<wxString, ListedMail> m_Listed;
  // Whether the last take read the whole outbox with each of its folders
  // watched from before its names were read: while nothing changed there
  // since, what it found stands.
  bool m_OutboxTaken = false;
  CFolderWatch m_OutboxWatch;
  std::set<std::string> m_SentBefore;  // the paths SentBefore names, the file system's bytes
  std::unique_ptr<CSentRecord> m_Sent;  // the record of sent files, as this send phase holds it
  // Recorded as sent, deleted once the server is done with, while each still
  // is what went: what went, and the reading that found those bytes there,
  // whose entry tells without a read that it stayed as it was. `named` is the
  // path the record names it by (where it was before it was moved, when it was).
  struct SentFile {
    wxString path;
    wxString named;
    CSentRecord::Identity id;
    CSentRecord::Reading proof;
    bool proven = false;
  };
  std::vector<SentFile> m_SentToDelete;
  // The sum of the upload batch whose acknowledgement DropSentFiles records
  // now (empty: none): named in the record with its mails.
  std::string m_AckingBatch;
  // Deleted in this send phase, their entries still in the record: the
  // path the record names, and the file deleted.
  std::vector<std::pair<wxString, wxString>> m_SentDeleted;
  // What PrepareSend found: whether it ran, and why nothing may be sent
  // (empty: the outbox was listed).
  bool m_bSendPrepared = false;
  wxString m_SendRefused;
  wxArrayString m_Shortfalls;
  std::set<wxString> m_Undelivered;  // the ids of the mails a delivery failed for
  // The ids of the mails held back for a tag that the damaged sub-account
  // list may have lost (see CSubAccounts::Knows), and whether the last
  // DeliverMessage held its mail.
  std::set<wxString> m_Held;
  bool m_bHeld = false;
  // The ids of the mails an earlier session held and named already (the
  // "H <id>" lines of m_User's ids file): a session names only the mails it
  // holds for the first time, and counts them all.
  std::set<wxString> m_HeldBefore;
  CSubAccounts m_SubAccounts;
  std::map<wxString, wxFileName> m_SubAccountDirs;  // by sub-account, lower case (see GetUserDir)
  wxDateTime m_StartTime;
  std::mutex m_holdMutex;  // the cancel hold below
  wxString m_HoldWhat;     // empty: no hold
  int m_nHoldSeconds = 0;
  bool m_bHoldSaid = false;

 protected:
  // DoLocalDelivery that also hands back the message id it used.
  bool DeliverMessage(const wxString& path, const wxString& user, const wxString& name,
                      t_BigMailNotificationEnum notify, wxString& id);
  // Flushes to disk the files the last DeliverMessage wrote (spool copies,
  // unpacked attachments) and their folders' entries, so that what records
  // the mail as delivered never reaches the disk before its copies. False
  // (errno telling why) when a flush failed.
  bool FlushLanded();
  // Words for a file that could not be written here, which no provider can
  // mend: for a full disk, the folder and the room that `step` needs there,
  // else the system's reason.
  static wxString LocalWriteFailureText(const wxString& step, const wxString& target,
                                        const WriteFailure& failure);
  // Reads m_User's restart file `path` (the record, the intents, the ids)
  // whole, as far as its reader's bound. No file: empty. What stands there
  // and is no file of this user's goes aside as damaged, and a new one
  // begins: empty too. False, `error` (when given) and the log telling why,
  // when this user's own file cannot be read now: it stays as it is.
  bool ReadRestartFile(const wxString& path, std::string& text, wxString* error);
  // The settings as one consistent copy.
  t_Settings Settings();
  // The restart folder with its separator.
  wxString TmpDir() const { return m_TmpPath.GetPathWithSep(); }

  // The folders each mail (by message id) reached, as the restart files
  // name them (see Landing::mark), so that a message kept because one of
  // its copies failed is not given again to the folders that have it.
  std::map<wxString, std::set<wxString>> m_DeliveredTo;
  // Notes one "<id> <folder>" of the restart files in m_DeliveredTo.
  void NoteDelivered(const wxString& entry);
  // The ids-file lines ("T <id> <folder>") of the copies made of message
  // `id`, for a message that is kept because another of its copies failed
  // or was held, and "H <id>" when the last DeliverMessage held it.
  std::string CopiesMadeLines(const wxString& id) const;
  // The spool copies this transfer object made: a copy of the same bytes
  // under the same name found in a spool is the mail delivered already only
  // when an earlier session made it.
  std::set<wxString> m_MadeHere;
  std::vector<wxString> m_Landed;  // the files the last DeliverMessage wrote
  // Where a recipient's copy goes: the input folder of its file-transfer
  // account, which gets the attachments, else its spool folder; `place` is
  // that folder by its real path ("U " or "S " before it; the file system's
  // bytes, one character to a byte), one for every name that leads there;
  // `mark` is what the restart files record of a copy made there ("S2 " or
  // "U2 ", then the folder as delivery names it, restart_files::InDataFolder,
  // and its real path, each in hexadecimal).
  struct Landing {
    wxFileName folder;
    bool unpack = false;
    wxString place;
    std::string name, real;  // as `mark` holds them
    wxString mark;
  };
  Landing LandingOf(const wxString& recipient);
  Landing SpoolLanding(const wxString& recipient);
  void Mark(Landing& at, char kind);
  // The folders the mail DeliverMessage hands out has reached (made) or
  // failed to reach in this pass, by place: each gets one copy.
  struct Reached {
    bool made = false;
    wxString mark;
  };
  std::map<wxString, Reached> m_MailFolders;
  // Whether the restart files' `recorded` folder of a copy made is the one
  // `at`, where `target` leads now. Each form ever written is read: this
  // one's (its name relative to the data folder and its real path: either
  // names it, so a move of a spool behind a link or of the whole data
  // folder still does); the real path alone, which names it while the data
  // folder stands where it stood; and the recipient's name, which names the
  // user's own folder but not a tag's, which may have led to its user's
  // folder or to a crew member's: the duplicate look decides there.
  bool RecordedFor(const wxString& recorded, const wxString& target, const Landing& at) const;
  // Deliver's copy into the spool folder `at` of `recipient`.
  bool CopyIntoSpool(const wxString& path, const wxString& recipient, const wxString& name, const Landing& at);
  // Flushes spool copies (and their folders' entries) to disk: one flush of
  // each file system for the whole group. False (errno telling why) when a
  // flush failed.
  static bool FlushCopies(const std::vector<wxString>& files);
  // The message id of the mail DeliverMessage is handing out, for its intents.
  wxString m_DeliveringId;
  // m_User's settled intents as they stand in its file ("D" lines), and
  // whether intents were added since.
  std::string m_SettledIntents;
  bool m_IntentsAdded = false;
  // Adds one line to m_User's intents for the mail m_DeliveringId names;
  // false (the log telling why) when it could not be written.
  bool AddIntent(const std::string& line);
  // The lines added to m_User's intents since the last settle for the mails
  // `kept` names (by message id), in the order they were written; false (the
  // log telling why) when the file cannot be read back.
  bool KeptIntentLines(const std::set<wxString>& kept, std::string& lines);
  std::map<std::string, int64_t> m_Record;  // "<digest> <name>" -> the session it last came in
  // The session of the record's user (m_RecordUser) that this object is in,
  // once it loaded that record (m_RecordKnown).
  int64_t m_RecordSession = 0;
  wxString m_RecordUser;
  bool m_RecordKnown = false;
  // Loads m_User's record unless this object did already: the session its
  // entries are stamped with. False, `why` telling why, when it cannot be read.
  bool KnowRecordSession(wxString* why);
  // DeliverAfterLink: whether it was asked, the users whose journals wait for
  // DeliverReceived, in the order they were received, and whether the robot's
  // look at the session's end waits for it too.
  bool m_bDeliverAfterLink = false;
  std::vector<wxString> m_DeliverLater;
  // Set while DeliverReceived runs: off the link, only the program's end
  // stops the delivery (m_bProgramEnding, whatever stop came first); a Stop
  // that left the mail for the next session would land it on that one's link.
  bool m_bDeliveringAfterLink = false;
  std::atomic<bool> m_bProgramEnding{false};
  bool m_bReceivedOwed = false;
  // How far the receive phase got, for ServerUndone.
  bool m_bReceiveBegun = false;
  wxArrayString m_ReceiveUsers;  // the local users to receive for, in order
  enum t_ReceiveState { RECEIVE_MAIL_WAITS = 1, RECEIVE_ENDED = 2 };
  std::map<wxString, int> m_ReceiveState;  // per user reached: what its login said, or ended
  bool m_bGetFileLocalError;  // the last GetFile failed on the local file, not the wire
  bool m_bDownloadRefused;    // the user's download was refused; its mail stays on the server
  int m_nLastProgress[2];     // last posted percent per direction (-1: none yet)
  // The files the Send gauge follows, each as its span of the socket's
  // handed bytes (CBlockingSocket::Handed).
  struct GaugeSpan {
    int64_t start, size;
  };
  std::deque<GaugeSpan> m_GaugeFiles;

 private:
  void RefusedLogin();
  bool CutLog(const wxString& path, wxMutex& lock);
};

