#include "transfer/Mail.h"
#include "transfer/RobotHook.h"
#include "core/DataFolderNames.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/FolderWalk.h"
#include "core/IniBase.h"
#include "core/QuietPeriod.h"
#include "connection/IPDialClock.h"
#include "transfer/FileTransferAccounts.h"
#include "transfer/RemoteMailAccounts.h"
#include "transfer/OutFilter.h"
#include "transfer/SentRecord.h"

#include <wx/arrimpl.cpp>
#include <wx/file.h>
#include <wx/filefn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

WX_DEFINE_OBJARRAY(ArrayOfCReadFileInfo);

wxMutex g_mtx_CMail_TalloraCon;
wxMutex g_mtx_CMail_TalloraAcc;

namespace {

const int64_t kLogLimit = 0xA00000;     // a CSV log above this is cut
const int64_t kLogDropAtLeast = 0x4FFFFF;

}  // namespace

// ------------------------------------------------------------ construction

CMail::CMail(wxEvtHandler* frame, bool firstOfRun, std::shared_ptr<const CIniReading> ini)
    : CIPGlue(nullptr, firstOfRun, std::move(ini)),
      CMailTools(),
      m_nPendingDownload(0),
      m_nServerBytes(0),
      m_nLastUploadSum(0),
      m_nMailWaiting(0),
      m_nNetIniSum(0),
      m_pFrame(frame),
      m_bGetFileLocalError(false),
      m_bDownloadRefused(false) {
  m_nLastProgress[0] = m_nLastProgress[1] = -1;
  CInit init(NetIni(), IniReading());
  m_OutBoxPath = init.GetInBoxPath();
  m_TmpPath = init.GetTmpPath();
  if (!wxDirExists(m_TmpPath.GetPath())) wxMkdir(m_TmpPath.GetPath(), 0700);
  if (!wxDirExists(m_OutBoxPath.GetPath())) wxMkdir(m_OutBoxPath.GetPath(), 0700);
  m_bAbort = false;
  m_SubAccounts.Read();
  m_StartTime = wxDateTime::Now();
}

CMail::~CMail() {
  // What a session that broke off left of the sent files' work.
  FinishSentFilesQuietly();
  CleanUpAccLog();
  CleanUpConLog();
}

t_Settings CMail::Settings() { return GetAppContext().GetTheRegistry()->GetCopy(); }

// ------------------------------------------------------------ phases

void CMail::PrepareSend() {
  m_bSendPrepared = true;
  m_SendRefused.clear();
  m_SendList.Empty();
  wxString unread;
  if (!SettleSentFiles(unread)) {
    m_SendRefused = unread;
    return;
  }
  SweepSendCopies();
  BuildSendFileList();
  PrepareListed();
  ReadKeptSources();
}

void CMail::SweepSendCopies() {
  // The per-file mode's copies a killed session left, in either mode: nothing
  // resumes a per-file upload, and the batch mode makes none.
  WalkFolder(
      m_TmpPath.GetPath(),
      [&](const wxString& path, FolderEntry kind) {
        if (kind == FolderEntry::File && restart_files::IsSendCopyName(path.AfterLast(wxFILE_SEP_PATH)))
          DropFile(path);
        return true;
      },
      false);
}

void CMail::SendMail() {
  SendStatusBar(0);
  CFileTransferAccounts transfers;
  CRemoteMailAccounts remote;
  if (!m_bSendPrepared) PrepareSend();
  m_bSendPrepared = false;  // a later send phase lists the outbox again
  if (!m_SendRefused.empty()) {
    // A passing failure: the next session tries again.
    Log(wxString::Format("Nothing is sent in this session: %s, which tells which outgoing files were sent already, "
                         "cannot be read now (%s). The outbox stays as it is until a session can read that file.",
                         CSentRecord(m_TmpPath.GetPath()).Path(), m_SendRefused));
    return;
  }
  // The outbox as it stands after the dial: a mail written meanwhile goes too.
  const int listed = TakeOutbox();
  if (listed == 0 &&
      !transfers.isFilesToTransfer([this](const wxString& path) { return SentBeforeAsItStands(path); }) &&
      !remote.isFetchMailAccounts()) {
    Log("No files to send");
    return;
  }
  if (m_bAbort) return;
  Log("Login main identity");
  if (!Login()) RefusedLogin();
  ParseLoginReply();
  // What went meanwhile is gone, what came is added; a mail still being
  // written waits.
  TakeOutbox();
  WaitForQuietMails();
  Log("Sending Mail");
  if (m_bAbort) return;
  SendFiles();
  if (m_bAbort) return;
  Log("Done Sending Mail");
}

void CMail::ReceiveMail() {
  // The tracking reports of the session are opened once, when it has received
  // them all, or stopped: after the delivery that waits for the link to be
  // let go, when there is one.
  struct OpenWhenReceived {
    CMail& mail;
    ~OpenWhenReceived() {
      if (mail.m_bDeliverAfterLink) mail.m_bReceivedOwed = true;
      else if (IMailRobotHook* hook = GetMailRobotHook()) hook->SessionReceived();
    }
  } openWhenReceived{*this};
  CInit init(NetIni(), IniReading());
  ReceiveStatusBar(0);
  bool whole = false;
  wxArrayString users = init.GetUserNames(&whole);
  m_ReceiveUsers = users;
  m_bReceiveBegun = true;
  if (init.IniUnread())
    NoteShortfall(wxString::Format("no mail was received (%s could not be read)", init.GetFile().GetFullPath()));
  else if (init.GetPasswordFile().GetFullName().empty())
    NoteShortfall(wxString::Format("no mail was received: %s names no password file of the local users "
                                   "([%s] %s)",
                                   init.GetFile().GetFullPath(), data_folder::kPasswordFile.section,
                                   data_folder::kPasswordFile.key));
  else if (users.empty())
    NoteShortfall(wxString::Format("no mail was received: no local user could be read from %s",
                                   init.GetPasswordFile().GetFullPath()));
  // Damage that dropped a local user stops his mail for good: each session
  // says so, until he is a local user again (or the copy is gone).
  wxString copy;
  const wxArrayString lost = whole ? init.UsersLostToDamage(users, &copy) : wxArrayString();
  if (!lost.empty()) {
    wxString names;
    for (const wxString& u : lost) names += (names.empty() ? "" : ", ") + u;
    Log(wxString::Format("ERROR: The local user%s %s %s listed in %s, which was damaged and set aside, and not in "
                         "the settings rebuilt in its place: no mail is received for %s, and it stays on the "
                         "server. Add %s again as local user%s (Options, Settings), or mend the settings from the "
                         "copy; then remove the copy.",
                         lost.size() == 1 ? "" : "s", names, lost.size() == 1 ? "is" : "are", copy,
                         lost.size() == 1 ? "him" : "them", lost.size() == 1 ? "him" : "them",
                         lost.size() == 1 ? "" : "s"));
    NoteShortfall(wxString::Format("the mail of %s stays on the server (no local user since %s was set aside as "
                                   "damaged)",
                                   names, copy));
  }
  if (m_SubAccounts.Unread()) {
    // Mail for a sub-account would land in its main account's spool, and
    // what waits in the restart folder too: nothing is received or delivered
    // until a session reads the list.
    const wxString list = m_SubAccounts.GetSubAccFilePath().GetFullPath();
    Log(wxString::Format("No mail is received or delivered in this session: the sub-account list %s could not be "
                         "read, so the spool that a sub-account's mail goes to is not known. The mail stays on "
                         "the server, and what was received already stays in %s, until a session can read it",
                         list, m_TmpPath.GetPath()));
    NoteShortfall(wxString::Format("no mail was received (%s could not be read)", list));
    return;
  }
  for (size_t i = 0; i < users.size() && !m_bAbort; ++i) {
    m_User = users[i];
    Log(wxString::Format("Receiving mail for %s", m_User));
    if (!Login(m_User, init.GetPassword(m_User))) RefusedLogin();
    ParseLoginReply();
    if (m_nMailWaiting != 0) m_ReceiveState[m_User] = RECEIVE_MAIL_WAITS;
    else m_ReceiveState[m_User] = 0;
    ChkAndDnldTalloraIni();
    // Messages kept by an interrupted session go before anything new.
    wxString unread;
    if (!DeliverPending(unread)) {
      // A passing failure of this user's own restart file: nothing of its
      // mail is touched, and the next session tries again.
      Log(wxString::Format("Nothing of the mail of %s is delivered or fetched in this session: it stays on the "
                           "server, and what was received already stays in %s, until a session can read that file",
                           m_User, m_TmpPath.GetPath()));
      if (m_nMailWaiting != 0)
        NoteShortfall(wxString::Format("the mail of %s stays on the server (%s)", m_User, unread));
      else if (wxFileExists(JournalPath()))
        NoteShortfall(wxString::Format("the mail received for %s stays in %s (%s)", m_User, m_TmpPath.GetPath(),
                                       unread));
      m_ReceiveState[m_User] = RECEIVE_ENDED;
      continue;
    }
    if (m_nMailWaiting != 0) {
      if (m_bAbort) break;
      m_bDownloadRefused = false;
      BuildReadFileList();
      if (m_bAbort) break;
      if (m_bDownloadRefused) {
        // Refused whole and left on the server (the log said why): the other
        // users go on.
        m_bDownloadRefused = false;
        NoteShortfall(wxString::Format("the mail of %s stays on the server", m_User));
        m_ReceiveState[m_User] = RECEIVE_ENDED;
        continue;
      }
      m_MsgIds.clear();
      GetMail();
      if (m_bAbort) break;
      Log(wxString::Format("Done receiving mail for %s", m_User));
    } else {
      Log("No mail on server");
    }
    m_ReceiveState[m_User] = RECEIVE_ENDED;
  }
}

