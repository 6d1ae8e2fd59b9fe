#include "transfer/MailBot.h"
#include "core/DataFolderNames.h"
#include "transfer/RobotHook.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "core/Bytes.h"
#include "core/CNumbers.h"
#include "core/FileIO.h"
#include "core/Registry.h"
#include "core/Scrambler.h"
#include "localmail/DataFile.h"
#include "localmail/RFC822Parser.h"
#include "transfer/MailTools.h"
#include "position/PosInfo.h"
#include "position/TrackReport.h"

#include <wx/arrimpl.cpp>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <strings.h>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <thread>

WX_DEFINE_OBJARRAY(ArrayOfCBigMailObj);

wxMutex g_mtx_CMailBot_mtxMailBot;

namespace {
// Which thread holds the robot lock: the destructor releases a lock that its own
// thread still holds and never touches one that another thread holds.
std::atomic<std::thread::id> g_lockOwner{std::thread::id()};

const wxLongLong kThirtyDays = wxLongLong(2592000000LL);

CRegistry* Reg() { return GetAppContext().GetTheRegistry(); }

// Ids of dropped records for the log: the first few, then how many more.
wxString IdsForLog(const ArrayOfCBigMailObj& list, size_t from, size_t count) {
  const size_t kShown = 10;
  wxString ids;
  for (size_t i = 0; i < count && i < kShown; ++i) ids += (i ? ", " : "") + list[from + i].m_Id;
  if (count > kShown) ids += wxString::Format(" and %u more", (unsigned)(count - kShown));
  return ids;
}

// Text of the settings or of a caller, as the bytes of the mail (one byte a
// character when each fits, else UTF-8: the system's one rule for mail text).
std::string U8(const wxString& s) { return MailBytes(s); }

// Leading decimal number of a text (0 when it has none).
long long LeadingNumber(const wxString& s) { return atoll(s.mb_str(wxConvISO8859_1)); }

// What the robot reads of any received mail's header: far more than a real
// header holds (an announcement of tens of thousands of held mails included),
// far less than memory. A longer field is cut; the header ends at the bound.
// The header is read field by field, twice over the file: what the hook
// holds is one line and one field, however many lines the header has.
const size_t kMaxHeaderLine = 64 * 1024;
const size_t kMaxHeaderBytes = 16 * 1024 * 1024;

// The sender's address in a From: value, lower case: the one mailbox that the
// address parser reads there; "" when it reads none, several, or refuses it.
wxString SenderAddress(const wxString& value) {
  rfc822address a;
  if (!SoleMailbox(value, a)) return wxEmptyString;
  return BytesToWx(a.address).Lower();
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// A field's value without the blanks that lead it.
std::string LeftTrimmed(const std::string& value) {
  const size_t start = value.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : value.substr(start);
}
}  // namespace

// ---------------------------------------------------------------- CBigMailObj

CBigMailObj::CBigMailObj() : m_Received(wxInvalidDateTime) {}

wxString CBigMailObj::IdPartOf(const wxString& id) {
  if (id.length() < 5) return wxEmptyString;
  int first = id.Find('-');
  int last = id.Find('-', true);
  if (first == wxNOT_FOUND || first == last) return id.Mid(4);
  return id.Mid(4, last - first - 1);
}

bool CBigMailObj::Serialize(wxArchive& ar) {
  if (ar.IsWriting()) {
    unsigned int secs = 0xFFFFFFFFu;
    if (m_Received.IsValid()) {
      wxLongLong ms = m_Received.GetValue();
      if (ms >= 0) {
        wxLongLong s = ms / 1000;
        if (s <= 2147483646) secs = (unsigned int)s.GetValue();
      }
    }
    ar << secs << m_Id << m_IdPart << m_To << m_From << m_Size << m_Date << m_Subject;
  } else {
    wxUint32 secs = 0;
    CBigMailObj r;
    // Every item must be there: a record that is not read whole is no record.
    if (!ar.ReadUint32(secs) || !ar.ReadString(r.m_Id) || !ar.ReadString(r.m_IdPart) ||
        !ar.ReadString(r.m_To) || !ar.ReadString(r.m_From) || !ar.ReadString(r.m_Size) ||
        !ar.ReadString(r.m_Date) || !ar.ReadString(r.m_Subject) || !ar.IsArchiveOk())
      return false;
    r.m_Received = wxDateTime(wxLongLong((long long)(int)secs * 1000));
    *this = r;
  }
  return ar.IsArchiveOk();
}

// ---------------------------------------------------------------- CMailBot: life

CMailBot::CMailBot() {}

CMailBot::~CMailBot() {
  // Leave the robot lock free: a lock held by this thread is released, one that
  // another thread holds is left to its owner.
  if (g_mtx_CMailBot_mtxMailBot.TryLock() == wxMUTEX_NO_ERROR) {
    g_mtx_CMailBot_mtxMailBot.Unlock();
  } else if (g_lockOwner.load() == std::this_thread::get_id()) {
    UnLock();
  }
}

wxMutexError CMailBot::Lock() {
  wxMutexError err = g_mtx_CMailBot_mtxMailBot.Lock();
  if (err == wxMUTEX_NO_ERROR) g_lockOwner.store(std::this_thread::get_id());
  return err;
}

wxMutexError CMailBot::UnLock() {
  // Only the holder may release: unlocking another thread's lock would break it.
  if (g_lockOwner.load() != std::this_thread::get_id()) return wxMUTEX_UNLOCKED;
  g_lockOwner.store(std::thread::id());
  return g_mtx_CMailBot_mtxMailBot.Unlock();
}

// ---------------------------------------------------------------- command mails

CInit& CMailBot::Init() {
  if (!m_Init) m_Init.reset(new CInit);
  return *m_Init;
}

bool CMailBot::Queue(const wxString& text, int priority) {
  // Every command mail is made from the settings (the account, its domain,
  // the dealer): none is made from defaults that stand in for settings that
  // could not be read, or it would reach the provider's robot as the user's.
  wxString unread;
  if (Reg()->SettingsUnread(&unread)) {
    AppLogLine("MailBot", 0, "ERROR: The request to the mail robot was not queued. " + unread + ".");
    GetAppContext().ShowNotice("The request to the mail robot was not queued. " + unread + ".", "Message");
    return false;
  }
  return Init().CreateOutBoundEMail(text, priority);
}

namespace {
// A value that stands in one header line: a held mail's id and account come
// from the server, and a line break in them would add lines to the command.
wxString OneLine(const wxString& value) {
  wxString s = value;
  s.Replace("\r", "");
  s.Replace("\n", "");
  return s;
}
}  // namespace

void CMailBot::FormatHeader(const wxString& rawAccount, bool bigmail, const wxString& recipient) {
  const wxString account = OneLine(rawAccount);
  wxString to = OneLine(recipient);
  if (to.Find('@') == wxNOT_FOUND)
    to = to + (bigmail ? "+bigmail" : "") + "@" + Reg()->m_Sat.domain;
  else if (bigmail)
    to.Replace("@", "+bigmail@");
  std::string h = "To: " + U8(to) + "\nFrom: " + U8(account) + "@" + tallora_defaults::kProviderDomain;
  m_Header = BytesToWx(h);
}

namespace {
wxString Mail(const wxString& header, const std::string& rest) { return header + BytesToWx(rest); }
}  // namespace

bool CMailBot::Retrieve(const wxString& account, const wxString& id) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  return Queue(Mail(m_Header, "\nSubject: " + U8(OneLine(id)) + "\n\nretrieve\n"), 1);
}

