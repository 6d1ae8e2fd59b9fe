/*
 * Keeps a keyed list of file-transfer definitions (account, folder, mask, direction and flags),
 * stores it as a versioned archive in the data folder, and answers lookups for sending and
 * delivery. It also unpacks the attachments of a mail into a folder through the uudeview library.
 * Read clears the map and records whether the store could be read, and Write refuses to save a
 * list that was not read. GetOutputPaths, GetInputPath and isFilesToTransfer re-read the store
 * first, so they discard unsaved edits. MimeUnpack holds one process-wide mutex across all library
 * calls, because the library and its filename callback share state.
 */
#include "transfer/FileTransferAccounts.h"
#include "core/DataFolderNames.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "core/Bytes.h"
#include "core/Registry.h"
#include "localmail/DataFile.h"
#include "core/Archive.h"
#include "core/FileIO.h"
#include "core/FolderWalk.h"

#include <wx/arrimpl.cpp>
#include <wx/log.h>
#include <wx/wfstream.h>

#ifndef PROTOTYPES
#define PROTOTYPES 1  // the library's header declares real prototypes only with this
#endif
#include <uudeview.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>

// Defines the out-of-line members of ArrayOfFileInfo, which needs wx/arrimpl.cpp included above
// it.
WX_DEFINE_OBJARRAY(ArrayOfFileInfo);

// ---------------------------------------------------------------- CFileList

CFileList::CFileList() {}
CFileList::~CFileList() {}

// The six strings fill m_Text slots 0 to 5 in argument order.
void CFileList::Add(wxString& a, wxString& b, wxString& c, wxString& d, wxString& e, wxString& f) {
  FileInfo info;
  info.m_Text[0] = a;
  info.m_Text[1] = b;
  info.m_Text[2] = c;
  info.m_Text[3] = d;
  info.m_Text[4] = e;
  info.m_Text[5] = f;
  m_Files.Add(info);
}

// Sums m_nSize over every entry; an empty list gives 0.
wxUint32 CFileList::GetDataSize() {
  wxUint32 sum = 0;
  for (size_t i = 0; i < m_Files.GetCount(); ++i) sum += m_Files[i].m_nSize;
  return sum;
}

// ---------------------------------------------------------------- store

namespace {
// Serves as the archive tag, the log tag and the commit tag.
const char kTag[] = "FileTransfer";

// Stored and compared folders carry no trailing separator, so DirName("/data/out") yields
// "/data/out".
wxString FolderPath(const wxFileName& f) { return f.GetPath(); }  // no trailing separator
}  // namespace

CFileTransferAccounts::CFileTransferAccounts() {}
CFileTransferAccounts::~CFileTransferAccounts() {}

wxFileName CFileTransferAccounts::GetFileXferFilePath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kFileTransferAccounts);
}

// Sorted keys give Write a stable record order and give GetOutputPaths a stable numbering.
wxArrayString CFileTransferAccounts::GetKeys() const {
  wxArrayString keys;
  for (const auto& kv : m_Definitions) keys.Add(kv.first);
  keys.Sort();
  return keys;
}