void CMail::RefusedLogin() {
  Log(m_strLoginReply);
  Log("\n\nAn \"invalid login\" error usually occurs when either you have entered improper login "
      "information in the settings or your account has expired.  Please verify your account info "
      "by going to the Options->Settings menu and confirming your username and password.  Contact "
      "your provider should you continue to have problems.\n");
  throw -1;
}

int CMail::ParseLoginReply() {
  m_nPendingDownload = m_nServerBytes = m_nMailWaiting = m_nLastUploadSum = m_nNetIniSum = 0;
  std::string reply = WxToBytes(m_strLoginReply);
  return sscanf(reply.c_str(), "chk %d %d %d %d %d", &m_nPendingDownload, &m_nServerBytes,
                &m_nMailWaiting, &m_nLastUploadSum, &m_nNetIniSum);
}

namespace {

// Whether a new "Net.Ini" is read whole by the readers that will use it (see
// IniReadsWhole): the file in use is replaced only by one that they read as
// it stands and that names the hosts the sessions connect to. When the
// settings name the mail server by a name that the file in use maps, the new
// one maps it too: else the next session could not find the server. A file
// in use that cannot be read now (`inUseUnread`) tells nothing of what it
// maps: it is kept.
bool ReadsAsNetIni(const wxString& path, const wxString& gateway, wxString& why, bool& inUseUnread) {
  inUseUnread = false;
  std::string bytes;
  wxString cause;
  if (!ReadWholeFile(path, bytes, kIniFileLimit, &cause)) {
    why = errno == EFBIG ? wxString::Format("it is larger than %lld bytes, more than its readers take",
                                            (long long)kIniFileLimit)
                         : cause;
    return false;
  }
  const wxFileName& inUse = GetAppContext().m_NetIniPath;
  int err;
  const bool mapped = IniMapsHost(ReadConfigFile(inUse.GetFullPath(), "CMail", FileLinks::Refuse, &err), gateway);
  if (err) {
    why = RefusedFileText(inUse.GetFullPath(), err, kIniFileLimit);
    inUseUnread = true;
    return false;
  }
  return IniInstallable(inUse.GetFullName(), bytes, why, mapped ? gateway : wxString());
}

}  // namespace

bool CMail::ChkAndDnldTalloraIni() {
  if (m_nNetIniSum == 0) return false;
  wxString netIni = GetAppContext().m_NetIniPath.GetFullPath();
  unsigned sum = 0;
  if (do_csum2(netIni, &sum) && (int)sum == m_nNetIniSum) return false;
  Log("Updating ini file");
  ServerWrite("xini\r\n");
  char line[4096];
  ServerReadHead(line, sizeof line);
  std::string first(line);
  while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
  long long n = 0;
  bool counted = !first.empty() && first[0] >= '0' && first[0] <= '9' && sscanf(first.c_str(), "%lld", &n) == 1;
  ServerReadHead(line, sizeof line);
  // Whatever goes wrong below, the "Net.Ini" in use stays: without it the
  // program cannot connect at all.
  const wxString keep = wxString::Format("; %s is kept as it is", GetAppContext().m_NetIniPath.GetFullName());
  if (!counted) {
    Log("Network settings update refused: the server's answer \"" + BytesToWx(first) + "\" gives no size" + keep);
    return true;
  }
  if (n > mail_limits::kMaxNetIniBytes) {
    // The bytes that follow cannot be skipped safely: end the session.
    throwError(wxString::Format("Network settings update of %lld bytes refused", n));
  }
  if (n == 0) {
    Log("Network settings update refused: the server sent no data" + keep);
    return true;
  }
  wxString plain = TmpDir() + GetAppContext().m_NetIniPath.GetFullName();
  wxString packed = plain + ".bz2";
  DropFile(plain);
  DropFile(packed);
  wxString error;
  if (!GetFile(packed, (int)n)) {
    Log("Network settings update refused: it was not received whole" + keep);
  } else if (!BZipDecompressFile(packed, plain, kIniFileLimit, error)) {
    // Larger than its readers take, it would be installed and then read as no file at all.
    Log("Network settings update refused: " + error +
        wxString::Format(" (its readers take at most %lld bytes)", (long long)kIniFileLimit) + keep);
  } else if (bool inUseUnread; !ReadsAsNetIni(plain, Settings().m_Gateway.gateway, error, inUseUnread)) {
    Log(inUseUnread ? "Network settings update refused: " + error + keep
                    : "Network settings update refused: the new file is not a settings file (" + error + ")" + keep);
  } else if (!SyncFile(plain) || ::rename(PathBytes(plain).c_str(), PathBytes(netIni).c_str()) != 0) {
    // Same folder tree: the rename replaces the file whole or not at all.
    Log(wxString::Format("Could not replace %s: %s", netIni, strerror(errno)) + keep);
  } else {
    SyncToDisk(GetAppContext().m_DataPath.GetPath());
  }
  DropFile(plain);
  DropFile(packed);
  return true;
}

// ------------------------------------------------------------ sums and sizes

void CMail::DropFile(const wxString& path) {
  // A damaged file that could not be set aside is kept where it is.
  if (!path.empty() && !KeptInPlace(path)) ::unlink(PathBytes(path).c_str());
}

unsigned int CMail::FoldSum(uint32_t s) {
  s = (s & 0xFFFF) + (s >> 16);
  s = (s & 0xFFFF) + (s >> 16);
  return s;
}

bool CMail::csum2(const wxString& path, unsigned int* sum, unsigned int* count) {
  int fd = OpenDataFile(path, "CMail", kMailFileLimit);
  if (fd < 0) return false;
  uint32_t s = 0;
  uint32_t n = 0;
  unsigned char buf[8192];
  for (;;) {
    ssize_t r = ReadSome(fd, (char*)buf, sizeof buf);
    if (r < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;  // the read's cause, for a caller that tells a refusal from no file
      return false;
    }
    if (r == 0) break;
    for (ssize_t i = 0; i < r; ++i) s += buf[i];
    n += (uint32_t)r;
  }
  ::close(fd);
  *sum = FoldSum(s);
  *count = n;
  return true;
}

bool CMail::do_csum2(const wxString& path, unsigned int* sum) {
  *sum = 0;
  unsigned int count = 0;
  return csum2(path, sum, &count);
}

