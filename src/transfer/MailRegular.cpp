#include "transfer/MailRegular.h"

#include "core/Bytes.h"
#include "core/EndWaits.h"
#include "core/FileIO.h"
#include "core/FolderWalk.h"
#include "core/RestartFolder.h"

#include <wx/file.h>
#include <wx/filename.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Lets one short exchange finish although a cancel arrives meanwhile: the
// answer to an upload batch whose bytes all went out, the "ACK" of a batch
// already delivered. Abandoned halfway, either would make the next session
// send or deliver the same mail again. The whole exchange stays within the
// transfer time-out (`seconds`), and the cancel takes effect right after. The
// program's end waits for it as long as that lasts. A wait that can last
// (`what` it waits for) is said at once when a cancel comes meanwhile.
class CancelHold {
 public:
  CancelHold(CMail& session, int seconds, const wxString& what = wxString())
      : m_held(what.empty() ? "the session's last word to the server" : "the server's answer the session waits for",
               seconds,
               what.empty() ? "the server then sends what that word acknowledges again at the next session"
                            : "the mails that answer is for then go again at the next session"),
        m_session(session),
        m_socket(*session.m_pSocket),
        m_saved(m_socket.m_pbAbort),
        m_said(!what.empty()),
        m_until(end_waits::Clock::now() + std::chrono::seconds(seconds)) {
    m_socket.m_pbAbort = &m_never;
    if (m_said) m_session.BeginCancelHold(what, seconds);
  }
  ~CancelHold() {
    if (m_said) m_session.EndCancelHold();
    m_socket.m_pbAbort = m_saved;
  }
  // The seconds left of the hold, for each wait within it (each keeps its
  // own bound whole, however its peer trickles): rounded to the nearest, so
  // that the waits together stay within the hold and its close.
  int Left() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_until - end_waits::Clock::now()).count();
    return left > 0 ? (int)((left + 500) / 1000) : 0;
  }

 private:
  end_waits::HeldWait m_held;
  CMail& m_session;
  CBlockingSocket& m_socket;
  t_CancelFlag* m_saved;
  bool m_said;
  end_waits::Clock::time_point m_until;
  t_CancelFlag m_never{false};
};

}  // namespace

CMailRegular::CMailRegular(wxEvtHandler* frame, bool firstOfRun, std::shared_ptr<const CIniReading> ini)
    : CMail(frame, firstOfRun, std::move(ini)) {}

CMailRegular::~CMailRegular() {
  // The copies of mails that did not go: the next session makes its own.
  for (const auto& c : m_Copies) DropFile(TmpDir() + restart_files::SendCopyName(c.second));
}

// ------------------------------------------------------------ upload

wxString CMailRegular::CompressedPath(const wxString& mail) {
  auto it = m_Copies.find(mail);
  if (it == m_Copies.end()) it = m_Copies.emplace(mail, m_NextCopy++).first;
  return TmpDir() + restart_files::SendCopyName(it->second);
}

wxString CMailRegular::SentName(const wxString& mail) { return wxFileName(mail).GetFullName() + ".bz2"; }

void CMailRegular::DropCopy(const wxString& mail) {
  auto it = m_Copies.find(mail);
  if (it == m_Copies.end()) return;
  DropFile(CompressedPath(mail));
  m_Copies.erase(it);
}

bool CMailRegular::CompressOne(const wxString& path, bool taken) {
  const wxString target = CompressedPath(path);
  wxString error;
  // The identity the record keeps once the mail is acknowledged is taken
  // from this read: the mail is not read again for it.
  CSentRecord::Taker taker;
  CSentRecord::Reading reading;
  if (!BZipCompressFile(path, target, &m_bAbort, error, &taker)) {
    DropCopy(path);
    // Sent broken it would be lost once deleted: it waits in the outbox instead.
    if (!m_bAbort) Log(wxString::Format("Could not compress %s: %s", path, error));
    return false;
  }
  wxString changed;
  if (!taker.Take(reading)) {
    // Its copy may hold neither what it held nor what it holds now.
    changed = "changed while it was compressed";
  } else if (taken) {
    auto listed = m_Listed.find(path);
    if (listed != m_Listed.end() && !CSentRecord::EntriesMatch(reading, listed->second.entry))
      changed = "changed since the outbox was taken and may still be being written";
  }
  if (!changed.empty()) {
    DropCopy(path);
    Log(wxString::Format("%s %s; it waits for the next session", path, changed));
    return false;
  }
  KeepSentReading(path, reading);
  return true;
}

void CMailRegular::PrepareListed() {
  m_Copies.clear();
  for (size_t i = 0; i < m_SendList.size() && !m_bAbort;) {
    const wxString path = m_SendList[i];
    auto listed = m_Listed.find(path);
    if (listed == m_Listed.end() || ChangedLately(listed->second.entry) || CompressOne(path, false)) {
      ++i;
      continue;
    }
    if (m_bAbort) break;
    // It said why it waits: the outbox taken once logged in keeps it out.
    m_HeldInOutbox.insert(path);
    m_Listed.erase(path);
    m_SendList.RemoveAt(i);
  }
}

