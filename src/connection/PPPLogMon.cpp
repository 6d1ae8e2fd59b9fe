#include "connection/PPPLogMon.h"
#include "connection/IPDialClock.h"
#include "connection/PPPService.h"
#include "core/Bytes.h"

#include <wx/filename.h>
#include <fcntl.h>
#include <string>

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
  if (!wxFileName::FileExists(path) || !m_LogFile.Open(path, wxFile::read)) {
    m_pGlue->Log(wxString::Format("Can find or open pppd log file \"%s\"", path), wxEmptyString);
    m_bLogOpen = false;
  } else {
    fcntl(m_LogFile.fd(), F_SETFD, FD_CLOEXEC);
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
  std::string pending;
  while (!m_bStop && m_bLogOpen) {
    wxFileOffset len = m_LogFile.Length();
    if (len < pos) pos = len;  // rotated or truncated: follow from the new end
    if (len > pos && m_LogFile.Seek(pos) != wxInvalidOffset) {
      std::string chunk((size_t)(len - pos), '\0');
      ssize_t n = m_LogFile.Read(&chunk[0], chunk.size());
      if (n > 0) {
        chunk.resize((size_t)n);
        size_t start = 0, eol;
        while ((eol = chunk.find('\n', start)) != std::string::npos) {
          std::string line = chunk.substr(start, eol - start);
          pos += (wxFileOffset)(eol - start + 1);
          start = eol + 1;
          if (line.empty()) continue;
          size_t cut = line.find(": ");
          if (cut != std::string::npos && HasTimeOfDay(line.substr(0, cut))) line.erase(0, cut + 2);
          m_pGlue->Log(wxString::Format("     PPP %s", TextFromBytes(line)), wxEmptyString);
        }
      }
    }
    for (int i = 0; i < 4 && !m_bStop; i++) GetLinkClock().Sleep(50);
  }
  return 0;
}