int64_t CMail::GetSize64(const wxString& path) {
  struct stat st;
  if (::stat(PathBytes(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (::access(PathBytes(path).c_str(), R_OK) != 0) return -1;
  return (int64_t)st.st_size;
}

int CMail::GetSize(const wxString& path) {
  int64_t n = GetSize64(path);
  if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
  return (int)n;
}

// ------------------------------------------------------------ blocks

void CMail::SendStatusBar(int percent) {
  if (!m_pFrame || percent == m_nLastProgress[0]) return;
  m_nLastProgress[0] = percent;
  GetAppContext().PostEvent(POST_TO_FRAME, ID_SEND_PROGRESS, percent);
}

void CMail::ReceiveStatusBar(int percent) {
  if (!m_pFrame || percent == m_nLastProgress[1]) return;
  m_nLastProgress[1] = percent;
  GetAppContext().PostEvent(POST_TO_FRAME, ID_RECEIVE_PROGRESS, percent);
}

void CMail::BeginSendGauge() {
  m_GaugeFiles.clear();
  m_nLastProgress[0] = -1;
  SendStatusBar(0);
}

void CMail::GaugeFile(int64_t size) { m_GaugeFiles.push_back({m_pSocket->Handed(), size}); }

void CMail::UpdateSendGauge() {
  if (!m_pFrame || m_GaugeFiles.empty()) return;
  // All gone already: the queue is not asked again.
  if (m_GaugeFiles.size() == 1 && m_nLastProgress[0] == 100) return;
  const int unsent = m_pSocket->Unsent();
  if (unsent < 0) return;
  const int64_t gone = m_pSocket->Handed() - unsent;
  for (;;) {
    const GaugeSpan& file = m_GaugeFiles.front();
    const int64_t done = std::min(std::max<int64_t>(gone - file.start, 0), file.size);
    const int percent = file.size > 0 ? (int)(done * 100 / file.size) : 100;
    SendStatusBar(percent);
    if (percent < 100 || m_GaugeFiles.size() == 1) return;
    m_GaugeFiles.pop_front();
  }
}

CMail::SendGaugeWatch::SendGaugeWatch(CMail& session) : m_session(session) {
  m_session.m_pSocket->WatchWaits([this] { m_session.UpdateSendGauge(); });
}

CMail::SendGaugeWatch::~SendGaugeWatch() {
  m_session.m_pSocket->WatchWaits(nullptr);
  // An answer that came within the slice that last looked acknowledged
  // what the server took: the gauge shows it.
  try {
    m_session.UpdateSendGauge();
  } catch (...) {
  }
}

void CMail::SendFile(wxString& path, unsigned int offset) {
  int fd = OpenDataFile(path, "CMail", kMailFileLimit);
  BeginSendGauge();
  if (fd >= 0) {
    int64_t size = GetSize64(path);
    int64_t total = size - (int64_t)offset;
    if (total > 0 && ::lseek(fd, (off_t)offset, SEEK_SET) == (off_t)offset) {
      GaugeFile(total);
      char buf[256];
      for (;;) {
        ssize_t r = ReadSome(fd, buf, sizeof buf);
        if (r <= 0) break;
        if (m_bAbort) break;
        ServerWrite(buf, (int)r);
        UpdateSendGauge();
      }
    }
    ::close(fd);
  }
  if (m_bAbort) throwError(CanceledText("SendMail"));
}

bool CMail::GetFile(wxString& path, int size) {
  m_bGetFileLocalError = false;
  int fd = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) {
    Log(wxString::Format("GetFile: failed to open %s", path));
    m_bGetFileLocalError = true;
    return false;
  }
  if (::lseek(fd, 0, SEEK_END) < 0) {
    Log(wxString::Format("GetFile: failed to seek to end of %s", path));
    ::close(fd);
    m_bGetFileLocalError = true;
    return false;
  }
  m_nLastProgress[1] = -1;
  ReceiveStatusBar(0);
  if (size > 0 && !m_bAbort) {
    int remaining = size;
    int64_t received = 0;
    char buf[256];
    // The server closed the connection (or the link under it went): no
    // fault of the disk's. What arrived stays for a resume.
    auto closedEarly = [&] {
      Log(wxString::Format("GetFile: connection closed after %lld of %d bytes of %s", (long long)received, size,
                           path));
      ::close(fd);
      return false;
    };
    while (remaining > 0) {
      int want = remaining < (int)sizeof buf ? remaining : (int)sizeof buf;
      int got = ServerRead(buf, want);
      if (got <= 0) return closedEarly();
      remaining -= got;
      if (!WriteAll(fd, buf, (size_t)got)) {
        WriteFailure failure;
        failure.err = errno;
        failure.needed = size;
        Log(LocalWriteFailureText("receiving " + wxFileName(path).GetFullName(), path, failure));
        ::close(fd);
        m_bGetFileLocalError = true;
        return false;
      }
      received += got;
      ReceiveStatusBar((int)(received * 100 / size));
      if (got < want) return closedEarly();
      if (m_bAbort) break;
    }
  }
  if (::close(fd) != 0) {
    Log(wxString::Format("GetFile: write failed to %s", path));
    m_bGetFileLocalError = true;
    return false;
  }
  if (m_bAbort) throwError(CanceledText("GetMail"));
  return true;
}

wxString CMail::LocalWriteFailureText(const wxString& step, const wxString& target,
                                      const WriteFailure& failure) {
  if (failure.err == ENOSPC || failure.err == EDQUOT)
    return wxString::Format("The disk is full: %s needs %lld bytes in %s (%s). Please make room there.", step,
                            (long long)failure.needed, wxFileName(target).GetPath(), strerror(failure.err));
  return wxString::Format("Could not write %s while %s: %s.", target, step, strerror(failure.err));
}

// ------------------------------------------------------------ connection

void CMail::Connect() { InitConnection(); }
void CMail::ConnectFast() { InitConnectionFast(); }

bool CMail::HasUserToLogIn(wxString& why) {
  if (CIPGlue::HasUserToLogIn(why)) return true;
  if (!CInit(NetIni(), IniReading()).GetUserNames().empty()) return true;
  why = NoAccountText();
  return false;
}

void CMail::Disconnect(bool finishSent) {
  // The sent files' work needs no server: it comes after "BYE", however that ends.
  struct Finish {
    CMail& mail;
    bool now;
    ~Finish() {
      if (now) mail.FinishSentFilesQuietly();
    }
  } finish{*this, finishSent};
  Bye();
}
namespace {
// The log's word on a cancel that waits for the server's answer.
wxString HeldCancelText(const t_CancelFlag& flag, const wxString& what, int seconds) {
  return wxString::Format("%s; the session waits for %s (at most %d seconds), so that nothing is sent or "
                          "delivered twice",
                          flag.Text(), what, seconds);
}
}  // namespace

void CMail::Shutdown(t_CancelReason why) {
  std::lock_guard<std::mutex> lock(m_holdMutex);
  m_bAbort.Cancel(why);
  if (why == CANCEL_PROGRAM_END) m_bProgramEnding = true;
  if (!m_HoldWhat.empty() && !m_bHoldSaid) {
    m_bHoldSaid = true;
    // From the canceller's thread: the session's own is waiting.
    AppLogLine("CMail", 0, HeldCancelText(m_bAbort, m_HoldWhat, m_nHoldSeconds));
  }
}

void CMail::BeginCancelHold(const wxString& what, int seconds) {
  std::lock_guard<std::mutex> lock(m_holdMutex);
  m_HoldWhat = what;
  m_nHoldSeconds = seconds;
  m_bHoldSaid = false;
  if (m_bAbort) {
    m_bHoldSaid = true;
    AppLogLine("CMail", 0, HeldCancelText(m_bAbort, m_HoldWhat, m_nHoldSeconds));
  }
}

void CMail::EndCancelHold() {
  std::lock_guard<std::mutex> lock(m_holdMutex);
  m_HoldWhat.clear();
}

wxString CMail::CanceledText(const char* phase) const {
  const t_CancelReason why = m_bAbort.Reason();
  if (why == CANCEL_BY_USER || why == CANCEL_UNSAID) return wxString(phase) + ": Transfer canceled by user.";
  return wxString(phase) + ": " + CancelText(why) + ".";
}

namespace {
// The words for a session that never reached the server.
const char kServerUntouched[] = "any mail waiting on the server stays there";

// What the outbox holds now, at a mail's name, as the send phase walks it:
// "1 mail stays in the outbox", "n mails stay in the outbox" for its mail
// files (whenever they came), and by name what lies there but is no mail
// file (a link, a FIFO, a folder). Nothing when it holds none.
void AddOutboxStays(wxArrayString& out, const wxString& tmp, const wxString& outbox) {
  size_t mails = 0;
  wxString others;
  size_t otherCount = 0;
  // A mail sent already whose delete failed waits for nothing.
  CSentRecord sent(tmp);
  sent.Read();
  WalkFolder(outbox, [&](const wxString& path, FolderEntry kind) {
    if (!wxMatchWild("*.Mail", path.AfterLast(wxFILE_SEP_PATH), false)) return true;
    if (kind == FolderEntry::File) {
      if (!sent.SentAlready(path)) ++mails;
    } else {
      others += (others.empty() ? "" : ", ") + path.AfterLast(wxFILE_SEP_PATH);
      ++otherCount;
    }
    return true;
  });
  if (mails == 1)
    out.Add("1 mail stays in the outbox");
  else if (mails > 1)
    out.Add(wxString::Format("%d mails stay in the outbox", (int)mails));
  if (otherCount > 0) out.Add(others + (otherCount == 1 ? " stays" : " stay") + " in the outbox");
}
}  // namespace

wxArrayString CMail::UndoneBeforeAnyTry() {
  wxArrayString out;
  CInit init;
  AddOutboxStays(out, init.GetTmpPath().GetPath(), init.GetInBoxPath().GetPath());
  out.Add(kServerUntouched);
  return out;
}

wxArrayString CMail::OutboxUndone() const {
  wxArrayString out;
  AddOutboxStays(out, m_TmpPath.GetPath(), m_OutBoxPath.GetPath());
  return out;
}

wxArrayString CMail::ServerUndone() const {
  wxArrayString out;
  if (!m_bReceiveBegun) {
    out.Add(kServerUntouched);
    return out;
  }
  wxArrayString unreached;
  for (const wxString& user : m_ReceiveUsers) {
    auto state = m_ReceiveState.find(user);
    if (state == m_ReceiveState.end())
      unreached.Add(user);
    else if (state->second == RECEIVE_MAIL_WAITS)
      out.Add(wxString::Format("the mail of %s stays on the server", user));
  }
  if (!unreached.empty()) {
    wxString names;
    for (const wxString& user : unreached) names += (names.empty() ? "" : ", ") + user;
    out.Add("any mail waiting for " + names + " stays on the server");
  }
  return out;
}

void CMail::NoteShortfall(const wxString& what) {
  if (m_Shortfalls.Index(what) == wxNOT_FOUND) m_Shortfalls.Add(what);
}

wxArrayString CMail::Shortfalls() const {
  wxArrayString out = m_Shortfalls;
  if (m_Undelivered.size() == 1)
    out.Add("1 mail could not be delivered");
  else if (m_Undelivered.size() > 1)
    out.Add(wxString::Format("%d mails could not be delivered", (int)m_Undelivered.size()));
  if (!m_Held.empty())
    out.Add(wxString::Format("%d mail%s for sub-accounts that the damaged sub-account list may have lost stay%s in %s "
                             "until the list is whole again or saved again",
                             (int)m_Held.size(), m_Held.size() == 1 ? "" : "s", m_Held.size() == 1 ? "s" : "",
                             m_TmpPath.GetPath()));
  return out;
}

bool CMail::RestartTransfer(bool send) {
  if (Settings().m_Mail.autorestart) return true;
  const char* kind = send ? "send" : "receive";
  wxString text = wxString::Format(
      "A previous %s transfer has been detected. Click \"Yes\" to resume and \"No\" to start fresh.", kind);
  switch (GetAppContext().Ask(text, "Confirm")) {
    case ANSWER_YES: return true;
    case ANSWER_NO:
      Log(wxString::Format("The previous %s transfer is not resumed (answered No); it starts afresh", kind));
      return false;
    case ANSWER_NONE: break;
  }
  // The program ended with the question open. Nobody chose to start fresh:
  // the session stops, and what the earlier one kept (paid for) stays for
  // the next session to resume.
  Log(wxString::Format("The program is ending while the question whether to resume the previous %s transfer is "
                       "open; that transfer is kept for the next session",
                       kind));
  m_bAbort.Cancel(CANCEL_PROGRAM_END);
  throwError(CanceledText(send ? "SendMail" : "GetMail"));
  return false;
}

void CMail::PurgeRestartFiles() {
  bool yes = GetAppContext().AskYesNo(
      "You are about to remove the restart files and all pending mail in the Outbox.\r\n"
      "Purging these files should fix any problems caused by mistakenly trying to send/receive "
      "huge files.\r\nYou might also try purging files on the server using the Filters->Configure "
      "menu should you continue to have problems.\r\n\r\nContinue purging the restart files?",
      "Confirm");
  if (!yes) return;
  CInit().PurgeOutBoxAndRestartFiles();
}

int CMail::BuildSendFileList() {
  m_SendList.Empty();
  m_Listed.clear();
  m_OutboxTaken = false;
  return TakeOutbox();
}

int CMail::TakeOutbox() {
  // Nothing changed anywhere in the outbox since the last take (no name
  // given, taken or changed, no file written): the take stands. Only what
  // changed costs a look while the link is held.
  if (m_OutboxTaken && m_OutboxWatch.Quiet()) return (int)m_SendList.size();
  // Each folder is watched before its names are read.
  m_OutboxWatch.Begin();
  bool watched = m_OutboxWatch.Add(m_OutBoxPath.GetPath());
  COutFilter filter;
  auto hold = [this](const wxString& path, const wxString& why) {
    if (m_HeldInOutbox.insert(path).second)
      Log(wxString::Format("%s %s; it is neither sent nor rejected and stays in the outbox.",
                           wxFileName(path).GetFullName(), why));
  };
  wxArrayString list;
  std::set<wxString> listed;
  std::set<std::string> seen;  // the files sent before that it found
  std::vector<wxString> fresh;  // the mails it listed anew
  // Only the outbox's own mail: a link in it is neither sent nor followed.
  const bool whole = WalkFolder(m_OutBoxPath.GetPath(), [&](const wxString& path, FolderEntry kind) {
    if (kind == FolderEntry::Folder) watched = m_OutboxWatch.Add(path) && watched;
    if (!wxMatchWild("*.Mail", path.AfterLast(wxFILE_SEP_PATH), false)) return true;
    switch (kind) {
      case FolderEntry::Link: hold(path, "is a symbolic link, not a mail file"); return true;
      case FolderEntry::Other: hold(path, "is a FIFO, socket or device, not a mail file"); return true;
      case FolderEntry::Folder: hold(path, "is a folder, not a mail file"); return true;
      case FolderEntry::File: break;
    }
    if (SentBefore(path)) seen.insert(PathBytes(path));
    if (m_HeldInOutbox.count(path) || SentBeforeAsItStands(path)) return true;
    // Listed before and as it was then: not read again.
    auto known = m_Listed.find(path);
    if (known != m_Listed.end() && CSentRecord::Unchanged(path, known->second.entry)) {
      list.Add(path);
      listed.insert(path);
      return true;
    }
    const int64_t size = GetSize64(path);
    if (size > mail_limits::kMaxSentMailBytes) {
      hold(path, wxString::Format("is %lld bytes, more than a mail sent can hold (%lld bytes)", (long long)size,
                                  (long long)mail_limits::kMaxSentMailBytes));
      return true;
    }
    CSentRecord::Reading entry;
    const bool stamped = CSentRecord::EntryOf(path, entry);
    if (filter.Filter(path)) {
      list.Add(path);
      listed.insert(path);
      fresh.push_back(path);
      if (stamped)
        m_Listed[path] = ListedMail{entry};
      else
        m_Listed.erase(path);
    } else if (wxFileExists(path)) {
      m_HeldInOutbox.insert(path);  // the filter said why it stays
    }
    return true;
  });
  // A mail sent before and moved since is that mail, not a new one.
  for (const wxString& path : TakeMovedSent(fresh, seen)) {
    list.Remove(path);
    listed.erase(path);
  }
  m_OutboxTaken = whole && watched;
  // What went (sent, deleted by the user, rejected) is gone from the list.
  for (auto it = m_Listed.begin(); it != m_Listed.end();)
    it = listed.count(it->first) ? std::next(it) : m_Listed.erase(it);
  m_SendList = list;
  return (int)m_SendList.size();
}

bool CMail::ChangedLately(const CSentRecord::Reading& entry, int64_t* ago) {
  return quiet_period::StillBeingWritten(entry.dev, entry.ino, entry.ctime, ago);
}

void CMail::WaitForQuietMails() {
  const int quiet = quiet_period::Ms();
  if (quiet <= 0) return;
  // The mails changed lately, each with how long it must stay as it is now.
  std::map<wxString, int64_t> young;
  int64_t wait = 0;
  for (const wxString& path : m_SendList) {
    auto m = m_Listed.find(path);
    int64_t ago = 0;
    if (m == m_Listed.end() || !ChangedLately(m->second.entry, &ago)) continue;
    young[path] = quiet - ago;
    wait = std::max(wait, quiet - ago);
  }
  if (young.empty()) return;
  wxString names;
  size_t named = 0;
  for (auto y = young.begin(); y != young.end() && named < 20; ++y, ++named)
    names += (named ? ", " : "") + wxFileName(y->first).GetFullName();
  if (young.size() > 20) names += wxString::Format(" and %u more", (unsigned)(young.size() - 20));
  Log(wxString::Format("%s changed within the last %d s and may still be being written; the session waits %.1f s "
                       "at most for %s to stay as %s",
                       names, (quiet + 999) / 1000, wait / 1000.0, young.size() == 1 ? "it" : "them",
                       young.size() == 1 ? "it is" : "they are"));
  // Whether a mail is still as the outbox was taken.
  auto asTaken = [this](const wxString& path) {
    CSentRecord::Reading now;
    return CSentRecord::EntryOf(path, now) && CSentRecord::EntriesMatch(now, m_Listed[path].entry);
  };
  // Waited in slices of the link clock, which a cancel cuts short; a mail
  // that changed meanwhile is being written and is waited for no more.
  CLinkClock& clock = GetLinkClock();
  const auto began = clock.Now();
  std::set<wxString> moved;
  for (;;) {
    const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - began).count();
    bool pending = false;
    for (const auto& y : young) {
      if (moved.count(y.first)) continue;
      if (!asTaken(y.first)) moved.insert(y.first);
      else pending = pending || waited < y.second;
    }
    if (!pending || m_bAbort) break;
    clock.Sleep((int)std::max<int64_t>(1, std::min<int64_t>(250, wait - waited)));
  }
  wxArrayString left;
  for (const wxString& path : m_SendList) {
    if (!young.count(path) || (!moved.count(path) && asTaken(path))) {
      left.Add(path);
      continue;
    }
    m_Listed.erase(path);
    if (!wxFileExists(path)) continue;
    m_HeldInOutbox.insert(path);
    Log(wxString::Format("%s changed while the session waited for it: it is still being written, and waits in the "
                         "outbox for the next session",
                         path));
  }
  m_SendList = left;
}

namespace {
// The outgoing files a session may send: the outbox's mails and, while
// file transfers are on, the files of their outgoing folders.
std::vector<wxString> OutgoingFiles(const wxString& outbox) {
  std::vector<wxString> files;
  WalkFolder(outbox, [&](const wxString& path, FolderEntry kind) {
    if (kind == FolderEntry::File && wxMatchWild("*.Mail", path.AfterLast(wxFILE_SEP_PATH), false))
      files.push_back(path);
    return true;
  });
  if (GetAppContext().GetTheRegistry()->GetCopy().m_FileXfer.bEnable) {
    CFileTransferAccounts transfers;
    for (const auto& def : transfers.GetOutputPaths())
      for (const wxString& path : RegularFilesBelow(def.second.m_Folder.GetPath(), def.second.m_Mask))
        files.push_back(path);
  }
  return files;
}
}  // namespace

// ------------------------------------------------------------ files sent

namespace {
// Whether what IsWhatWent found says that what stands there now was not sent.
bool NotWhatWent(int err) { return err == ESTALE || err == ELOOP || err == EINVAL; }
bool GoneErr(int err) { return err == ENOENT || err == ENOTDIR; }
}  // namespace

void CMail::DropSentFiles(const std::vector<wxString>& paths, const std::map<wxString, SentBytes>& sentBytes,
                          const std::set<wxString>* accounted, const Describe& describe) {
  if (paths.empty()) return;
  wxString why;
  if (!m_Sent) {
    m_Sent.reset(new CSentRecord(m_TmpPath.GetPath()));
    if (!m_Sent->Load(&why)) {
      Log(wxString::Format("Could not record the files just sent in %s: %s", m_Sent->Path(), why));
      m_Sent.reset();
    }
  }
  const wxString recordPath = CSentRecord(m_TmpPath.GetPath()).Path();
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(recordPath));
  // What went of each file (given as `origin`), and the reading that found
  // those bytes there (none: it cannot be read now, `unread` telling why).
  struct Went {
    wxString path;
    CSentRecord::Identity id;
    CSentRecord::Reading proof;
    bool proven;
    int unread;
    bool mail;
    wxString origin;
    size_t at;        // the origin's place in `paths`
    std::string key;  // the path's bytes
  };
  std::vector<Went> went;
  went.reserve(paths.size());
  std::vector<std::pair<wxString, CSentRecord::Identity>> gone;
  std::vector<size_t> goneAt;
  std::vector<char> mails(paths.size(), 0);  // by place in `paths`: a mail of `accounted`
  for (size_t at = 0; at < paths.size(); ++at) {
    const wxString& path = paths[at];
    const bool mail = accounted && accounted->count(path);
    mails[at] = mail;
    auto read = m_SentReadings.find(path);
    auto known = sentBytes.find(path);
    // What this session's upload read of it is what went, while the caller
    // knows of no other bytes: it is recorded as that, and looked at once the
    // link is let go. Settled now, the reading is needed no more.
    const bool ours = read != m_SentReadings.end() &&
                      (known == sentBytes.end() || CSentRecord::SameBytes(read->second.id, known->second.id));
    CSentRecord::Reading reading;
    if (read != m_SentReadings.end()) {
      reading = std::move(read->second);
      m_SentReadings.erase(read);
    }
    if (ours) {
      const CSentRecord::Identity id = reading.id;
      went.push_back(Went{path, id, std::move(reading), true, 0, mail, path, at});
      continue;
    }
    if (known == sentBytes.end()) {
      Log(wxString::Format("%s was acknowledged, but nothing tells what of it went; it stays, and may go again",
                           path));
      continue;
    }
    // An upload of an earlier session, settled now: whether the file still
    // holds what went decides whether it leaves the outbox or goes again.
    const int err = CSentRecord::IsWhatWent(path, known->second.id, &reading);
    if (err == 0) {
      went.push_back(Went{path, known->second.id, reading, true, 0, mail, path, at});
    } else if (GoneErr(err)) {
      gone.emplace_back(path, known->second.id);
      goneAt.push_back(at);
    } else if (NotWhatWent(err)) {
      // Other bytes, or no file of a mail, stand there now.
      Log(wxString::Format("%s changed after it was sent; it stays to go again", path));
    } else if (known->second.timed) {
      // Never deleted unread: recorded as what went, so that a later session
      // that can read it deletes it when it holds that, and sends it when not.
      went.push_back(Went{path, known->second.id, CSentRecord::Reading(), false, err, mail, path, at});
    } else {
      Log(wxString::Format("%s cannot be read now to tell whether it holds what was sent (%s); it stays, and may "
                           "go again",
                           path, strerror(err)));
    }
  }
  if (!gone.empty()) {
    const std::set<wxString> inHand(paths.begin(), paths.end());
    // Settled by a later session, a gone path may be one an earlier session
    // deleted as sent before it died.
    for (const CSentRecord::Moved& m : CSentRecord::FindMoved(
             gone, MoveCandidates([&](const wxString& path) { return inHand.count(path) != 0; }), true)) {
      TellMoved(m.path, gone[m.gone].first, false);
      const size_t at = goneAt[m.gone];
      went.push_back(Went{m.path, gone[m.gone].second, m.reading, true, 0, mails[at] != 0, paths[at], at});
    }
  }
  // A mail that went and whose file no longer shows it (changed, gone or
  // unread since) went all the same: its usage line names what the upload
  // holds of it.
  // Told by place in `paths`, which names each file once.
  std::vector<char> shown(paths.size(), 0), inWent(paths.size(), 0);
  for (const Went& w : went) {
    inWent[w.at] = 1;
    if (w.proven) shown[w.at] = 1;
  }
  std::vector<wxString> unshown;
  std::vector<size_t> unshownAt;
  for (size_t at = 0; at < paths.size(); ++at)
    if (mails[at] && !shown[at] && sentBytes.count(paths[at])) {
      unshown.push_back(paths[at]);
      unshownAt.push_back(at);
    }
  std::map<wxString, CSentRecord::Reading> told;
  if (!unshown.empty() && describe) told = describe(unshown);
  // One write on disk: the files and the usage lines owed for the mails,
  // which tell the moment they went.
  const std::string when = WxToBytes(GetCurFmtTime());
  auto usageOf = [&](const wxString& path, const CSentRecord::Identity& id) {
    CSentRecord::Reading usage = told[path];
    usage.id = id;
    return SentUsageLine(usage, when);
  };
  std::vector<CSentRecord::Added> added;
  added.reserve(went.size());
  for (Went& w : went) {
    w.key = PathBytes(w.path);
    std::string usage;
    if (w.mail && w.proven) {
      const CSentRecord::Identity read = w.proof.id;
      w.proof.id = w.id;
      usage = SentUsageLine(w.proof, when);
      w.proof.id = read;
    } else if (w.mail) {
      usage = usageOf(w.origin, w.id);
    }
    added.push_back(CSentRecord::Added{w.key, w.id, std::move(usage)});
  }
  for (size_t at : unshownAt)
    if (!inWent[at]) {
      const CSentRecord::Identity& id = sentBytes.at(paths[at]).id;
      added.push_back(CSentRecord::Added{std::string(), id, usageOf(paths[at], id)});
    }
  // All of them or none: Append adds none when it fails.
  bool recorded = false;
  if (m_Sent && !added.empty()) {
    recorded = m_Sent->Append(added, &why, m_AckingBatch);
    if (!recorded)
      Log(wxString::Format("Could not record the files just sent in %s: %s", m_Sent->Path(), why));
  }
  if (!recorded) {
    // Nothing owes their usage lines: they are written now.
    std::string lines;
    for (const CSentRecord::Added& a : added) lines += a.usage;
    AppendAccLines(lines, true);
  }
  // Room made at once, and grown as the vector grows: the per-file mode
  // comes here once a mail.
  if (m_SentToDelete.capacity() < m_SentToDelete.size() + went.size())
    m_SentToDelete.reserve(std::max(2 * m_SentToDelete.capacity(), m_SentToDelete.size() + went.size()));
  for (Went& w : went) {
    if (w.unread) {
      if (recorded) m_SentBefore.insert(w.key);
      Log(wxString::Format("%s cannot be read now to tell whether it still holds what was sent (%s); it is not "
                           "deleted. %s",
                           w.path, strerror(w.unread),
                           recorded ? "It is recorded as what was sent: a later session deletes it if "
                                      "it still holds that, and sends it if not."
                                    : "It may go again."));
      continue;
    }
    if (recorded) {
      // Deleted once the session needs no link, while it is still what went;
      // sent already, it waits for nothing.
      m_SentBefore.insert(w.key);
      m_SentToDelete.push_back(SentFile{w.path, w.path, w.id, std::move(w.proof), w.proven});
      continue;
    }
    // Nothing records it: it goes at once, while it holds what went.
    const int err = CSentRecord::IsWhatWent(w.path, w.id, nullptr, &w.proof);
    if (NotWhatWent(err)) {
      Log(wxString::Format("%s changed after it was sent; it stays to go again", w.path));
      continue;
    }
    const int deleted = err == 0 ? UnlinkFile(w.path) : err;
    if (deleted == 0 || GoneErr(deleted)) {
      CSentRecord::Forget(w.path);
      continue;
    }
    Log(wxString::Format("Could not delete the sent file %s: %s. Should it stay, it would be sent again.", w.path,
                         strerror(deleted)));
    m_SentBefore.insert(w.key);
  }
}