namespace {
template <class Command>
bool ForEachHeld(CMapStringToString& idToAccount, CMapStringToString* queued, Command command) {
  bool all = true;
  for (CMapStringToString::iterator it = idToAccount.begin(); it != idToAccount.end(); ++it) {
    if (command(it->second, it->first)) {
      if (queued) (*queued)[it->first] = it->second;
    } else {
      all = false;
    }
  }
  return all;
}
}  // namespace

bool CMailBot::Retrieve(CMapStringToString& idToAccount, CMapStringToString* queued) {
  return ForEachHeld(idToAccount, queued,
                     [this](const wxString& account, const wxString& id) { return Retrieve(account, id); });
}

bool CMailBot::Delete(const wxString& account, const wxString& id) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  return Queue(Mail(m_Header, "\nSubject: " + U8(OneLine(id)) + "\n\ndelete\n"), 0);
}

bool CMailBot::Delete(CMapStringToString& idToAccount, CMapStringToString* queued) {
  return ForEachHeld(idToAccount, queued,
                     [this](const wxString& account, const wxString& id) { return Delete(account, id); });
}

bool CMailBot::MoveToInbox(const wxString& account, const wxString& size) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  return Queue(Mail(m_Header, "\nSubject: move " + U8(size) + "\n\nmove " + U8(size) + "\n"), 1);
}