void CMailRegular::Compress() {
  // The copies of mails that left the list (sent with a kept batch, gone).
  std::set<wxString> listed(m_SendList.begin(), m_SendList.end());
  std::vector<wxString> stale;
  for (const auto& c : m_Copies)
    if (!listed.count(c.first)) stale.push_back(c.first);
  for (const wxString& path : stale) DropCopy(path);
  for (size_t i = 0; i < m_SendList.size() && !m_bAbort;) {
    const wxString path = m_SendList[i];
    // A copy made before the link serves while the mail is as the outbox was taken.
    auto read = m_SentReadings.find(path);
    auto entry = m_Listed.find(path);
    if (m_Copies.count(path) && read != m_SentReadings.end() && entry != m_Listed.end() &&
        CSentRecord::EntriesMatch(read->second, entry->second.entry)) {
      ++i;
      continue;
    }
    if (CompressOne(path, true)) {
      ++i;
      continue;
    }
    if (m_bAbort) break;
    m_SendList.RemoveAt(i);
  }
}

void CMailRegular::SendWhole(const wxString& path, int size) {
  wxString why;
  wxFile in(OpenRegularFile(path, &why));
  if (!in.IsOpened()) throwError(wxString::Format("Could not read %s: %s", path, why));
  GaugeFile(size);
  char buf[256];
  int sent = 0;
  while (sent < size) {
    // A cancel stops the file before its last byte; once every byte is out
    // the batch is complete and its answer is worth waiting for.
    if (m_bAbort) throwError(CanceledText("SendMail"));
    int want = std::min((int)sizeof buf, size - sent);
    ssize_t got = in.Read(buf, want);
    if (got != want) throwError(wxString::Format("%s changed while it was sent", path));
    ServerWrite(buf, want);
    sent += want;
    UpdateSendGauge();
  }
}

void CMailRegular::SendFiles() {
  // A batch that the batch mode kept for a resume is settled first, as that
  // mode would at this point: when the server took it whole its mails are
  // sent and leave the outbox now; else they go file by file below, and the
  // batch, which a later switch back would resume, goes.
  const wxString kept = TmpDir() + restart_files::kBatchName + ".bz2";
  wxString why;
  const KeptBatch settled = SettleKeptBatch(why);
  if (settled == KeptBatch::Unread) {
    HoldKeptBatch(why);
    return;
  }
  if (settled == KeptBatch::None && wxFileExists(kept))
    Log("The upload batch kept from an earlier session did not reach the server whole; its mails go file by "
        "file");
  DropKeptBatch();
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
    char line1[256], line2[256];
    {
      // The gauge follows each file until it has left, the last one through
      // the wait for the answer.
      BeginSendGauge();
      SendGaugeWatch watch(*this);
      for (size_t i = 0; i < k; ++i) {
        // The server waits for k files: a cancel here ends the connection.
        if (m_bAbort) throwError(CanceledText("SendMail"));
        wxString c = CompressedPath(m_SendList[i]);
        wxString line = wxString::Format("send %s %d", SentName(m_SendList[i]), sizes[i]);
        Log(line);
        ServerWrite(WxToBytes(line + "\r\n"));
        SendWhole(c, sizes[i]);
      }
      CancelHold hold(*this, m_nXferTimeout, "the server's answer for the files already sent");
      ServerReadHead(line1, sizeof line1, hold.Left());
      ServerReadHead(line2, sizeof line2, hold.Left());
    }
    if (strncmp(line1, "ACK", 3) != 0) {
      // Not taken: the mails stay in the outbox for the next session.
      wxString reply = BytesToWx(line1, strlen(line1));
      reply.Trim();
      Log(wxString::Format("Server msg: %s", reply));
      return;
    }
    // Taken: the batch's mails are recorded as sent now, whatever a cancel
    // says, or the next session would send them a second time; their usage
    // lines and deletes follow once the session needs no link.
    std::vector<wxString> taken;
    for (size_t i = 0; i < k; ++i) {
      wxString mailPath = m_SendList[0];
      DropCopy(mailPath);
      taken.push_back(mailPath);
      Log(wxString::Format("ACK - %s", SentName(mailPath)));
      m_SendList.RemoveAt(0);
    }
    const std::set<wxString> mails(taken.begin(), taken.end());
    DropSentFiles(taken, std::map<wxString, SentBytes>(), &mails);
  }
}

// ------------------------------------------------------------ download