// Clearing first means a failed read leaves an empty map. m_bUnread is captured before the IsOk
// check, so Write refuses even when the file could not be opened.
bool CFileTransferAccounts::Read() {
  m_Definitions.clear();
  CArchiveFileReader file(GetFileXferFilePath(), kTag);
  m_bUnread = file.Unread();
  if (!file.IsOk()) return false;
  wxArchive& ar = file.Archive();
  wxUint32 magic = 0, version = 0, count = 0;
  // On a wrong magic, the file is set aside explicitly with a reason only if SetAsideIfDamaged
  // reports false.
  if (!ar.ReadUint32(magic) || magic != kMagic) {
    if (!SetAsideIfDamaged(ar, GetFileXferFilePath().GetFullPath(), "FileTransfer"))
      SetAsideDamagedFile("FileTransfer", GetFileXferFilePath().GetFullPath(), "not a file-transfer list");
    return false;
  }
  ar.ReadUint32(version);
  ar.ReadUint32(count);
  for (wxUint32 i = 0; i < count && ar.IsArchiveOk() && !ar.Eof(); ++i) {
    t_CFileTransferInfo d;
    // Version 1 records carry no enabled flag, so they load as enabled.
    d.m_bEnabled = true;
    wxString key, folder, archive;
    bool ok = ar.ReadString(key);
    if (ok && version > 1) ok = ar.ReadBool(d.m_bEnabled);
    ok = ok && ar.ReadString(d.m_Account) && ar.ReadString(folder) && ar.ReadString(d.m_Mask) &&
         ar.ReadString(d.m_RemoteEmail) && ar.ReadString(d.m_Subject) && ar.ReadInt(d.m_Direction) &&
         ar.ReadBool(d.m_bXFerImmediately) && ar.ReadBool(d.m_bArchive) && ar.ReadString(archive);
    // A partially read record is dropped, and the records before it stay loaded.
    if (!ok) break;
    d.m_Folder = wxFileName::DirName(folder);
    d.m_ArchivePath = wxFileName::DirName(archive);
    // A duplicate key replaces the earlier record.
    m_Definitions[key] = d;
  }
  // The damaged tail is set aside, yet the read still counts as done, so the records already
  // loaded can be written back.
  SetAsideIfDamaged(ar, GetFileXferFilePath().GetFullPath(), "FileTransfer");
  return true;
}

bool CFileTransferAccounts::Write() {
  // Written from a list that was not read, it would lose the list.
  if (m_bUnread) {
    AppLogLine(kTag, 0,
               wxString::Format("ERROR: %s not written: it could not be read, and what it holds would be lost.",
                                GetFileXferFilePath().GetFullPath()));
    return false;
  }
  CArchiveFileWriter out(GetFileXferFilePath());
  if (!out.IsOk()) return false;
  wxArchive& ar = out.Archive();
  ar.WriteUint32(kMagic);
  // Writes version 2, whose records include the enabled flag that Read reads only when the version
  // is above 1.
  ar.WriteUint32(2);
  wxArrayString keys = GetKeys();
  // This count is the number of records written below, one per sorted key.
  ar.WriteUint32((wxUint32)keys.size());
  for (const wxString& key : keys) {
    const t_CFileTransferInfo& d = m_Definitions[key];
    ar.WriteString(key);
    ar.WriteBool(d.m_bEnabled);
    ar.WriteString(d.m_Account);
    ar.WriteString(FolderPath(d.m_Folder));
    ar.WriteString(d.m_Mask);
    ar.WriteString(d.m_RemoteEmail);
    ar.WriteString(d.m_Subject);
    ar.WriteInt(d.m_Direction);
    ar.WriteBool(d.m_bXFerImmediately);
    ar.WriteBool(d.m_bArchive);
    ar.WriteString(FolderPath(d.m_ArchivePath));
  }
  return out.Commit(kTag);
}

// Blocks a new account whose name matches an existing key in any letter case, for example "Photos"
// against "photos", unless that entry's stored account is empty. Otherwise the entry is stored
// under its account name.
bool CFileTransferAccounts::Add(const t_CFileTransferInfo& info) {
  // An account's name in any letter case is that account, as delivery finds it.
  for (const auto& d : m_Definitions)
    if (d.first.CmpNoCase(info.m_Account) == 0 && !d.second.m_Account.empty()) return false;
  m_Definitions[info.m_Account] = info;
  return true;
}

// Matches the exact key, so it returns false for the same name in another letter case.
bool CFileTransferAccounts::Delete(const wxString& key) { return m_Definitions.erase(key) > 0; }
void CFileTransferAccounts::DeleteAll() { m_Definitions.clear(); }

// A missing key yields a default-constructed definition rather than an error.
t_CFileTransferInfo CFileTransferAccounts::LookUp(wxString key) {
  auto it = m_Definitions.find(key);
  return it == m_Definitions.end() ? t_CFileTransferInfo() : it->second;
}

void CFileTransferAccounts::GetMap(CMapStringToFileInfo& map) {
  map.clear();
  for (const auto& kv : m_Definitions) map[kv.first] = kv.second;
}