bool CMailBot::PurgeInBox(const wxString& account) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  return Queue(Mail(m_Header, "\nSubject: purge inbox\n\npurge inbox\n"), 1);
}

namespace {
std::string ScrambledBytes(const wxString& password) {
  return WxToBytes(CPasswordScrambler::Process(BytesToWx(U8(password))));
}
}  // namespace

const char CMailBot::kChemPasswordRefused[] =
    "This password cannot be sent in a request by mail: its coded form would break the request. Change the "
    "password first (Password Management, Change Password), then ask again.";

bool CMailBot::ChemPasswordFits(const wxString& password) {
  // A NUL ends the subject for every reader that takes it for a C string
  // (the outbox's mail lists among them), and a mail may hold none.
  return ScrambledBytes(password).find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool CMailBot::ChageEmailOfRecord(const wxString& account, const wxString& password,
                                  const wxString& address) {
  if (!ChemPasswordFits(password)) {
    GetAppContext().ShowNotice(kChemPasswordRefused, "Message");
    return false;
  }
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  // Revision 2.84: dealer, account, new address, then the scrambled password with
  // every blank spelled "@@@@@@". The scrambled bytes go into the mail as they are.
  std::string scrambled = ScrambledBytes(password);
  std::string pw;
  for (char c : scrambled) pw += c == ' ' ? std::string("@@@@@@") : std::string(1, c);
  return Queue(Mail(m_Header, "\nSubject: chem " + U8(Reg()->m_Agent.Tier1Dealer) + " " + U8(account) + " " +
                           U8(address) + " " + pw + "\n"),
        0);
}

bool CMailBot::Size(const wxString& account, const wxString& size) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  return Queue(Mail(m_Header, "\nSubject: size " + U8(size) + "\n\nsize " + U8(size) + "\n"), 0);
}

bool CMailBot::SMS(const wxString& account, bool on, const wxString& phone, const wxString& service) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  std::string value = on ? U8(account) + ":" + U8(service) + "%" + U8(phone) : std::string("off");
  return Queue(Mail(m_Header, "\nSubject: SMS\n\nsms " + value + "\n"), 0);
}

void CMailBot::CrewAcct() {
  // Touched only on the GUI thread (the Start command).
  static int count = 0;
  // Settings that were not read tell neither the account nor its crew count
  // (the Start's session says why it runs nothing).
  if (Reg()->SettingsUnread()) return;
  CSubAccounts store;
  store.Read();
  // A list that cannot be read now, or was read only in part, tells no count.
  if (store.Unread() || store.Damaged()) return;
  int n = (int)store.GetNumAccounts();
  // An account without crew, now and at the last transfer, has nothing to report.
  if (n == 0 && Reg()->m_Misc.numcrew == 0) return;
  if (n == Reg()->m_Misc.numcrew) {
    int taken = count++;
    if (taken % 30 != 0) return;
  }
  wxString user = Reg()->m_Gateway.username;
  FormatHeader(user, false, tallora_defaults::kMailbotLocal);
  wxString token = Hash(BytesToWx(U8(user) + " " + std::to_string((long)n)));
  Queue(Mail(m_Header, "\nSubject: Acct\n\nAcct " + WxToBytes(token) + "\n"), 0);
}

