#include "connection/PPPLogMon.h"
#include "connection/IPDialClock.h"
#include "connection/PPPService.h"
#include "core/Bytes.h"
#include "core/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {
// What one pass reads at most.
const size_t kPPPReadPerPass = 64 * 1024;
}  // namespace

// The date and time prefix of a syslog-style line ("Jan  1 12:00:00 pppd[9]: ...").
// pppd's own log file writes bare messages, some of which hold ": " themselves
// ("Connect: ppp0 <--> /dev/ttyS0"); those are copied whole.
static bool HasTimeOfDay(const std::string& prefix) {
  for (size_t i = 0; i + 8 <= prefix.size(); i++) {
    const char* p = prefix.c_str() + i;
    auto d = [](char c) { return c >= '0' && c <= '9'; };
    if (d(p[0]) && d(p[1]) && p[2] == ':' && d(p[3]) && d(p[4]) && p[5] == ':' && d(p[6]) && d(p[7]))
      return true;
  }
  return false;
}

CPPPLogMonThread::CPPPLogMonThread(CIPGlue* glue)
    : wxThread(wxTHREAD_JOINABLE), m_pGlue(glue), m_bLogOpen(true) {
  wxString path = CPPPService::Get().LogPath();
  wxString why;
  // Only a regular file, opened without following a link or waiting on a FIFO.
  int fd = OpenRegularFile(path, &why);
  if (fd < 0) {
    const int err = errno;
    m_pGlue->Log(wxString::Format("Can find or open pppd log file \"%s\"", path), wxEmptyString);
    if (err != ENOENT) m_pGlue->Log(wxString::Format("ERROR: %s.", why), wxEmptyString);
    m_bLogOpen = false;
  } else {
    m_LogFile.Attach(fd);
    // Only lines written after the copier started are copied.
    m_nStart = m_LogFile.Length();
  }
  m_bStarted = Run() == wxTHREAD_NO_ERROR;
}

CPPPLogMonThread::~CPPPLogMonThread() {
  if (m_LogFile.IsOpened()) m_LogFile.Close();
}

void CPPPLogMonThread::Shutdown() {
  m_bStop = true;
  if (m_bStarted) Wait();
  delete this;
}

wxThread::ExitCode CPPPLogMonThread::Entry() {
  wxFileOffset pos = m_nStart;
  std::string pending;  // the start of a line whose end has not come yet
  std::vector<char> buf(kPPPReadPerPass);
  while (!m_bStop && m_bLogOpen) {
    wxFileOffset len = m_LogFile.Length();
    if (len < pos) {
      // Rotated or truncated: followed from its new end.
      pos = len;
      pending.clear();
    }
    if (len > pos && m_LogFile.Seek(pos) != wxInvalidOffset) {
      ssize_t n = m_LogFile.Read(buf.data(), (size_t)std::min<wxFileOffset>(len - pos, (wxFileOffset)buf.size()));
      if (n > 0) {
        pos += n;
        SplitLogLines(pending, buf.data(), (size_t)n, [this](std::string& line) {
          if (line.empty()) return;
          size_t cut = line.find(": ");
          if (cut != std::string::npos && HasTimeOfDay(line.substr(0, cut))) line.erase(0, cut + 2);
          m_pGlue->Log(wxString::Format("     PPP %s", TextFromBytes(line)), wxEmptyString);
        });
      }
    }
    for (int i = 0; i < 4 && !m_bStop; i++) GetLinkClock().Sleep(50);
  }
  return 0;
}