// Collects only enabled outgoing definitions (direction 1) in key order. The folders, the masks
// and the result share indices, so with keys a (out), b (in) and c (out), a gets position 0 and c
// gets position 1.
CMapLongToFileInfo CFileTransferAccounts::GetOutputPaths(wxArrayString& folders, wxArrayString& masks) {
  Read();
  folders.Clear();
  masks.Clear();
  CMapLongToFileInfo result;
  long position = 0;
  for (const wxString& key : GetKeys()) {
    const t_CFileTransferInfo& d = m_Definitions[key];
    if (d.m_Direction != 1 || !d.m_bEnabled) continue;
    folders.Add(FolderPath(d.m_Folder));
    masks.Add(d.m_Mask);
    result[position++] = d;
  }
  return result;
}

CMapLongToFileInfo CFileTransferAccounts::GetOutputPaths() {
  wxArrayString folders, masks;
  return GetOutputPaths(folders, masks);
}

// Uses the map as it is, without re-reading. The first enabled definition in key order whose
// folder matches exactly decides, whatever its direction.
bool CFileTransferAccounts::isXferImmediately(const wxString& folder) {
  for (const wxString& key : GetKeys()) {
    const t_CFileTransferInfo& d = m_Definitions[key];
    if (FolderPath(d.m_Folder) == folder && d.m_bEnabled) return d.m_bXFerImmediately;
  }
  return false;
}

// Takes the text after the first '+', so "gw+photos" gives "photos"; without a '+' the whole
// recipient is used. Direction is not checked, and an empty wxFileName means no match.
wxFileName CFileTransferAccounts::GetInputPath(const wxString& recipient) {
  wxString tag = recipient.Find('+') == wxNOT_FOUND ? recipient : recipient.AfterFirst('+');
  Read();
  for (const wxString& key : GetKeys()) {
    const t_CFileTransferInfo& d = m_Definitions[key];
    if (d.m_Account.CmpNoCase(tag) == 0 && d.m_bEnabled) return d.m_Folder;
  }
  return wxFileName();
}

// Returns false when the store cannot be read. Folders that are empty or missing are skipped, and
// sentAlready lets HasRegularFile ignore files that were already sent.
bool CFileTransferAccounts::isFilesToTransfer(const std::function<bool(const wxString& path)>& sentAlready) {
  if (!Read()) return false;
  for (const wxString& key : GetKeys()) {
    const t_CFileTransferInfo& d = m_Definitions[key];
    if (d.m_Direction != 1 || !d.m_bEnabled) continue;
    wxString path = FolderPath(d.m_Folder);
    if (path.empty() || !wxDirExists(path)) continue;
    if (HasRegularFile(path, d.m_Mask, sentAlready)) return true;
  }
  return false;
}

// Builds username+account@domain from a copy of the settings.
wxString CFileTransferAccounts::BuildFromAddress(wxString account) {
  t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  return wxString::Format("%s+%s@%s", s.m_Gateway.username, account, s.m_Sat.domain);
}

// ---------------------------------------------------------------- attachments

wxString SafeAttachmentName(const wxString& given) {
  // The atomic counter gives concurrent callers distinct names, starting at "attachment-1".
  static std::atomic<unsigned> generated{0};
  // Keeps only the last component after either separator, so "a\\b/c.txt" becomes "c.txt", and
  // "dir/" becomes empty and gets a generated name.
  wxString name = given.AfterLast('/').AfterLast('\\');
  name.Replace(wxString(wxUniChar(0)), "");
  if (name.empty() || name == "." || name == "..")
    name = wxString::Format("attachment-%u", generated.fetch_add(1) + 1);
  return name;
}