std::vector<wxString> CMail::MoveCandidates(const std::function<bool(const wxString&)>& except) {
  std::vector<wxString> out;
  for (const wxString& path : OutgoingFiles(m_OutBoxPath.GetPath()))
    if (!(m_Sent && m_Sent->Names(path)) && !SentBefore(path) && !(except && except(path))) out.push_back(path);
  return out;
}

void CMail::TellMoved(const wxString& now, const wxString& was, bool deleted) {
  Log(wxString::Format("%s holds what was sent as %s, whose own path is gone: it is that file, moved or renamed "
                       "since it was sent; %s",
                       now, was, deleted ? "it is deleted now, not sent again" : "it is not sent again"));
}

bool CMail::SentBeforeAsItStands(const wxString& path) {
  if (!SentBefore(path)) return false;
  const std::string key = PathBytes(path);
  auto entry = m_Sent ? m_Sent->Entries().find(key) : std::map<std::string, CSentRecord::Identity>::const_iterator();
  if (!m_Sent || entry == m_Sent->Entries().end()) return true;
  // What holds what went is sent, whatever its time; what cannot be read
  // now may be it.
  if (!NotWhatWent(CSentRecord::IsWhatWent(path, entry->second))) return true;
  m_SentBefore.erase(key);
  Log(wxString::Format("%s was put there anew since it was sent at an earlier session: it is a new file, sent as any "
                       "other",
                       path));
  return false;
}

