#include "transfer/MailRegular.h"

#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/RestartFolder.h"

#include <wx/file.h>
#include <wx/filename.h>

#include <fcntl.h>
#include <sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {
const char kCanceledSend[] = "SendMail: Transfer canceled by user.";
const char kCanceledGet[] = "GetMail: Transfer canceled by user.";

// Lets one short exchange finish although a cancel arrives meanwhile: the
// answer to an upload batch whose bytes all went out, the "ACK" of a batch
// already delivered. Abandoned halfway, either would make the next session
// send or deliver the same mail again. The wait stays bounded by the transfer
// time-out, and the cancel takes effect right after.
class CancelHold {
 public:
  explicit CancelHold(CIPGlue& session) : m_socket(*session.m_pSocket), m_saved(m_socket.m_pbAbort) {
    m_socket.m_pbAbort = &m_never;
  }
  ~CancelHold() { m_socket.m_pbAbort = m_saved; }

 private:
  CBlockingSocket& m_socket;
  t_CancelFlag* m_saved;
  t_CancelFlag m_never{false};
};

// The SHA-256 of a file's bytes in hexadecimal; false when it cannot be read.
bool FileDigest(const wxString& path, std::string& hex) {
  int fd = ::open(PathBytes(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  char buf[65536];
  ssize_t r;
  while ((r = ReadSome(fd, buf, sizeof buf)) > 0) SHA256Update(&ctx, reinterpret_cast<uint8_t*>(buf), (size_t)r);
  int err = errno;
  ::close(fd);
  errno = err;
  if (r < 0) return false;
  char out[SHA256_DIGEST_STRING_LENGTH];
  SHA256End(&ctx, out);
  hex = out;
  return true;
}

std::string RecordKey(const std::string& digest, const std::string& name) { return digest + " " + name; }

// One line of the record: "<seconds since 1970> <digest> <announced name>".
// Announced names hold no blank or line break (the file list splits on them).
std::string RecordLine(int64_t when, const std::string& key) {
  return std::to_string((long long)when) + " " + key + "\n";
}
}  // namespace

CMailRegular::CMailRegular(wxEvtHandler* frame, bool firstOfRun) : CMail(frame, firstOfRun) {}

CMailRegular::~CMailRegular() {}

// ------------------------------------------------------------ upload

wxString CMailRegular::CompressedPath(const wxString& mail) const {
  return TmpDir() + wxFileName(mail).GetFullName() + ".bz2";
}

void CMailRegular::Compress() {
  for (size_t i = 0; i < m_SendList.size() && !m_bAbort;) {
    wxString target = CompressedPath(m_SendList[i]);
    wxString error;
    if (BZipCompressFile(m_SendList[i], target, &m_bAbort, error)) {
      ++i;
      continue;
    }
    DropFile(target);
    if (m_bAbort) break;
    // Sent broken it would be lost once deleted: it waits in the outbox instead.
    Log(wxString::Format("Could not compress %s: %s", m_SendList[i], error));
    m_SendList.RemoveAt(i);
  }
}

void CMailRegular::SendWhole(const wxString& path, int size) {
  wxFile in;
  if (!wxFile::Exists(path) || !in.Open(path)) throwError(wxString::Format("Could not read %s", path));
  m_nLastProgress[0] = -1;
  SendStatusBar(0);
  char buf[256];
  int sent = 0;
  while (sent < size) {
    // A cancel stops the file before its last byte; once every byte is out
    // the batch is complete and its answer is worth waiting for.
    if (m_bAbort) throwError(kCanceledSend);
    int want = std::min((int)sizeof buf, size - sent);
    ssize_t got = in.Read(buf, want);
    if (got != want) throwError(wxString::Format("%s changed while it was sent", path));
    ServerWrite(buf, want);
    sent += want;
    SendStatusBar((int)((int64_t)sent * 100 / size));
  }
}

void CMailRegular::SendFiles() {
  Compress();
  if (m_bAbort) return;
  size_t batch = Settings().m_Mail.writepipe;
  if (batch == 0) batch = m_SendList.size();
  while (!m_SendList.empty() && !m_bAbort) {
    size_t k = std::min(batch, m_SendList.size());
    // The sizes are taken first: "wp" promises exactly k files.
    std::vector<int> sizes;
    for (size_t i = 0; i < k; ++i) {
      int size = GetSize(CompressedPath(m_SendList[i]));
      if (size < 0) throwError(wxString::Format("The compressed copy of %s is missing", m_SendList[i]));
      sizes.push_back(size);
    }
    ServerWrite(WxToBytes(wxString::Format("wp %d\r\n", (int)k)));
    for (size_t i = 0; i < k; ++i) {
      // The server waits for k files: a cancel here ends the connection.
      if (m_bAbort) throwError(kCanceledSend);
      wxString c = CompressedPath(m_SendList[i]);
      wxString line = wxString::Format("send %s %d", wxFileName(c).GetFullName(), sizes[i]);
      Log(line);
      ServerWrite(WxToBytes(line + "\r\n"));
      SendWhole(c, sizes[i]);
    }
    char line1[256], line2[256];
    {
      CancelHold hold(*this);
      ServerReadHead(line1, sizeof line1);
      ServerReadHead(line2, sizeof line2);
    }
    if (strncmp(line1, "ACK", 3) != 0) {
      // Not taken: the mails stay in the outbox for the next session.
      wxString reply = BytesToWx(line1, strlen(line1));
      reply.Trim();
      Log(wxString::Format("Server msg: %s", reply));
      return;
    }
    // Taken: the batch's mails go now, whatever a cancel says, or the next
    // session would send them a second time.
    for (size_t i = 0; i < k; ++i) {
      wxString mailPath = m_SendList[0];
      LogSndAccounting(mailPath);
      DropFile(CompressedPath(mailPath));
      if (wxFileExists(mailPath) && !wxRemoveFile(mailPath))
        Log(wxString::Format("Could not delete the sent mail %s", mailPath));
      Log(wxString::Format("ACK - %s.bz2", wxFileName(mailPath).GetFullName()));
      m_SendList.RemoveAt(0);
    }
  }
}

// ------------------------------------------------------------ download

void CMailRegular::BuildReadFileList() {
  ServerWrite(WxToBytes(wxString::Format("get %d\r\n", (int)Settings().m_Mail.readpipe)));
  m_ReadFiles.Empty();
  while (!m_bAbort) {
    char line[4096];
    ServerReadHead(line, sizeof line);
    char name[1000];
    name[0] = '\0';
    long long size = 0;
    int fields = sscanf(line, "%999s %lld", name, &size);
    if (fields < 1 || name[0] == '\0') break;
    if (fields < 2) size = 0;
    if (size < 0 || size > mail_limits::kMaxBlockBytes)
      throwError(wxString::Format("The server announced %s with a size of %lld bytes; download refused",
                                  BytesToWx(name, strlen(name)), size));
    if ((long long)m_ReadFiles.size() >= mail_limits::kMaxMessagesPerBlock)
      throwError("The server announced too many files; download refused");
    m_ReadFiles.Add(CReadFileInfo(BytesToWx(name, strlen(name)), (int)size));
  }
}

void CMailRegular::LocalPaths(const CReadFileInfo& info, std::set<wxString>& taken, wxString& packed,
                              wxString& plain) const {
  wxString name = SafeFileName(info.m_Name);
  if (name.EndsWith(".bz2")) name.RemoveLast(4);
  name = FreshMessageName(name, taken);
  plain = TmpDir() + name;
  packed = plain + ".bz2";
}

void CMailRegular::GetMail() {
  size_t batch = Settings().m_Mail.readpipe;
  if (batch == 0) batch = m_ReadFiles.size();
  LoadRecord();
  std::set<wxString> taken = TakenMessageNames();
  while (!m_ReadFiles.empty() && !m_bAbort) {
    size_t k = std::min(batch, m_ReadFiles.size());
    std::vector<wxString> packed(k), plain(k);
    auto dropBatch = [&] {
      for (size_t i = 0; i < k; ++i) {
        DropFile(packed[i]);
        DropFile(plain[i]);
      }
    };
    for (size_t i = 0; i < k; ++i) LocalPaths(m_ReadFiles[i], taken, packed[i], plain[i]);
    for (size_t i = 0; i < k; ++i) {
      const CReadFileInfo& info = m_ReadFiles[i];
      Log(wxString::Format("Receiving %s %d", info.m_Name, info.m_nSize));
      // GetFile appends: a leftover of a broken session would spoil the copy.
      DropFile(packed[i]);
      bool whole;
      try {
        whole = GetFile(packed[i], info.m_nSize);
      } catch (...) {
        dropBatch();
        throw;
      }
      if (!whole) {
        // Unacknowledged, the batch stays on the server for the next session.
        dropBatch();
        throwError(wxString::Format(m_bGetFileLocalError
                                        ? "GetMail: %s could not be stored here; it stays on the server"
                                        : "GetMail: %s was not received whole; it stays on the server",
                                    info.m_Name));
      }
    }
    if (m_bAbort) {
      dropBatch();
      throwError(kCanceledGet);
    }
    for (size_t i = 0; i < k; ++i) {
      Log(wxString::Format("Uncompressing %s", m_ReadFiles[i].m_Name));
      wxString error;
      WriteFailure local;
      DropFile(plain[i]);
      if (!BZipDecompressFile(packed[i], plain[i], mail_limits::kMaxUnpackedBytes, error, &local)) {
        dropBatch();
        if (local.err) {
          // Sound, but no room here: nothing the provider could mend.
          Log(LocalWriteFailureText(wxString::Format("unpacking %s for %s", m_ReadFiles[i].m_Name, m_User),
                                    plain[i], local));
          throwError(wxString::Format("GetMail: %s could not be unpacked here; it stays on the server",
                                      m_ReadFiles[i].m_Name));
        }
        Log(wxString::Format("Could not uncompress %s: %s", m_ReadFiles[i].m_Name, error));
        throwError(wxString::Format("GetMail: %s is damaged; it stays on the server", m_ReadFiles[i].m_Name));
      }
      DropFile(packed[i]);
    }
    // Delivered before the "ACK" lets the server forget them: a break in
    // between can repeat a message but never lose one, and the record keeps
    // a repeat from landing twice. A message that cannot be delivered now is
    // kept in the journal and delivered at the next session, like a block's
    // messages.
    std::vector<wxString> kept;
    std::string copiesMade;  // of the kept messages, for the ids file
    std::vector<Handled> handled;
    for (size_t i = 0; i < k; ++i) HandOn(m_ReadFiles[i].m_Name, plain[i], kept, copiesMade, handled);
    // What the "ACK" lets go is on disk first: the spool copies, the kept
    // messages and their journal, then the record (written only once they
    // are safe, as a file it names is never delivered again).
    wxString error;
    if (!copiesMade.empty()) {
      int fd = OpenIdsForAppend();
      if (fd < 0 || !WriteAll(fd, copiesMade.data(), copiesMade.size()))
        Log(wxString::Format("Could not write %s: %s", IdsPath(), strerror(errno)));
      if (fd >= 0) ::close(fd);
    }
    bool stored = kept.empty() ? SyncToDisk(m_TmpPath.GetPath()) : AddToJournal(kept, nullptr, error);
    if (!stored) {
      if (error.empty()) error = wxString::Format("Could not flush %s to disk", m_TmpPath.GetPath());
      Log(error);
      throwError("GetMail: the received mail could not be stored; it stays on the server");
    }
    if (!AddToRecord(handled, error))
      Log(error + "; should the server send these files again, they would be delivered again");
    {
      CancelHold hold(*this);
      ServerWrite("ACK\r\n");
    }
    for (size_t i = 0; i < k; ++i) m_ReadFiles.RemoveAt(0);
  }
}

// ------------------------------------------------------------ record of delivered files

wxString CMailRegular::RecordPath() const { return TmpDir() + m_User + restart_files::kDeliveredSuffix; }

void CMailRegular::LoadRecord() {
  m_Record.clear();
  wxString path = RecordPath();
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(path));
  std::string text;
  if (!ReadWholeFile(path, text)) {
    if (errno != ENOENT)
      Log(wxString::Format("Could not read %s: %s; a file the server sends again may be delivered twice", path,
                           strerror(errno)));
    return;
  }
  const int64_t now = (int64_t)time(nullptr);
  const int64_t oldest = now - (int64_t)kRecordDays * 24 * 3600;
  size_t lines = 0;
  bool tidy = text.empty() || text.back() == '\n';
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // torn by a crash while it was written
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lines;
    size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size()) {
      tidy = false;
      continue;
    }
    errno = 0;
    char* end = nullptr;
    long long when = strtoll(line.c_str(), &end, 10);
    std::string key = line.substr(blank + 1);
    if (errno != 0 || end != line.c_str() + blank || key.find(' ') == std::string::npos) {
      tidy = false;
      continue;
    }
    if (when < oldest) continue;
    int64_t& last = m_Record[key];
    last = std::max(last, (int64_t)when);
  }
  if (m_Record.size() > kRecordEntries) {
    // The newest stay: a file comes again soon after its "ACK" was lost.
    std::vector<std::pair<int64_t, std::string>> byAge;
    for (const auto& e : m_Record) byAge.push_back(std::make_pair(e.second, e.first));
    std::sort(byAge.begin(), byAge.end());
    for (size_t i = 0; i + kRecordEntries < byAge.size(); ++i) m_Record.erase(byAge[i].second);
  }
  if (tidy && lines == m_Record.size()) return;
  std::string kept;
  for (const auto& e : m_Record) kept += RecordLine(e.second, e.first);
  wxString why;
  if (!ReplaceFileDurably(path, kept, &why)) Log(wxString::Format("Could not write %s: %s", path, why));
}