namespace {
// uulib keeps one process-wide state between UUInitialize and UUCleanUp.
std::mutex g_mtx_uulib;

// Returns a pointer into a static buffer that is valid until the next call, which is why the
// filter runs only while MimeUnpack holds g_mtx_uulib.
char* FileNameFilter(void*, char* name) {
  static std::string s_last;  // valid until the next call, under g_mtx_uulib
  s_last = WxToBytes(SafeAttachmentName(BytesToWx(name ? name : "")));
  return const_cast<char*>(s_last.c_str());
}

// FromUTF8 returns an empty string for invalid input, so only empty input counts as valid while
// converting to nothing.
bool IsUtf8(const std::string& b) {
  wxString s = wxString::FromUTF8(b.data(), b.size());
  return !s.empty() || b.empty();
}

// The file system's bytes for a path. A path read back from a store holds its
// bytes one per character (UTF-8 bytes for names beyond Latin-1); one built
// from Unicode text holds characters: both reach the same file.
std::string FsBytes(const wxString& path) {
  std::string bytes = WxToBytes(path);
  if (!bytes.empty() && IsUtf8(bytes)) return bytes;
  wxCharBuffer b = path.fn_str();
  // When the conversion to the file system's encoding fails, the one-byte-per-character form is
  // used.
  return b.data() ? std::string(b.data()) : bytes;
}

wxString UUErrorText(int code) {
  if (code == UURET_IOERR) {
    // For I/O errors the library's saved errno gives a more specific text than its own error
    // message.
    int err = UUGetOption(UUOPT_ERRNO, nullptr, nullptr, 0);
    return wxString(strerror(err));
  }
  const char* t = UUstrerror(code);
  return t ? wxString(t) : wxString::Format("error %d", code);
}
}  // namespace

bool CFileTransferAccounts::MimeUnpack(const wxString& mail, const wxString& folder, wxString& message,
                                       wxArrayString& names) {
  // Held from UUInitialize to the last UUCleanUp, so no two decodes share the library's state.
  std::lock_guard<std::mutex> lock(g_mtx_uulib);
  // Carries a trailing separator, so the target path is just saveBytes followed by the name.
  wxString savePath = wxFileName::DirName(folder).GetPathWithSep();
  // The decoder opens the mail by name, more than once: it is given the name
  // of the mail opened as the data folder's files are (never through a link,
  // never waiting on a FIFO, bounded), open until the decoding is done.
  const int fd = OpenDataFile(mail, "FileTransfer", kMailFileLimit);
  if (fd < 0) {
    message = wxString::Format("Could not load %s: %s", mail, RefusedFileText(mail, errno, kMailFileLimit));
    return false;
  }
  // Closes the descriptor on every return path. Being declared after the lock, it closes while the
  // lock is still held.
  std::unique_ptr<int, void (*)(int*)> opened(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  // Through /proc/self/fd the library reopens the descriptor already opened, rather than looking
  // up the mail's name again.
  std::string saveBytes = FsBytes(savePath), mailBytes = "/proc/self/fd/" + std::to_string(fd);
  UUInitialize();
  UUSetOption(UUOPT_OVERWRITE, 1, nullptr);
  UUSetOption(UUOPT_SAVEPATH, 0, const_cast<char*>(saveBytes.c_str()));
  UUSetFNameFilter(nullptr, FileNameFilter);
  int rc = UULoadFile(const_cast<char*>(mailBytes.c_str()), nullptr, 0);
  if (rc != UURET_OK) {
    message = wxString::Format("Could not load %s: %s", mail, UUErrorText(rc));
    UUCleanUp();
    return false;
  }
  message = "Successfully decoded: ";
  // Walks the library's list until it returns null, and skips items the library did not mark as
  // complete.
  for (int i = 0;; ++i) {
    uulist* item = UUGetFileListItem(i);
    if (!item) break;
    if (!(item->state & UUFILE_OK)) continue;
    wxString given = item->filename ? BytesToWx(item->filename) : wxString();
    // The target is named here, never by the mail: the last name component only.
    wxString name = SafeAttachmentName(given);
    std::string target = saveBytes + WxToBytes(name);
    rc = UUDecodeFile(item, const_cast<char*>(target.c_str()));
    // The first failure ends the call: earlier attachments stay in the folder and in names, and
    // the message is replaced with the error.
    if (rc != UURET_OK) {
      message = wxString::Format("Error decoding %s: %s", given.empty() ? wxString("oops") : given,
                                 UUErrorText(rc));
      UUCleanUp();
      return false;
    }
    // Each decoded name is appended to the message as " name,".
    message += wxString::Format(" %s,", name);
    names.Add(name);
  }
  UUCleanUp();
  return true;
}