template <class Pred>
void CMailBot::UpdateHeld(Pred drop) {
  bool locked = Lock() == wxMUTEX_NO_ERROR;
  Read();
  for (size_t i = m_BigMails.GetCount(); i-- > 0;)
    if (drop(m_BigMails[i])) m_BigMails.RemoveAt(i);
  Write();
  if (locked) UnLock();
}

// The held list changes only with a queued command: a notice dropped for a
// request that never leaves would hide mail still held on the server.
bool CMailBot::PurgeBySize(const wxString& account, const wxString& size) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  if (!Queue(Mail(m_Header, "\nSubject: purge " + U8(size) + "\n\npurge " + U8(size) + "\n"), 1)) return false;
  long long limit = LeadingNumber(size) * 1024;
  UpdateHeld([&](const CBigMailObj& r) { return r.m_To == account && LeadingNumber(r.m_Size) > limit; });
  return true;
}

bool CMailBot::SyncBigMail(const wxString& account) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  if (!Queue(Mail(m_Header, "\nSubject: sync\n\nsync\n"), 1)) return false;
  UpdateHeld([&](const CBigMailObj& r) { return r.m_To == account; });
  return true;
}

bool CMailBot::PurgeBigMail(const wxString& account) {
  FormatHeader(account, false, tallora_defaults::kMailbotLocal);
  if (!Queue(Mail(m_Header, "\nSubject: purge bigmail\n\npurge bigmail\n"), 1)) return false;
  UpdateHeld([&](const CBigMailObj& r) { return r.m_To == account; });
  return true;
}

