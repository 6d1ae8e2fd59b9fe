#include "core/LogMon.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

wxCriticalSection g_cs_InitLogFlags;

const char CLogMon::s_profileLogMon[] = "log";
const wxString CLogMon::kNulMark = wxString::FromUTF8("\xE2\x90\x80");  // U+2400 SYMBOL FOR NULL
std::atomic<bool> CLogMon::m_bIsRunning{false};

namespace {

// Guards the set of live monitors, each monitor's stop flag and its posting:
// Shutdown can neither race the object's deletion nor a post in progress.
std::mutex& MonitorsLock() {
  static std::mutex m;
  return m;
}
std::set<CLogMon*>& Monitors() {
  static std::set<CLogMon*> s;
  return s;
}

// At most this much of one file is taken per pass; the rest follows next pass.
const unsigned kMaxPerPass = 1024 * 1024;

// Log bytes as window text: each line as UTF-8 when it is valid UTF-8, else
// byte for byte; CR LF line ends become LF. A text control takes no NUL (one
// would make it drop the whole text it was given): each shows as a mark.
wxString DisplayText(const std::string& bytes) {
  wxString out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    size_t end = nl == std::string::npos ? bytes.size() : nl;
    size_t stop = end;
    if (nl != std::string::npos && stop > start && bytes[stop - 1] == '\r') --stop;
    out += TextFromBytes(bytes.substr(start, stop - start));
    if (nl == std::string::npos) break;
    out += "\n";
    start = nl + 1;
  }
  out.Replace(wxString(wxUniChar(0)), CLogMon::kNulMark);
  return out;
}

}  // namespace

CLogMon::CLogMon(wxEvtHandler* target, unsigned intervalMs)
    : wxThread(wxTHREAD_DETACHED), m_pNotifyWindow(target), m_intervalMs(intervalMs) {
  InitLogFlags();
  CInit init;
  m_Xfer.path = init.GetAppLogPath().GetFullPath();
  m_Pop.path = init.GetPopLogPath().GetFullPath();
  m_Smtp.path = init.GetSMTPLogPath().GetFullPath();
  m_Vsp.path = init.GetVspLogPath().GetFullPath();
  {
    wxCriticalSectionLocker lock(g_cs_InitLogFlags);
    m_Xfer.pos = 0;
    // Every log is opened (a missing one made) whatever its flag says; one
    // that cannot be is looked for again at each pass, and said why once.
    for (t_Followed* log : {&m_Xfer, &m_Pop, &m_Smtp, &m_Vsp}) {
      Follow(*log, nullptr);
    }
  }
  {
    std::lock_guard<std::mutex> l(MonitorsLock());
    Monitors().insert(this);
  }
  // Running from here on, so that a Shutdown right after construction counts.
  m_bIsRunning = true;
  m_bStarted = Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR;
  if (!m_bStarted) m_bIsRunning = false;
}

CLogMon::~CLogMon() {
  for (t_Followed* log : {&m_Xfer, &m_Pop, &m_Smtp, &m_Vsp})
    if (log->fd >= 0) ::close(log->fd);
  // The monitor's last use of anything: only now may an owner that waits for
  // the flag tear down what the thread used (the toolkit's own clean-up of
  // the thread after this is waited for by the toolkit itself).
  std::lock_guard<std::mutex> l(MonitorsLock());
  Monitors().erase(this);
  m_bIsRunning = !Monitors().empty();
}

void CLogMon::InitLogFlags() {
  t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  wxCriticalSectionLocker lock(g_cs_InitLogFlags);
  m_bXferLog = true;
  m_bPopLog = s.m_Mail.poplog;
  m_bSmtpLog = s.m_Mail.smtplog;
  m_bVspLog = s.m_GPS.LogVsp;
  m_Pop.pos = m_Smtp.pos = m_Vsp.pos = 0;
}

bool CLogMon::Follow(t_Followed& log, wxString* why) {
  log.fd = OpenRegularFile(log.path, why, O_RDONLY | O_CREAT);
  struct stat st;
  if (log.fd >= 0 && fstat(log.fd, &st) != 0) {
    if (why) *why = RefusedFileText(log.path, errno);
    ::close(log.fd);
    log.fd = -1;
  }
  if (log.fd < 0) return false;
  log.dev = st.st_dev;
  log.ino = st.st_ino;
  log.pos = 0;
  log.emptyings = LogEmptyings(log.fd);
  return true;
}

bool CLogMon::ReadOn(t_Followed& log) {
  // Counted before and after the read: an emptying by the program (which
  // keeps the file, and may leave it longer than before by now) sends the
  // reading back to the log's start, and a read it overlapped is dropped.
  const uint64_t before = LogEmptyings(log.fd);
  if (before & 1) return false;  // being emptied now: the next pass reads it
  if (before != log.emptyings) {
    log.emptyings = before;
    log.pos = 0;
  }
  struct stat st;
  if (fstat(log.fd, &st) != 0) return false;
  const uint64_t len = (uint64_t)st.st_size;
  if (len < log.pos) log.pos = 0;  // emptied or cut by another program
  if (len == log.pos) return false;
  std::vector<char> buf((size_t)std::min<uint64_t>(len - log.pos, kMaxPerPass));
  ssize_t n;
  do n = ::pread(log.fd, buf.data(), buf.size(), (off_t)log.pos);
  while (n < 0 && errno == EINTR);
  if (n <= 0 || LogEmptyings(log.fd) != before) return false;
  m_strText += DisplayText(std::string(buf.data(), (size_t)n));
  log.pos += (uint64_t)n;
  return true;
}