void CMailRegular::HandOn(const wxString& announced, const wxString& plain, std::vector<wxString>& kept,
                          std::string& copiesMade, std::vector<Handled>& handled) {
  Handled h;
  h.name = WxToBytes(announced);
  if (!FileDigest(plain, h.digest)) {
    // Delivered unrecorded: a repeat of it would land twice, but it is not lost.
    Log(wxString::Format("Could not read %s: %s", plain, strerror(errno)));
    h.digest.clear();
  } else if (m_Record.count(RecordKey(h.digest, h.name))) {
    // Its "ACK" was lost: the server sent it again.
    Log(wxString::Format("%s was delivered at an earlier session; it is not delivered again", announced));
    DropFile(plain);
    handled.push_back(h);
    return;
  }
  if (!h.digest.empty()) handled.push_back(h);
  t_BigMailNotificationEnum r = BigMailHook(plain);
  if (r == BIGMAIL_NOTIFY_NONE) {
    DropFile(plain);
    return;
  }
  wxString name = wxFileName(plain).GetFullName();
  wxString id;
  if (DeliverMessage(plain, m_User, name, r, id)) {
    DropFile(plain);
  } else {
    Log(wxString::Format("%s could not be delivered; it is kept in %s for the next session", announced, plain));
    kept.push_back(name);
    // The recipients that got their copy are not served again.
    copiesMade += CopiesMadeLines(id);
  }
}

bool CMailRegular::AddToRecord(const std::vector<Handled>& handled, wxString& error) {
  if (handled.empty()) return true;
  wxString path = RecordPath();
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(path));
  const int64_t now = (int64_t)time(nullptr);
  std::string lines;
  for (const Handled& h : handled) {
    std::string key = RecordKey(h.digest, h.name);
    m_Record[key] = now;
    lines += RecordLine(now, key);
  }
  struct stat st;
  bool made = ::lstat(PathBytes(path).c_str(), &st) != 0;
  int fd = ::open(PathBytes(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && WriteAll(fd, lines.data(), lines.size()) && SyncOpenFile(fd, path);
  int err = errno;
  if (fd >= 0) ::close(fd);
  if (ok && made && !SyncFolder(m_TmpPath.GetPath())) {
    ok = false;
    err = errno;
  }
  if (!ok) error = wxString::Format("Could not write %s: %s", path, strerror(err));
  return ok;
}