wxString CMailBot::Hash(const wxString& text) {
  std::string s = WxToBytes(CPasswordScrambler::Process(text));
  std::string out;
  char buf[16];
  for (char c : s) {
    // The byte as a signed value: 0x80 and above print as eight hex digits.
    snprintf(buf, sizeof buf, "%02x:", (int)(signed char)c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return BytesToWx(out);
}

wxString CMailBot::TrackHash(const wxString& text) { return "Kcart " + Hash(text); }

wxString CMailBot::TrackHead(CPosInfo& pos) {
  CRegistry* reg = Reg();
  FormatHeader(reg->m_Gateway.username, false, tallora_defaults::kMailbotLocal);
  wxDateTime::Tm t = pos.m_Time.GetTm(wxDateTime::UTC);
  wxString nums = wxString::Format("%d %d %d %d %d %d ", (int)t.year, (int)t.mon + 1, (int)t.mday,
                                   (int)t.hour, (int)t.min, (int)t.sec);
  std::string words = U8(reg->m_Gateway.username) + " " + U8(reg->m_Tracking.FleetName) + " " +
                      U8(reg->m_Tracking.FleetPassword);
  // %g in the C locale: a decimal point whatever the user's locale.
  std::string tail;
  for (double v : {pos.m_Lat, pos.m_Lon, pos.m_Course, pos.m_Speed}) tail += " " + FormatC("%g", v);
  return BytesToWx(WxToBytes(nums) + words + tail);
}

void CMailBot::Track(CPosInfo& pos) {
  wxString body = TrackHash(TrackHead(pos));
  Queue(Mail(m_Header, "\nSubject: Track\n\n" + WxToBytes(body) + "\n"), 0);
}

bool CMailBot::Track(CPosInfo& pos, wxString v1, wxString v2, wxString v3, wxString v4, wxString v5,
                     wxString v6, wxString v7, wxString v8, wxString v9, wxString v10, wxString v11,
                     wxString v12, wxString v13) {
  wxString* values[] = {&v1, &v2, &v3, &v4, &v5, &v6, &v7, &v8, &v9, &v10, &v11, &v12, &v13};
  std::string line;
  for (wxString* v : values) {
    if (v->empty() || v->Find(' ') != wxNOT_FOUND) *v = "-999";
    if (!line.empty()) line += " ";
    line += U8(*v);
  }
  wxString head = TrackHead(pos);
  wxString body = TrackHash(head + " " + BytesToWx(line));
  return Queue(Mail(m_Header, "\nSubject: Track\n\n" + WxToBytes(body) + "\n"), 0);
}

bool CMailBot::GetTracks(wxDateTime first, wxDateTime last) {
  CRegistry* reg = Reg();
  FormatHeader(reg->m_Gateway.username, false, tallora_defaults::kMailbotLocal);
  std::string body = "Report " + U8(reg->m_Tracking.FleetName) + " " + U8(reg->m_Tracking.FleetPassword) +
                     " " + U8(first.Format("%Y %m %d", wxDateTime::UTC)) + " " +
                     U8(last.Format("%Y %m %d", wxDateTime::UTC));
  return Queue(Mail(m_Header, "\nSubject: Report\n\n" + body + "\n"), 1);
}

void CMailBot::SnapFromMailbot() {
  FormatHeader(Reg()->m_Gateway.username, false, tallora_defaults::kMailbotLocal);
  Queue(Mail(m_Header, "\nSubject: restore\n\nrestore\n"), 1);
}

// ---------------------------------------------------------------- held list

// The robot announces in one mail the big mails it held back since the last
// session; a hundred is more than a satellite user fetches in a month, so a
// mail with more is no announcement to list whole. The list keeps the newest
// 500 records: announcements expire after 30 days, and the list dialog is for
// picking mails to fetch or delete, not for thousands of rows. A field is cut
// at 998 characters, the longest line a mail header may hold, so the file
// stays below a few megabytes whatever the mails held, and reading it for
// every received mail stays cheap.
const size_t CMailBot::kMaxHeldPerMail = 100;
const size_t CMailBot::kMaxHeld = 500;
const size_t CMailBot::kMaxHeldField = 998;

void CMailBot::KeepNewestHeld(size_t dropped) {
  size_t drop = m_BigMails.GetCount() > kMaxHeld ? m_BigMails.GetCount() - kMaxHeld : 0;
  if (dropped + drop == 0) return;
  wxString ids = drop > 0 ? ": " + IdsForLog(m_BigMails, 0, drop) : wxString(".");
  if (dropped > 0 && drop > 0) ids = ", the last of them" + ids;
  AppLogLine("CMailBot", 0,
             wxString::Format("The list of big mails held on the server keeps the newest %u; the %u oldest were "
                              "dropped from it (still held on the server)%s",
                              (unsigned)kMaxHeld, (unsigned)(dropped + drop), ids));
  m_BigMails.RemoveAt(0, drop);
  m_HeldChanged = true;
}

wxFileName CMailBot::GetFilePath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kHeldMailList);
}