std::vector<wxString> CMail::TakeMovedSent(const std::vector<wxString>& fresh, const std::set<std::string>& seen) {
  std::vector<wxString> moved;
  if (!m_Sent || fresh.empty() || seen.size() >= m_SentBefore.size()) return moved;
  // The outbox's files sent before that the take did not find.
  const std::string outbox = PathBytes(wxFileName::DirName(m_OutBoxPath.GetPath()).GetPathWithSep());
  std::vector<std::pair<wxString, CSentRecord::Identity>> gone;
  for (const std::string& key : m_SentBefore) {
    struct stat st;
    auto entry = m_Sent->Entries().find(key);
    if (seen.count(key) || key.compare(0, outbox.size(), outbox) != 0 || entry == m_Sent->Entries().end() ||
        ::lstat(key.c_str(), &st) == 0)
      continue;
    gone.emplace_back(wxString(key.c_str(), *wxConvFileName), entry->second);
  }
  for (const CSentRecord::Moved& m : CSentRecord::FindMoved(gone, fresh)) {
    TellMoved(m.path, gone[m.gone].first, false);
    moved.push_back(m.path);
    m_SentBefore.insert(PathBytes(m.path));
    m_SentToDelete.push_back(SentFile{m.path, gone[m.gone].first, gone[m.gone].second, m.reading, true});
  }
  return moved;
}

