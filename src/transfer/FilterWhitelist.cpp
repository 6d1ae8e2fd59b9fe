#include "transfer/FilterWhitelist.h"
#include "core/DataFolderNames.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "localmail/DataFile.h"

#include <wx/dir.h>
#include <wx/wfstream.h>

#include <sys/stat.h>

CFilterWhitelist::CFilterWhitelist() { Read(); }
CFilterWhitelist::~CFilterWhitelist() {}

wxFileName CFilterWhitelist::GetFilePath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kSendWhitelist);
}

namespace {
// Why the list at `path`, which gave nothing to read, is not known: a folder
// at its name, or a copy of it set aside as damaged and no list saved since.
// Empty when there is simply no list.
wxString DamageLeft(const wxString& path) {
  struct stat st;
  if (::lstat(PathBytes(path).c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? wxString::Format("a folder stands at the name of the outgoing whitelist %s", path)
                               : wxString();
  const wxFileName file(path);
  wxDir folder(file.GetPath());
  wxString aside;
  if (folder.IsOpened() && folder.GetFirst(&aside, file.GetFullName() + kDamagedSuffix + "*", wxDIR_FILES))
    return wxString::Format("the outgoing whitelist %s was damaged and set aside as %s, and no list has been "
                            "saved since",
                            path, folder.GetNameWithSep() + aside);
  return wxString();
}
}  // namespace

bool CFilterWhitelist::Damaged(wxString* why) const {
  if (why) *why = m_damaged;
  return !m_damaged.empty();
}

bool CFilterWhitelist::Read() {
  const wxString path = GetFilePath().GetFullPath();
  m_damaged.clear();
  CArchiveFileReader file(GetFilePath(), "Filter");
  m_bUnread = file.Unread();
  if (!file.Aside().empty())
    m_damaged = wxString::Format("the outgoing whitelist %s was set aside as %s (%s)", path, file.Aside(), file.Why());
  if (!file.Exists()) {
    m_damaged = DamageLeft(path);
    return false;
  }
  m_Expressions.Clear();
  if (!file.IsOk()) return false;
  wxArchive& ar = file.Archive();
  int count = 0;  // an unreadable count appends nothing
  if (ar.ReadInt(count)) {
    for (int i = 0; i < count && !ar.Eof(); ++i) {
      wxString e;
      if (!ar.ReadString(e)) break;  // nothing more can be read from this stream
      m_Expressions.Add(e);
    }
  }
  if (SetAsideIfDamaged(ar, path, "Filter")) {
    m_damaged = wxString::Format("the outgoing whitelist %s is damaged (%s)", path, ar.GetErrorText());
    return false;
  }
  return ar.IsArchiveOk() && file.Stream().IsOk();
}

bool CFilterWhitelist::Write() {
  // Written from a list that was not read, it would lose the list.
  if (m_bUnread) {
    AppLogLine("Filter", 0,
               wxString::Format("ERROR: %s not written: it could not be read, and what it holds would be lost.",
                                GetFilePath().GetFullPath()));
    return false;
  }
  CArchiveFileWriter out(GetFilePath());
  if (!out.IsOk()) return false;
  wxArchive& ar = out.Archive();
  ar.WriteInt((int)m_Expressions.size());
  for (const wxString& e : m_Expressions) ar.WriteString(e);
  return out.Commit("Filter");
}

bool CFilterWhitelist::Match(wxString recipients) {
  recipients.MakeLower();
  for (const wxString& e : m_Expressions)
    if (recipients.Find(e.Lower()) != wxNOT_FOUND) return true;
  return false;
}