void CMailRegular::BuildReadFileList() {
  // A block that the batch mode split here (its messages are in the journal,
  // delivered by now) and that the server still holds is acknowledged first,
  // as that mode would at this point, so that it never comes again file by
  // file. Should it come all the same, the record knows its messages.
  if (m_nPendingDownload != 0 && !wxFileExists(BlockPath())) {
    unsigned sum = XackValue();
    if (sum != 99999) {
      Log(wxString::Format("Settling the mail block that an earlier session received (xack %u)", sum));
      ServerWrite(WxToBytes(wxString::Format("xack %u\r\n", sum)));
    }
  }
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

void CMailRegular::LocalPaths(const CReadFileInfo& info, TakenNames& taken, wxString& packed,
                              wxString& plain) const {
  wxString wanted = SafeFileName(info.m_Name);
  if (wanted.EndsWith(".bz2")) wanted.RemoveLast(4);
  // The compressed copy's name is free too: it is written over.
  wxString name;
  do name = FreshMessageName(wanted, taken);
  while (taken.names.count(name + ".bz2"));
  taken.names.insert(name + ".bz2");
  plain = TmpDir() + name;
  packed = plain + ".bz2";
}

void CMailRegular::GetMail() {
  size_t batch = Settings().m_Mail.readpipe;
  if (batch == 0) batch = m_ReadFiles.size();
  wxString unread;
  if (!LoadRecord(&unread))
    throwError(wxString::Format("GetMail: %s; the mail stays on the server", unread));
  TakenNames taken = TakenMessageNames();
  // The ids of the mails whose intents must stay, in every batch: one kept
  // in the journal by an earlier batch is still there.
  std::set<wxString> unrecorded;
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
      throwError(CanceledText("GetMail"));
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
    // between can repeat a message but never lose one. Each file's entry in
    // the record is made as it lands, and keeps a repeat from landing twice;
    // a stop between a spool copy and its entry leaves the copy, which
    // delivery finds. A message that cannot be delivered now is kept in the
    // journal and delivered at the next session, like a block's messages.
    std::vector<wxString> kept;
    std::string copiesMade;  // of the kept messages, for the ids file
    std::vector<Handled> keptEntries;
    for (size_t i = 0; i < k; ++i)
      HandOn(m_ReadFiles[i].m_Name, plain[i], kept, copiesMade, keptEntries, unrecorded);
    // What the "ACK" lets go is on disk first: the entries made as the files
    // landed, the kept messages and their journal, then the kept messages'
    // entries (written only once they are safe, as a file the record names
    // is never delivered again).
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
    if (!AddToRecord(keptEntries, error))
      Log(error + "; should the server send these files again, they would be delivered again");
    // The record, the journal and the ids file now hold what the intents of
    // these files told, but for the files they could not take: those keep
    // their intents, so that a copy the mail client fetches is not made again
    // when the server sends the file again.
    ClearIntents(unrecorded);
    {
      // Five bytes: the line takes them at once.
      CancelHold hold(*this, m_nXferTimeout);
      ServerWrite("ACK\r\n");
    }
    for (size_t i = 0; i < k; ++i) m_ReadFiles.RemoveAt(0);
  }
}

void CMailRegular::HandOn(const wxString& announced, const wxString& plain, std::vector<wxString>& kept,
                          std::string& copiesMade, std::vector<Handled>& keptEntries,
                          std::set<wxString>& unrecorded) {
  Handled h;
  h.name = WxToBytes(announced);
  if (!FileDigest(plain, h.digest)) {
    // Delivered unrecorded: a repeat of it would land twice, but it is not lost.
    Log(wxString::Format("Could not read %s: %s", plain, strerror(errno)));
    h.digest.clear();
  } else if (InRecord(h)) {
    // Its "ACK" was lost: the server sent it again.
    Log(wxString::Format("%s was delivered at an earlier session; it is not delivered again", announced));
    DropFile(plain);
    RecordNow(h);
    return;
  }
  bool keep;
  t_BigMailNotificationEnum r = BigMailHook(plain, keep);
  wxString name = wxFileName(plain).GetFullName();
  wxString id;
  if (!keep && (r == BIGMAIL_NOTIFY_NONE || DeliverMessage(plain, m_User, name, r, id))) {
    // Landed or taken by the robot: recorded now, so that a session stopped
    // at any later moment never delivers it again. The copies reach the disk
    // first: the entry must never outlive them in a power loss. The restart
    // folder's flush before the "ACK" takes the entry to disk.
    DropFile(plain);
    if (r != BIGMAIL_NOTIFY_NONE && !FlushLanded()) {
      Log(wxString::Format("Could not flush the copies of %s to disk: %s; it is not recorded as delivered",
                           announced, strerror(errno)));
      unrecorded.insert(id);
      return;
    }
    const bool recorded = !h.digest.empty() && RecordNow(h);
    if (!recorded && !id.empty()) unrecorded.insert(id);
    return;
  }
  // A mail held back said so and why.
  if (!keep && !m_bHeld)
    Log(wxString::Format("%s could not be delivered; it is kept in %s for the next session", announced, plain));
  kept.push_back(name);
  unrecorded.insert(id);
  // The recipients that got their copy are not served again, once those
  // copies are on disk.
  if (FlushLanded()) copiesMade += CopiesMadeLines(id);
  else Log(wxString::Format("Could not flush the copies of %s to disk: %s", announced, strerror(errno)));
  if (!h.digest.empty()) keptEntries.push_back(h);
}