void CMail::KeepSentReading(const wxString& path, const CSentRecord::Reading& reading) {
  m_SentReadings[path] = reading;
  CSentRecord::Remember(path, reading);
}

void CMail::FinishSentFilesQuietly() noexcept {
  try {
    FinishSentFiles();
  } catch (...) {
  }
}

bool CMail::PayOwedUsage() {
  std::vector<CSentRecord::Owed>& owed = m_Sent->OwedLines();
  if (owed.empty()) return true;
  wxMutexLocker guard(g_mtx_CMail_TalloraAcc);
  const wxString path = GetAccFileName().GetFullPath();
  wxString why;
  const int fd = OpenForAppend(path, &why);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    Log(fd < 0 ? why : wxString::Format("Could not write %s: %s", path, strerror(errno)));
    if (fd >= 0) ::close(fd);
    return false;
  }
  int64_t size = (int64_t)st.st_size;
  // A line put there before is found where it was put; where the log was cut
  // (written anew) since, anywhere in it. One cut short by the end of the
  // log is taken out, to be written whole.
  std::vector<size_t> placed;
  for (size_t i = 0; i < owed.size(); ++i)
    if (owed[i].at >= 0) placed.push_back(i);
  std::sort(placed.begin(), placed.end(), [&](size_t a, size_t b) { return owed[a].at < owed[b].at; });
  std::vector<bool> paid(owed.size(), false);
  std::string anew;
  bool anewRead = false;
  std::map<std::string, size_t> searchedFrom;
  const int rd = OpenRegularFile(path);
  for (size_t i : placed) {
    CSentRecord::Owed& o = owed[i];
    if (o.logIno != (uint64_t)st.st_ino) {
      if (!anewRead) anewRead = ReadWholeFile(path, anew, kDataFileLimit);
      size_t& from = searchedFrom[o.line];
      const size_t at = anewRead ? anew.find(o.line, from) : std::string::npos;
      if (at != std::string::npos) {
        paid[i] = true;
        from = at + o.line.size();
      }
      continue;
    }
    const int64_t have = std::max<int64_t>(0, std::min<int64_t>(size - o.at, (int64_t)o.line.size()));
    std::string there((size_t)have, '\0');
    if (rd < 0 || (have > 0 && ::pread(rd, &there[0], there.size(), (off_t)o.at) != (ssize_t)have)) continue;
    if (have == (int64_t)o.line.size() && there == o.line) {
      paid[i] = true;
    } else if (have > 0 && o.at + have == size && o.line.compare(0, there.size(), there) == 0 &&
               ::ftruncate(fd, (off_t)o.at) == 0) {
      size = o.at;
    }
  }
  if (rd >= 0) ::close(rd);
  // The rest goes at the log's end, once the record says where.
  std::string lines;
  const std::vector<CSentRecord::Owed> before = owed;
  for (size_t i = 0; i < owed.size(); ++i) {
    if (paid[i]) continue;
    owed[i].logIno = (uint64_t)st.st_ino;
    owed[i].at = size + (int64_t)lines.size();
    lines += owed[i].line;
  }
  bool ok = true;
  if (!lines.empty()) {
    ok = m_Sent->Save(&why);
    if (!ok) {
      owed = before;
      Log(wxString::Format("The usage lines of the mails sent are not written now: %s cannot be written (%s); a "
                           "later session writes them",
                           m_Sent->Path(), why));
    } else if (!WriteAll(fd, lines.data(), lines.size()) || !SyncOpenFile(fd, path)) {
      ok = false;
      Log(wxString::Format("Could not write %s: %s", path, strerror(errno)));
    }
  }
  ::close(fd);
  if (!ok) {
    // Those found where they were put are paid all the same.
    std::vector<CSentRecord::Owed> left;
    for (size_t i = 0; i < owed.size(); ++i)
      if (!paid[i]) left.push_back(owed[i]);
    owed.swap(left);
    return false;
  }
  owed.clear();
  return true;
}