bool CLogMon::UpdateStat(t_Followed& log) {
  bool any = false;
  struct stat named;
  const bool there = ::lstat(PathBytes(log.path).c_str(), &named) == 0;
  const bool same = log.fd >= 0 && there && named.st_dev == log.dev && named.st_ino == log.ino;
  // A name gone for now (a log moved aside and not made again yet) leaves the
  // open file to be read on.
  if (same || (log.fd >= 0 && !there)) return ReadOn(log);
  // Another file has the name: what the old one still held first, then the
  // new one from its start.
  if (log.fd >= 0) {
    any = ReadOn(log);
    ::close(log.fd);
    log.fd = -1;
  }
  if (!there) return any;
  wxString why;
  if (!Follow(log, &why)) {
    if (why.empty()) why = wxString::Format("\"%s\" cannot be read", log.path);
    if (why != log.refused) {
      log.refused = why;
      m_strText += wxString::Format("Log monitor: %s.\n", why);
      any = true;
    }
    return any;
  }
  log.refused.clear();
  return ReadOn(log) || any;
}

bool CLogMon::UpdateXFerStat() { return UpdateStat(m_Xfer); }
bool CLogMon::UpdatePopStat() { return UpdateStat(m_Pop); }
bool CLogMon::UpdateSMTPStat() { return UpdateStat(m_Smtp); }
bool CLogMon::UpdateVspStat() { return UpdateStat(m_Vsp); }

bool CLogMon::StopRequested() {
  std::lock_guard<std::mutex> l(MonitorsLock());
  return m_bStop || TestDestroy();
}

void CLogMon::Shutdown() {
  std::lock_guard<std::mutex> l(MonitorsLock());
  // A monitor whose loop ended has deleted itself: touch nothing then.
  if (!Monitors().count(this)) return;
  m_bStop = true;
  m_wake.notify_all();
}

wxThread::ExitCode CLogMon::Entry() {
  m_bIsRunning = true;
  while (!StopRequested()) {
    m_strText.clear();
    bool any = false;
    {
      wxCriticalSectionLocker lock(g_cs_InitLogFlags);
      if (m_bXferLog) any = UpdateXFerStat() || any;
      if (m_bPopLog) any = UpdatePopStat() || any;
      if (m_bSmtpLog) any = UpdateSMTPStat() || any;
      if (m_bVspLog) any = UpdateVspStat() || any;
    }
    std::unique_lock<std::mutex> l(MonitorsLock());
    if (any && !m_bStop && !TestDestroy() && m_pNotifyWindow) {
      wxThreadEvent* ev = new wxThreadEvent(wxEVT_THREAD, ID_LOGMON_THREAD_MSG);
      ev->SetString(m_strText);
      m_pNotifyWindow->QueueEvent(ev);
    }
    m_wake.wait_for(l, std::chrono::milliseconds(m_intervalMs), [this] { return m_bStop; });
  }
  // Still running until the object is gone (its destructor clears the flag).
  return 0;
}

wxString CLogMon::ViewLog(const wxString& path, long maxChars) {
  wxString why;
  int fd = OpenRegularFile(path, &why);
  if (fd < 0) return errno == ENOENT ? wxString() : wxString::Format("%s.\n", why);
  struct stat st;
  if (fstat(fd, &st) != 0 || maxChars <= 0) {
    ::close(fd);
    return wxString();
  }
  // A character shown takes at most 4 bytes of the log (a UTF-8 sequence;
  // CR LF, a NUL or a byte that is no UTF-8 take fewer), so the last
  // 4 * maxChars bytes hold everything shown: only they are read.
  const uint64_t size = (uint64_t)st.st_size;
  const uint64_t want = std::min<uint64_t>(size, 4 * (uint64_t)maxChars);
  const uint64_t from = size - want;
  std::string bytes((size_t)want, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, &bytes[got], bytes.size() - got, (off_t)(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  ::close(fd);
  bytes.resize(got);
  // Complete lines only: the last one unless it has its end, and the first
  // one read when it began before what was read, unless no other line follows
  // (a line longer than the pane shows its end, as in the pane itself).
  size_t last = bytes.rfind('\n');
  bytes.resize(last == std::string::npos ? 0 : last + 1);
  if (from > 0) {
    size_t first = bytes.find('\n');
    if (first != std::string::npos && first + 1 < bytes.size()) bytes.erase(0, first + 1);
  }
  wxString text = DisplayText(bytes);
  if (text.length() > (size_t)maxChars) {
    // Still longer than shown: the lines at the end that fit.
    size_t cut = text.length() - (size_t)maxChars;
    if (text[cut - 1] != '\n') {
      size_t next = text.find('\n', cut);
      if (next != wxString::npos && next + 1 < text.length()) cut = next + 1;
    }
    text.erase(0, cut);
  }
  return text;
}

wxString CLogMon::ViewXferLog() { return ViewLog(CInit().GetAppLogPath().GetFullPath()); }
wxString CLogMon::ViewPopLog() { return ViewLog(CInit().GetPopLogPath().GetFullPath()); }
wxString CLogMon::ViewSmtpLog() { return ViewLog(CInit().GetSMTPLogPath().GetFullPath()); }
wxString CLogMon::ViewVspLog() { return ViewLog(CInit().GetVspLogPath().GetFullPath()); }