bool CMailBot::Read() {
  m_BigMails.Empty();
  m_HeldChanged = false;
  m_HeldUnread = false;
  wxString path = GetFilePath().GetFullPath();
  // Read whole first: the serialiser takes the list a few bytes at a time. A
  // file that is refused is named in the log; one that is not the user's (a
  // link, no regular file, far too large) is set aside as damaged, and the
  // user's own refused for a moment is kept as it is, unknown.
  std::string bytes;
  wxString why;
  if (!ReadDataFile(path, bytes, "CMailBot")) {
    const int err = errno;
    switch (SettleUnreadFile("CMailBot", path, err, RefusedFileText(path, err), kDataFileLimit)) {
      case UnreadFile::Missing:
        break;
      case UnreadFile::SetAside:
      case UnreadFile::Stuck:
        // No writer replaces one that could not be set aside (KeptInPlace).
        m_HeldChanged = true;
        break;
      case UnreadFile::Kept:
        m_HeldUnread = true;
        break;
    }
    return false;
  }
  bool ok;
  {
    wxLogNull quiet;  // the damage is reported once, below
    CBytesInputStream in(bytes);
    wxArchive ar(in, 0, wxEmptyString);
    int count = 0;
    ok = ar.ReadInt(count) && count >= 0;
    // The count is not trusted: reading stops at the first record that is not
    // there whole, so a damaged file costs one pass over what it holds. A
    // file of an older run may hold any number: only the newest records are
    // kept in memory while it is read.
    size_t dropped = 0;
    for (int i = 0; ok && i < count; ++i) {
      CBigMailObj rec;
      if (!rec.Serialize(ar)) {
        ok = false;
        break;
      }
      m_BigMails.Add(rec);
      if (m_BigMails.GetCount() >= 2 * kMaxHeld) {
        dropped += m_BigMails.GetCount() - kMaxHeld;
        m_BigMails.RemoveAt(0, m_BigMails.GetCount() - kMaxHeld);
      }
    }
    ok = ok && ar.IsArchiveOk() && in.IsOk();
    if (!ok) {
      why = ar.GetErrorText();
      if (why.empty()) why = count < 0 ? wxString("a negative count") : wxString("a record is incomplete");
      why = wxString::Format("%u of its records could be read; %s", (unsigned)(m_BigMails.GetCount() + dropped),
                             why);
    }
    KeepNewestHeld(dropped);
  }
  // A damaged file is kept for inspection, never written over: the next Write
  // starts a new one with the records that could be read.
  if (!ok) {
    SetAsideDamagedFile("CMailBot", path, why);
    m_HeldChanged = true;
  }
  return ok;
}

bool CMailBot::Write() {
  // Written from a list that was not read, it would lose the list.
  if (m_HeldUnread) {
    AppLogLine("CMailBot", 0,
               wxString::Format("ERROR: %s not written: it could not be read, and what it holds would be lost.",
                                GetFilePath().GetFullPath()));
    return false;
  }
  CArchiveFileWriter out(GetFilePath());
  if (!out.IsOk()) return false;
  wxArchive& ar = out.Archive();
  ar << (int)m_BigMails.GetCount();
  for (size_t i = 0; i < m_BigMails.GetCount(); ++i) m_BigMails[i].Serialize(ar);
  return out.Commit("CMailBot");
}

void CMailBot::PurgeOldMail() { PurgeOldMail(wxDateTime::UNow()); }

void CMailBot::PurgeOldMail(const wxDateTime& now) {
  // A damaged file still gives the records read before the damage; they age
  // like the others.
  Read();
  wxLongLong cutoff = now.GetValue() - kThirtyDays;
  for (size_t i = m_BigMails.GetCount(); i-- > 0;) {
    const wxDateTime& t = m_BigMails[i].m_Received;
    if (!t.IsValid() || t.GetValue() < cutoff) {
      m_BigMails.RemoveAt(i);
      m_HeldChanged = true;
    }
  }
}

bool CMailBot::Del(const wxString& account, const wxString& id) {
  bool removed = false;
  for (size_t i = m_BigMails.GetCount(); i-- > 0;)
    if (m_BigMails[i].m_To == account && m_BigMails[i].m_Id == id) {
      m_BigMails.RemoveAt(i);
      removed = true;
    }
  return removed;
}

void CMailBot::Prune(CMapStringToString& idToAccount) {
  bool locked = Lock() == wxMUTEX_NO_ERROR;
  Read();
  for (CMapStringToString::iterator it = idToAccount.begin(); it != idToAccount.end(); ++it)
    Del(it->second, it->first);
  Write();
  if (locked) UnLock();
}

// ---------------------------------------------------------------- reply hook

bool CMailBot::IsProviderSender(const wxString& fromValue) {
  wxString addr = SenderAddress(fromValue);
  if (addr.empty()) return false;
  CRegistry* reg = Reg();
  wxString robot = wxString(tallora_defaults::kMailbotLocal).Lower() + "@";
  if (!reg->m_Sat.domain.empty() && addr == robot + reg->m_Sat.domain.Lower()) return true;
  if (addr == robot + wxString(tallora_defaults::kProviderDomain).Lower()) return true;
  wxString support = SenderAddress(reg->m_Agent.SupEmail);
  return !support.empty() && addr == support;
}