void CMail::FinishSentFiles() {
  if (!m_Sent) {
    m_SentToDelete.clear();
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(m_Sent->Path()));
  // The usage lines, or where they go, change the record; so does a batch it
  // no longer names.
  bool changed = !m_Sent->OwedLines().empty() || m_Sent->Unsaved();
  // The usage lines first: a file's entry never goes before its line.
  PayOwedUsage();
  std::vector<SentFile> files;
  files.swap(m_SentToDelete);
  std::vector<std::pair<wxString, CSentRecord::Identity>> gone;
  std::vector<wxString> goneNamed;
  auto drop = [&](const SentFile& file) {
    const int err = UnlinkFile(file.path);
    if (err == 0 || GoneErr(err)) {
      // Its entry goes below, once the delete is on disk.
      CSentRecord::Forget(file.path);
      m_SentDeleted.emplace_back(file.named, file.path);
      return;
    }
    Log(wxString::Format("Could not delete the sent file %s: %s. It is recorded as sent: it is not sent again, and "
                         "the next session deletes it.",
                         file.path, strerror(err)));
    if (file.named == file.path) return;
    // Moved since it was recorded: recorded where it is now.
    m_Sent->Drop(file.named);
    m_Sent->Add(file.path, file.id);
    m_SentBefore.insert(PathBytes(file.path));
    changed = true;
  };
  for (const SentFile& file : files) {
    // The acknowledgement may be minutes old: the user may have corrected
    // the mail since (in place, or saved over it). Only what went goes: a
    // file whose entry stayed as the read that found those bytes left it is
    // not read again.
    const int err = CSentRecord::IsWhatWent(file.path, file.id, nullptr, file.proven ? &file.proof : nullptr);
    if (NotWhatWent(err)) {
      Log(wxString::Format("%s changed after it was sent; it stays to go again", file.path));
      m_SentBefore.erase(PathBytes(file.path));
      m_Sent->Drop(file.named);
      changed = true;
      continue;
    }
    if (GoneErr(err)) {
      gone.emplace_back(file.path, file.id);
      goneNamed.push_back(file.named);
      continue;
    }
    if (err != 0) {
      // Recorded as what went: the next session that can read it deletes
      // it if it still holds that, and sends it if not.
      Log(wxString::Format("%s cannot be read now to tell whether it still holds what was sent (%s); it is not "
                           "deleted. It is recorded as what was sent: a later session deletes it if it still "
                           "holds that, and sends it if not.",
                           file.path, strerror(err)));
      continue;
    }
    drop(file);
  }
  if (!gone.empty()) {
    // Gone from its path since it was sent: moved, when its bytes stand at
    // another path of the outgoing folders.
    std::set<wxString> inHand;
    for (const SentFile& file : files) inHand.insert(file.path);
    std::vector<bool> moved(gone.size(), false);
    for (const CSentRecord::Moved& m : CSentRecord::FindMoved(
             gone, MoveCandidates([&](const wxString& path) { return inHand.count(path) != 0; }))) {
      moved[m.gone] = true;
      TellMoved(m.path, gone[m.gone].first, true);
      drop(SentFile{m.path, goneNamed[m.gone], gone[m.gone].second, m.reading, true});
    }
    for (size_t i = 0; i < gone.size(); ++i)
      if (!moved[i]) m_SentDeleted.emplace_back(goneNamed[i], gone[i].first);
  }
  if (m_SentDeleted.empty()) {
    if (changed) SaveSentRecord();
    return;
  }
  std::set<wxString> folders;
  for (const auto& d : m_SentDeleted) folders.insert(wxFileName(d.second).GetPath());
  // An entry goes once its file's delete is on disk: a power loss never
  // brings back a file that nothing names as sent.
  for (const wxString& folder : folders)
    if (!SyncFolder(folder) && errno != ENOENT) {
      // The entries stay; the next session finds their files gone.
      if (changed) SaveSentRecord();
      return;
    }
  for (const auto& d : m_SentDeleted) m_Sent->Drop(d.first);
  m_SentDeleted.clear();
  SaveSentRecord();
}

void CMail::SaveSentRecord() {
  wxString why;
  if (!m_Sent->Save(&why)) Log(wxString::Format("Could not write %s: %s", m_Sent->Path(), why));
}


std::vector<wxString> CMail::OutgoingOlderThan(const struct timespec& at,
                                               const std::function<bool(const wxString&)>& except) {
  std::vector<wxString> older;
  for (const wxString& path : OutgoingFiles(m_OutBoxPath.GetPath())) {
    struct stat st;
    if ((except && except(path)) || ::lstat(PathBytes(path).c_str(), &st) != 0) continue;
    if (st.st_mtim.tv_sec < at.tv_sec || (st.st_mtim.tv_sec == at.tv_sec && st.st_mtim.tv_nsec <= at.tv_nsec))
      older.push_back(path);
  }
  return older;
}

namespace {
// At most the first 20 paths, then how many more.
wxString ListOf(const std::vector<wxString>& paths) {
  wxString list;
  const size_t kListed = 20;
  for (size_t i = 0; i < paths.size() && i < kListed; ++i) list += (i ? ", " : "") + paths[i];
  if (paths.size() > kListed) list += wxString::Format(" and %u more", (unsigned)(paths.size() - kListed));
  return list;
}
}  // namespace

void CMail::TellLostRecord(const CSentRecord& record) {
  // What it named was there before it was last written; a file whose time
  // is later was never in it.
  std::vector<wxString> older =
      OutgoingOlderThan(record.LostAt(), [&](const wxString& path) { return record.Names(path); });
  std::sort(older.begin(), older.end());
  const wxString list = ListOf(older);
  Log(wxString::Format("ERROR: What %s recorded of the files sent at earlier sessions is lost (%s), but for %u "
                       "entries that could be read: a file sent then whose delete failed may go again. %s",
                       record.Path(), record.LostWhy(), (unsigned)record.Entries().size(),
                       older.empty() ? wxString("No outgoing file is older than it: none goes twice.")
                                     : wxString::Format("These outgoing files were there before it was last written, "
                                                        "and may go a second time now: %s.",
                                                        list)));
  if (!older.empty())
    NoteShortfall(wxString::Format("outgoing files that may have been sent at an earlier session go again, as the "
                                   "record of the files sent was lost (%s): %s",
                                   record.LostWhy(), list));
}

void CMail::TellMayGoTwice(const wxString& why, std::vector<wxString> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (paths.empty()) {
    Log(wxString::Format("ERROR: %s. No outgoing file it may have named is left: none goes twice.", why));
    return;
  }
  const wxString list = ListOf(paths);
  Log(wxString::Format("ERROR: %s. These outgoing files may have reached the provider already, and may go a second "
                       "time now: %s.",
                       why, list));
  NoteShortfall(wxString::Format("outgoing files that may have reached the provider already go again (%s): %s", why,
                                 list));
}

