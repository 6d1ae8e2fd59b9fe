#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Init.h"

#include <wx/datetime.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

wxMutex g_mtx_CIPGlue_CMailLog;

namespace {
// What this run logged before its first session, and how many lines of it
// went beyond the bound; both under g_mtx_CIPGlue_CMailLog.
struct RunLines {
  bool keeping = true;
  std::string kept;
  size_t dropped = 0;
};
RunLines& Run() {
  static auto* run = new RunLines;  // logged to by threads until the process ends
  return *run;
}
}  // namespace

wxString AppLogPath() {
  CInit init;
  return init.GetAppLogPath().GetFullPath();
}

std::string AppLogFormat(const wxString& tag, int fd, const wxString& text) {
  return AppLogFormat(tag, fd, std::vector<wxString>{text});
}

std::string AppLogFormat(const wxString& tag, int fd, const std::vector<wxString>& texts) {
  const wxString head = wxString::Format("%s[%d] %s ", tag.empty() ? wxString("CMail") : tag, fd,
                                         wxDateTime::Now().Format("%H:%M:%S"));
  std::string lines;
  for (const wxString& text : texts) lines += MailBytes(head + text + "\n");
  return lines;
}

bool AppLogLine(const wxString& tag, int fd, const wxString& text) {
  // A line logged between a failure and its message leaves errno as it was:
  // the message still names the failure's own cause.
  const int err = errno;
  wxString path = AppLogPath();
  std::string bytes = AppLogFormat(tag, fd, text);
  wxMutexLocker lock(g_mtx_CIPGlue_CMailLog);
  // Never through a link, never waiting for the reader of a FIFO.
  int h = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_APPEND);
  ssize_t n = h < 0 ? -1 : ::write(h, bytes.data(), bytes.size());
  if (h >= 0) ::close(h);
  RunLines& run = Run();
  if (run.keeping) {
    if (run.kept.size() + bytes.size() <= kRunLinesLimit)
      run.kept += bytes;
    else
      ++run.dropped;
  }
  errno = err;
  return n == (ssize_t)bytes.size();
}

bool BeginRunLog(int fd) {
  const bool emptied = EmptyOpenLog(fd);
  const int err = errno;
  RunLines& run = Run();
  if (emptied && run.keeping) {
    std::string lines = run.kept;
    if (run.dropped > 0)
      lines += AppLogFormat("CMail", 0,
                            wxString::Format("(%u more lines that this run logged before its first session are "
                                             "not kept here.)",
                                             (unsigned)run.dropped));
    WriteAll(fd, lines.data(), lines.size());
  }
  run.keeping = false;
  std::string().swap(run.kept);
  run.dropped = 0;
  errno = err;
  return emptied;
}

void AppLogBeginRun() {
  wxMutexLocker lock(g_mtx_CIPGlue_CMailLog);
  RunLines& run = Run();
  run.keeping = true;
  run.kept.clear();
  run.dropped = 0;
}

void AppLogTruncate() {
  wxString path = AppLogPath();
  wxMutexLocker lock(g_mtx_CIPGlue_CMailLog);
  int h = OpenFileToWrite(path, O_WRONLY | O_CREAT);
  if (h < 0) return;
  EmptyOpenLog(h);
  ::close(h);
}

namespace {
// The emptyings of each log file, by the file itself (device and inode): the
// names that reach it do not matter. A handful of logs, so the map stays small.
std::mutex g_emptyingsMutex;
std::map<std::pair<dev_t, ino_t>, uint64_t>& Emptyings() {
  static auto* counts = new std::map<std::pair<dev_t, ino_t>, uint64_t>;  // used by threads until the end
  return *counts;
}

bool FileKey(int fd, std::pair<dev_t, ino_t>& key) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}
}  // namespace

bool EmptyOpenLog(int fd) {
  std::pair<dev_t, ino_t> key;
  if (!FileKey(fd, key)) return false;
  // Counted before and after: a follower whose read overlaps the emptying
  // sees the count change (or odd) and reads the log again from its start.
  {
    std::lock_guard<std::mutex> lock(g_emptyingsMutex);
    ++Emptyings()[key];
  }
  bool ok = ::ftruncate(fd, 0) == 0;
  int err = errno;
  {
    std::lock_guard<std::mutex> lock(g_emptyingsMutex);
    ++Emptyings()[key];
  }
  errno = err;
  return ok;
}

uint64_t LogEmptyings(int fd) {
  std::pair<dev_t, ino_t> key;
  if (!FileKey(fd, key)) return 0;
  std::lock_guard<std::mutex> lock(g_emptyingsMutex);
  auto it = Emptyings().find(key);
  return it == Emptyings().end() ? 0 : it->second;
}
