#include "transfer/FilterWhitelist.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "localmail/DataFile.h"

#include <wx/wfstream.h>

CFilterWhitelist::CFilterWhitelist() { Read(); }
CFilterWhitelist::~CFilterWhitelist() {}

wxFileName CFilterWhitelist::GetFilePath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), "xmailfilt.dat");
}

bool CFilterWhitelist::Read() {
  wxFileName file = GetFilePath();
  if (!file.FileExists()) return false;
  wxFileInputStream in(file.GetFullPath());
  m_Expressions.Clear();
  if (!in.IsOk()) return false;
  wxArchive ar(in, 0, wxEmptyString);
  int count = 0;  // an unreadable count appends nothing
  if (!ar.ReadInt(count)) return false;
  for (int i = 0; i < count && !ar.Eof(); ++i) {
    wxString e;
    if (!ar.ReadString(e)) break;  // nothing more can be read from this stream
    m_Expressions.Add(e);
  }
  return ar.IsArchiveOk() && in.IsOk();
}

bool CFilterWhitelist::Write() {
  CDataFileWriter out(GetFilePath());
  if (!out.IsOk()) return false;
  wxArchive ar(out.Stream(), 1, wxEmptyString);
  ar.WriteInt((int)m_Expressions.size());
  for (const wxString& e : m_Expressions) ar.WriteString(e);
  wxString why;
  if (!ar.IsArchiveOk() || !out.Commit(&why)) {
    AppLogLine("Filter", 0, wxString::Format("ERROR: %s not written: %s.", GetFilePath().GetFullPath(), why));
    return false;
  }
  return true;
}

bool CFilterWhitelist::Match(wxString recipients) {
  recipients.MakeLower();
  for (const wxString& e : m_Expressions)
    if (recipients.Find(e.Lower()) != wxNOT_FOUND) return true;
  return false;
}