bool CMail::SettleSentFiles(wxString& why) {
  FinishSentFiles();  // what an earlier send phase of this object left
  m_SentBefore.clear();
  m_SentDeleted.clear();
  m_SentReadings.clear();
  m_Sent.reset(new CSentRecord(m_TmpPath.GetPath()));
  CSentRecord& record = *m_Sent;
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(record.Path()));
  if (!record.Load(&why)) {
    m_Sent.reset();
    return false;
  }
  // What could be read of a record set aside goes into a new one.
  bool changed = record.Lost();
  if (record.Lost()) TellLostRecord(record);
  // The usage lines a session that ended early still owed.
  changed = changed || !record.OwedLines().empty();
  // A batch whose kept copy is gone needs naming no longer.
  if (!record.Batch().empty() && !KeptBatchStands()) {
    record.DropBatch();
    changed = true;
  }
  PayOwedUsage();
  const std::map<std::string, CSentRecord::Identity> entries = record.Entries();
  std::vector<std::pair<wxString, CSentRecord::Identity>> gone;
  std::vector<std::string> goneKeys;
  std::vector<std::pair<std::string, wxString>> deleted;  // entry, and the file deleted for it
  for (const auto& e : entries) {
    const wxString path(e.first.c_str(), *wxConvFileName);
    const int err = path.empty() ? EILSEQ : CSentRecord::IsWhatWent(path, e.second);
    if (GoneErr(err)) {
      gone.emplace_back(path, e.second);
      goneKeys.push_back(e.first);
      continue;
    }
    if (NotWhatWent(err)) {
      // Something else stands there now: whatever it is, it was not sent.
      if (err == ESTALE)
        Log(wxString::Format("%s holds other bytes than the file sent under that name at an earlier session: it "
                             "is a new file, sent as any other",
                             path));
      record.Drop(e.first);
      changed = true;
      continue;
    }
    m_SentBefore.insert(e.first);
    if (err != 0) {
      Log(wxString::Format("%s may be the file sent at an earlier session, but it cannot be read now (%s); it is "
                           "not sent in this session",
                           path.empty() ? BytesToWx(e.first) : path, strerror(err)));
      continue;
    }
    const int unlinked = UnlinkFile(path);
    if (unlinked != 0 && !GoneErr(unlinked)) {
      Log(wxString::Format("%s was sent at an earlier session and still cannot be deleted: %s. It is not sent "
                           "again.",
                           path, strerror(unlinked)));
      continue;
    }
    Log(wxString::Format("%s was sent at an earlier session; it is deleted now, not sent again", path));
    CSentRecord::Forget(path);
    deleted.emplace_back(e.first, path);
  }
  // Gone from its path: moved, when its bytes stand at another path of the
  // outgoing folders.
  std::vector<bool> moved(gone.size(), false);
  // An earlier session may have deleted it as sent and died before its
  // record said so: only a file that kept the time of what went is it.
  for (const CSentRecord::Moved& m : gone.empty() ? std::vector<CSentRecord::Moved>()
                                                  : CSentRecord::FindMoved(gone, MoveCandidates(), true)) {
    moved[m.gone] = true;
    const int unlinked = UnlinkFile(m.path);
    if (unlinked != 0 && !GoneErr(unlinked)) {
      Log(wxString::Format("%s holds what was sent as %s at an earlier session, whose own path is gone, and cannot "
                           "be deleted: %s. It is not sent again.",
                           m.path, gone[m.gone].first, strerror(unlinked)));
      // Recorded where it is now.
      record.Drop(goneKeys[m.gone]);
      record.Add(m.path, gone[m.gone].second);
      m_SentBefore.insert(PathBytes(m.path));
      changed = true;
      continue;
    }
    TellMoved(m.path, gone[m.gone].first, true);
    CSentRecord::Forget(m.path);
    deleted.emplace_back(goneKeys[m.gone], m.path);
  }
  // An entry whose file is gone goes once that is on disk (an earlier
  // session's delete may not be yet).
  for (size_t i = 0; i < gone.size(); ++i)
    if (!moved[i]) deleted.emplace_back(goneKeys[i], gone[i].first);
  std::set<wxString> folders;
  for (const auto& d : deleted) folders.insert(wxFileName(d.second).GetPath());
  bool flushed = true;
  for (const wxString& folder : folders)
    if (!SyncFolder(folder) && errno != ENOENT) flushed = false;
  if (flushed && !deleted.empty()) {
    for (const auto& d : deleted) record.Drop(d.first);
    changed = true;
  }
  if (changed) SaveSentRecord();
  return true;
}

// ------------------------------------------------------------ CSV logs

wxFileName CMail::GetConFileName() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kConnectionLog);
}
wxFileName CMail::GetAccFileName() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kUsageLog);
}

bool CMail::ConLogBig(wxString& path) {
  path = GetConFileName().GetFullPath();
  return GetSize64(path) > kLogLimit;
}
bool CMail::AccLogBig(wxString& path) {
  path = GetAccFileName().GetFullPath();
  return GetSize64(path) > kLogLimit;
}

bool CMail::CutLog(const wxString& path, wxMutex& lock) {
  wxMutexLocker guard(lock);
  CMailLineReader in(path);
  if (!in.IsOpened()) return false;
  wxString tmp = path + ".tmp";
  int out = OpenFileToWrite(tmp, O_WRONLY | O_CREAT | O_TRUNC);
  if (out < 0) return false;
  std::string line;
  int64_t dropped = 0;
  bool ok = true;
  while (dropped <= kLogDropAtLeast && in.ReadLine(line)) dropped += (int64_t)line.size();
  while (ok && in.ReadLine(line)) {
    line.push_back('\n');
    ok = WriteAll(out, line.data(), line.size());
  }
  if (::close(out) != 0) ok = false;
  if (!ok) {
    // Keep the log whole rather than lose lines to a full disk.
    DropFile(tmp);
    return false;
  }
  return wxRenameFile(tmp, path, true);
}

void CMail::CleanUpConLog() {
  wxString path;
  if (ConLogBig(path)) CutLog(path, g_mtx_CMail_TalloraCon);
}

void CMail::CleanUpAccLog() {
  wxString path;
  if (AccLogBig(path)) CutLog(path, g_mtx_CMail_TalloraAcc);
}

wxString CMail::GetCurFmtTime() {
  wxDateTime now = wxDateTime::Now();
  return "\"" + now.Format("%d-%m-%Y") + "\",\"" + now.Format("%H:%M:%S") + "\"";
}

void CMail::WriteConLog() {
  wxMutexLocker guard(g_mtx_CMail_TalloraCon);
  wxString path = GetConFileName().GetFullPath();
  wxString why;
  int fd = OpenForAppend(path, &why);
  if (fd < 0) {
    Log(why);
    return;
  }
  wxDateTime now = wxDateTime::Now();
  wxString start = "\"" + m_StartTime.Format("%d-%m-%Y") + "\",\"" + m_StartTime.Format("%H:%M:%S") + "\"";
  wxString line = wxString::Format("%s,%s,%s\n", start, "\"" + now.Format("%H:%M:%S") + "\"",
                                   "\"" + (now - m_StartTime).Format("%H:%M:%S") + "\"");
  std::string bytes = WxToBytes(line);
  WriteAll(fd, bytes.data(), bytes.size());
  ::close(fd);
}

namespace {
// One line of the usage log; the header values are bytes, kept so.
// `when`: GetCurFmtTime's, as bytes.
std::string AccLine(const std::string& when, bool recv, std::string a, std::string b, unsigned int size,
                    std::string subject) {
  for (std::string* v : {&a, &b, &subject}) v->erase(std::remove(v->begin(), v->end(), '"'), v->end());
  return when + ",\"" + (recv ? "Recv" : "Send") + "\",\"" + a + "\",\"" + b + "\",\"" +
         std::to_string((int)size) + "\",\"" + subject + "\"\n";
}
}  // namespace

bool CMail::AppendAccLines(const std::string& lines, bool flush) {
  if (lines.empty()) return true;
  wxMutexLocker guard(g_mtx_CMail_TalloraAcc);
  wxString path = GetAccFileName().GetFullPath();
  wxString why;
  int fd = OpenForAppend(path, &why);
  if (fd < 0) {
    Log(why);
    return false;
  }
  bool ok = WriteAll(fd, lines.data(), lines.size()) && (!flush || ::fdatasync(fd) == 0);
  if (!ok) Log(wxString::Format("Could not write %s: %s", path, strerror(errno)));
  ::close(fd);
  return ok;
}

void CMail::WriteAccLog(bool recv, const wxString& a, const wxString& b, unsigned int size,
                        const wxString& subject) {
  // Header values are bytes; keep them so, one character to one byte.
  AppendAccLines(AccLine(WxToBytes(GetCurFmtTime()), recv, WxToBytes(a), WxToBytes(b), size, WxToBytes(subject)),
                 false);
}

std::string CMail::SentUsageLine(const CSentRecord::Reading& went, const std::string& when) {
  return AccLine(when, false, went.from, went.to,
                 (unsigned)std::min<int64_t>(std::max<int64_t>(went.id.size, 0), 0x7FFFFFFF), went.subject);
}

void CMail::LogRcvAccounting(const wxString& user, const wxString& path) {
  WriteAccLog(true, user, GetFrom(path), (unsigned)GetSize(path), GetSubject(path));
}

int CMail::CharFindRight(wxString& text, char c, unsigned int start) {
  if (start >= text.length()) return -1;
  for (size_t i = start; i < text.length(); ++i)
    if (text[i] == wxUniChar((unsigned char)c)) return (int)i;
  return -1;
}

int CMail::CharFindLeft(wxString& text, char c, unsigned int start) {
  if (start >= text.length()) return -1;
  for (int i = (int)start; i >= 0; --i)
    if (text[(size_t)i] == wxUniChar((unsigned char)c)) return i;
  return -1;
}