int CMailBot::BigMailHook(const wxString& path) {
  m_ReportReceived = false;
  // The control headers act only for the provider's own mail: a mail has one
  // From field, and a second one leaves its sender in doubt. "From :" is a
  // From field too, as it is for a mail reader.
  wxString from;
  int fromFields = 0;
  std::string name, value;
  {
    CMailHeaderReader fields(path, kMaxHeaderBytes, kMaxHeaderLine);
    if (!fields.IsOpened()) return 0;
    while (fields.Next(name, value))
      if (CMailHeaderReader::NameIs(name, "From") && fromFields++ == 0) from = BytesToWx(value);
  }
  bool provider = fromFields == 1 && IsProviderSender(from);

  CMailHeaderReader fields(path, kMaxHeaderBytes, kMaxHeaderLine);
  int result = 0;
  size_t announced = 0;
  while (fields.Next(name, value)) {
    // Only a field of the name drives the robot; text that merely holds the
    // name (a held mail's subject, for one) never does.
    const std::string h = LeftTrimmed(value);
    const bool snapshotField = CMailHeaderReader::NameIs(name, "X-Snapshot");
    bool bigmail = CMailHeaderReader::NameIs(name, "X-BigMail");
    bool snapshot = snapshotField && StartsWith(h, "snapshot");
    bool support = snapshotField && StartsWith(h, "support");
    bool server = snapshotField && StartsWith(h, "server");
    bool report = CMailHeaderReader::NameIs(name, "X-Pos") && StartsWith(h, "report");
    if (!(bigmail || snapshot || support || server || report)) continue;
    if (!provider) {
      wxString sender = fromFields == 1 ? SenderAddress(from) : wxString();
      AppLogLine("CMailBot", 0,
                 "Robot header ignored in a mail not from the provider (" +
                     (sender.empty() ? wxString("no single sender address") : sender) +
                     "): delivered as ordinary mail.");
      return 0;
    }
    if (bigmail) {
      result = Reg()->m_Misc.bigmailnotifyenum;
      if (announced++ >= kMaxHeldPerMail) continue;
      CBigMailObj rec;
      rec.m_Received = wxDateTime::UNow();
      wxString rest = BytesToWx(h);
      wxString* fields[] = {&rec.m_Id, &rec.m_To, &rec.m_From, &rec.m_Size, &rec.m_Date};
      for (wxString* field : fields) {
        int semi = rest.Find(';');
        if (semi == wxNOT_FOUND) {
          *field = rest;
        } else {
          *field = rest.Left(semi);
          rest = rest.Mid(semi + 1);
        }
      }
      rec.m_Subject = rest;
      for (wxString* field : {&rec.m_Id, &rec.m_To, &rec.m_From, &rec.m_Size, &rec.m_Date, &rec.m_Subject})
        if (field->length() > kMaxHeldField) field->Truncate(kMaxHeldField);
      rec.m_IdPart = CBigMailObj::IdPartOf(rec.m_Id);
      m_BigMails.Add(rec);
      m_HeldChanged = true;
      continue;
    }
    // Each of these ends the scan.
    result = 2;
    if (snapshot) {
      ImportSnapshotMail(path);
    } else if (support) {
      SnapToSupport();
    } else if (server) {
      SnapToMailbot();
    } else {
      // The report is decoded now, under the lock; it is opened once the
      // session has received all its mail, so that a session of many reports
      // opens one viewer, on the last of them.
      result = 0;
      CTrackReport track;
      wxString why;
      if (track.decode(path.fn_str(), &why)) {
        m_ReportReceived = true;
      } else {
        const wxString text = "Unable to decode and display tracking report: " + why + ".";
        // The log pane shows the application log's lines: one line serves both.
        AppLogLine("CMailBot", 0, text);
      }
    }
    break;
  }
  if (announced > kMaxHeldPerMail)
    AppLogLine("CMailBot", 0,
               wxString::Format("A robot mail announced %u big mails held on the server; the list takes %u from "
                                "one mail, so %u of them are not listed (still held on the server).",
                                (unsigned)announced, (unsigned)kMaxHeldPerMail,
                                (unsigned)(announced - kMaxHeldPerMail)));
  KeepNewestHeld();
  return result;
}

