#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Init.h"

#include <wx/datetime.h>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

wxMutex g_mtx_CIPGlue_CMailLog;

wxString AppLogPath() {
  CInit init;
  return init.GetAppLogPath().GetFullPath();
}

std::string AppLogFormat(const wxString& tag, int fd, const wxString& text) {
  wxString when = wxDateTime::Now().Format("%H:%M:%S");
  return MailBytes(wxString::Format("%s[%d] %s %s\n", tag.empty() ? wxString("CMail") : tag, fd, when, text));
}

bool AppLogLine(const wxString& tag, int fd, const wxString& text) {
  wxString path = AppLogPath();
  std::string bytes = AppLogFormat(tag, fd, text);
  wxMutexLocker lock(g_mtx_CIPGlue_CMailLog);
  // Never through a link, never waiting for the reader of a FIFO.
  int h = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_APPEND);
  if (h < 0) return false;
  ssize_t n = ::write(h, bytes.data(), bytes.size());
  ::close(h);
  return n == (ssize_t)bytes.size();
}

void AppLogTruncate() {
  wxString path = AppLogPath();
  wxMutexLocker lock(g_mtx_CIPGlue_CMailLog);
  int h = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (h >= 0) ::close(h);
}
