#include "core/LogMon.h"

#include <fcntl.h>
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <wx/filename.h>
#include <wx/log.h>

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
  {
    wxCriticalSectionLocker lock(g_cs_InitLogFlags);
    m_nXferPos = 0;
  }
  CInit init;
  m_strXferPath = init.GetAppLogPath().GetFullPath();
  m_strPopPath = init.GetPopLogPath().GetFullPath();
  m_strSmtpPath = init.GetSMTPLogPath().GetFullPath();
  m_strVspPath = init.GetVspLogPath().GetFullPath();
  {
    wxCriticalSectionLocker lock(g_cs_InitLogFlags);
    if (!SafeOpen(m_pXferFile, m_strXferPath)) m_bXferLog = false;
    if (!SafeOpen(m_pPopFile, m_strPopPath)) m_bPopLog = false;
    if (!SafeOpen(m_pSmtpFile, m_strSmtpPath)) m_bSmtpLog = false;
    if (!SafeOpen(m_pVspFile, m_strVspPath)) m_bVspLog = false;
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
  delete m_pXferFile;
  delete m_pPopFile;
  delete m_pSmtpFile;
  delete m_pVspFile;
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
  m_nPopPos = m_nSmtpPos = m_nVspPos = 0;
}

bool CLogMon::SafeOpen(wxFile*& file, const wxString& path) {
  if (!wxFileExists(path)) {
    wxFile create;
    create.Create(path, false, wxS_IRUSR | wxS_IWUSR);
    create.Close();
  }
  file = new wxFile();
  wxLogNull quiet;  // a missing log is reported by the flag, not a box
  if (!file->Open(path, wxFile::read)) return false;
  fcntl(file->fd(), F_SETFD, FD_CLOEXEC);  // never inherited by a started program
  return true;
}

bool CLogMon::UpdateStat(wxFile* file, unsigned& pos) {
  if (!file || !file->IsOpened()) return false;
  wxFileOffset len = file->Length();
  if (len == wxInvalidOffset || static_cast<unsigned long long>(len) == pos) return false;
  if (static_cast<unsigned long long>(len) < pos) pos = 0;  // emptied or replaced
  if (file->Seek(pos) == wxInvalidOffset) return false;
  unsigned long long left = static_cast<unsigned long long>(len) - pos;
  std::vector<char> buf(static_cast<size_t>(std::min<unsigned long long>(left, kMaxPerPass)));
  if (buf.empty()) return false;
  ssize_t n = file->Read(buf.data(), buf.size());
  if (n <= 0) return false;
  m_strText += DisplayText(std::string(buf.data(), static_cast<size_t>(n)));
  pos += static_cast<unsigned>(n);
  return true;
}

bool CLogMon::UpdateXFerStat() { return UpdateStat(m_pXferFile, m_nXferPos); }
bool CLogMon::UpdatePopStat() { return UpdateStat(m_pPopFile, m_nPopPos); }
bool CLogMon::UpdateSMTPStat() { return UpdateStat(m_pSmtpFile, m_nSmtpPos); }
bool CLogMon::UpdateVspStat() { return UpdateStat(m_pVspFile, m_nVspPos); }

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

wxString CLogMon::ViewLog(const wxString& path) {
  wxFile f;
  {
    wxLogNull quiet;
    if (!wxFileExists(path) || !f.Open(path, wxFile::read)) return wxString();
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = f.Read(buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  size_t last = bytes.rfind('\n');
  bytes.resize(last == std::string::npos ? 0 : last + 1);
  return DisplayText(bytes);
}

wxString CLogMon::ViewXferLog() { return ViewLog(CInit().GetAppLogPath().GetFullPath()); }
wxString CLogMon::ViewPopLog() { return ViewLog(CInit().GetPopLogPath().GetFullPath()); }
wxString CLogMon::ViewSmtpLog() { return ViewLog(CInit().GetSMTPLogPath().GetFullPath()); }
wxString CLogMon::ViewVspLog() { return ViewLog(CInit().GetVspLogPath().GetFullPath()); }