bool CMailBot::AddToHeldList() {
  ArrayOfCBigMailObj fresh = m_BigMails;
  PurgeOldMail();
  // The list could not be read: written, it would hold the new records
  // alone. They wait with the mail that brought them.
  if (m_HeldUnread) {
    m_BigMails = fresh;
    return false;
  }
  for (size_t i = 0; i < fresh.GetCount(); ++i) m_BigMails.Add(fresh[i]);
  if (!fresh.IsEmpty()) m_HeldChanged = true;
  KeepNewestHeld();
  if (!m_HeldChanged || Write()) return true;
  AppLogLine("CMailBot", 0, "Could not write " + GetFilePath().GetFullPath());
  return false;
}

bool CMailBot::OpenLastReport() {
  CTrackReport report;
  if (report.PrepareLaunch() && report.StartPrepared()) return true;
  wxLogMessage("Unable to launch tracking report.");
  return false;
}

// ---------------------------------------------------------------- installation

namespace {
class CMailRobotHook : public IMailRobotHook {
 public:
  int BigMailHook(const wxString& path) override {
    // One mail at a time writes "Report.trk", and no report is written while
    // one is opened. Taken before the robot lock: opening waits for the main
    // thread, which may wait for the robot lock but never for this one.
    wxMutexLocker reports(m_reports);
    CMailBot bot;
    int result;
    {
      // Released however the hook ends (an exception too): a lock left
      // taken would stop the robot in every later session.
      struct Held {
        CMailBot& bot;
        bool locked;
        ~Held() {
          if (locked) bot.UnLock();
        }
      } held{bot, bot.Lock() == wxMUTEX_NO_ERROR};
      // The list is read and written only for a mail that adds to it: an
      // ordinary mail costs the same whatever the list holds. What expired
      // goes then, and whenever the list is shown.
      result = bot.BigMailHook(path);
      if (bot.HeldListChanged() && !bot.AddToHeldList()) {
        if (bot.HeldListUnread()) {
          // The list that would take its records could not be read: the
          // notice stays, neither delivered nor dropped, and adds them once
          // a session can read the list.
          AppLogLine("CMailBot", 0,
                     wxString::Format("The robot notice %s is kept for the next session: the list %s, which takes "
                                      "the big mails it announces, could not be read.",
                                      path, CMailBot::GetFilePath().GetFullPath()));
          result = kRobotKeepForNextSession;
        } else if (result == 2) {
          // A notice whose records the list could not take is delivered as
          // mail rather than kept from the user.
          AppLogLine("CMailBot", 0,
                     wxString::Format("The robot notice %s is delivered as mail: the big mails it announces could "
                                      "not be added to the list %s.",
                                      path, CMailBot::GetFilePath().GetFullPath()));
          result = 0;
        }
      }
    }
    if (bot.ReportReceived()) m_reportsOf.insert(std::this_thread::get_id());
    return result;
  }

  void SessionReceived() override {
    wxMutexLocker reports(m_reports);
    // Sessions of two connections receive on threads of their own: each opens
    // only when it received a report itself.
    if (m_reportsOf.erase(std::this_thread::get_id()) == 0) return;
    CMailBot().OpenLastReport();
  }

  void Forget() {
    wxMutexLocker reports(m_reports);
    m_reportsOf.clear();
  }

 private:
  wxMutex m_reports;
  std::set<std::thread::id> m_reportsOf;  // receiving threads whose reports wait to be opened
};
}  // namespace

void InstallMailRobot() {
  static CMailRobotHook hook;
  hook.Forget();
  SetMailRobotHook(&hook);
}
