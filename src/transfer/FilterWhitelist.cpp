#include "transfer/FilterWhitelist.h"
#include "core/DataFolderNames.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "localmail/DataFile.h"

#include <wx/wfstream.h>

CFilterWhitelist::CFilterWhitelist() { Read(); }
CFilterWhitelist::~CFilterWhitelist() {}

wxFileName CFilterWhitelist::GetFilePath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kSendWhitelist);
}

bool CFilterWhitelist::Read() {
  CArchiveFileReader file(GetFilePath(), "Filter");
  m_bUnread = file.Unread();
  if (!file.Exists()) return false;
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
  if (SetAsideIfDamaged(ar, GetFilePath().GetFullPath(), "Filter")) return false;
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
