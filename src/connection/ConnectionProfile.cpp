#include "connection/ConnectionProfile.h"
#include "core/DataFolderNames.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "localmail/DataFile.h"

#include <wx/arrimpl.cpp>
#include <wx/filefn.h>

WX_DEFINE_OBJARRAY(ArrayOfCConnectionProfileObj);

namespace {
const char* const kFileName = data_folder::kConnectionProfiles;
const char kFormat[] = "1.0";
const char kLogTag[] = "Connection";
}  // namespace

CConnectionProfileObj::CConnectionProfileObj() {
  attempts = 0;
  secs = 0;
  comtimeout = 0;
}

bool CConnectionProfileObj::Serialize(wxArchive& ar) {
  if (ar.IsWriting()) {
    Save(ar);
    return ar.IsArchiveOk();
  }
  return Load(ar);
}

void CConnectionProfileObj::Save(wxArchive& ar) const {
  ar.WriteBool(dialoveride);
  ar.WriteBool(ipdialoverride);
  ar.WriteBool(leaveopen);
  ar.WriteBool(persist);
  ar.WriteBool(useifopen);
  ar.WriteInt(comtimeout);
  ar.WriteString(connection);
  ar.WriteString(phonenum);
  ar.WriteString(ipdevpassword);
  ar.WriteString(ipdialaddr);
  ar.WriteUint32(ipdialport);
  ar.WriteUint32(attempts);
  ar.WriteString(password);
  ar.WriteString(profile);
  ar.WriteUint32(secs);
  ar.WriteInt(type);
  ar.WriteString(username);
}

bool CConnectionProfileObj::Load(wxArchive& ar) {
  // The archive refuses every read after its first failure, so a short record
  // leaves the rest unread and the caller drops it.
  wxUint32 port = 0, tries = 0, pause = 0;
  ar.ReadBool(dialoveride);
  ar.ReadBool(ipdialoverride);
  ar.ReadBool(leaveopen);
  ar.ReadBool(persist);
  ar.ReadBool(useifopen);
  ar.ReadInt(comtimeout);
  ar.ReadString(connection);
  ar.ReadString(phonenum);
  ar.ReadString(ipdevpassword);
  ar.ReadString(ipdialaddr);
  ar.ReadUint32(port);
  ar.ReadUint32(tries);
  ar.ReadString(password);
  ar.ReadString(profile);
  ar.ReadUint32(pause);
  ar.ReadInt(type);
  ar.ReadString(username);
  ipdialport = port;
  attempts = tries;
  secs = pause;
  return ar.IsArchiveOk();
}

wxFileName CConnectionProfiles::GetFilePath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), kFileName);
}

wxFileName CConnectionProfiles::GetDamagedCopyPath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), wxString(kFileName) + ".damaged");
}

bool CConnectionProfiles::Read(ArrayOfCConnectionProfileObj& list, wxString& problem) {
  list.Clear();
  problem.clear();
  const wxFileName path = GetFilePath();
  CArchiveFileReader file(path, kLogTag, kDataFileLimit, false);
  if (!file.Exists() || (file.IsOk() && file.Bytes().empty())) return false;
  if (file.Unread()) {
    // The user's own file refused for a moment (or one that could not be set
    // aside): what it holds is not known, and no save replaces it.
    problem = wxString::Format("The connection profiles file \"%s\" could not be read: %s. It is kept as it is, "
                               "and the profiles are not saved over it until it can be read.",
                               path.GetFullPath(), file.Why());
    return false;
  }
  bool whole = false;
  if (file.IsOk()) {
    wxArchive& ar = file.Archive();
    wxString format;
    int count = 0;
    if (ar.ReadString(format) && ar.ReadInt(count) && count >= 0) {
      for (int i = 0; i < count && !ar.Eof(); ++i) {
        CConnectionProfileObj p;
        if (!p.Serialize(ar)) break;
        list.Add(p);
      }
      whole = ar.IsArchiveOk() && (int)list.GetCount() == count;
    }
  }
  if (whole) return true;

  // Keep the file as it is before a later save replaces it: the bytes read,
  // or, for what was refused (a link, a FIFO, a device, a file beyond the
  // bound), the entry itself under a second name; it is never opened again.
  wxString aside = GetDamagedCopyPath().GetFullPath();
  // Kept under a second name when no copy can be written; a file that cannot
  // be kept either is never saved over.
  if (file.Refused() || !WriteFileWhole(aside, file.Bytes())) aside = LinkAside(path.GetFullPath(), ".damaged");
  problem = wxString::Format("The connection profiles file \"%s\" is damaged: %u profile(s) could be read.",
                             path.GetFullPath(), (unsigned)list.GetCount());
  if (file.Refused()) problem += " " + file.Why() + ".";
  problem += !aside.empty() ? wxString::Format(" The damaged file was kept as \"%s\".", aside)
                            : wxString(" It could not be kept aside, so it stays as it is: the profiles are not "
                                       "saved over it until it can be.");
  AppLogLine(kLogTag, 0, "ERROR: " + problem);
  return false;
}

bool CConnectionProfiles::Write(const ArrayOfCConnectionProfileObj& list, wxString& problem) {
  problem.clear();
  const wxFileName path = GetFilePath();
  CDataFileWriter out(path);
  bool ok;
  {
    wxArchive ar(out.Stream(), 1, wxEmptyString);
    ar.WriteString(kFormat);
    ar.WriteInt((int)list.GetCount());
    for (size_t i = 0; i < list.GetCount(); ++i) list[i].Save(ar);
    ok = ar.IsArchiveOk();
  }
  wxString why;
  // A stream that failed cannot be committed; Commit then only tells why.
  bool written = (ok || !out.IsOk()) && out.Commit(&why) && ok;
  if (!written) {
    if (why.empty()) why = "the data could not be written";
    problem = wxString::Format("The connection profiles could not be saved to \"%s\": %s.", path.GetFullPath(), why);
    AppLogLine(kLogTag, 0, "ERROR: " + problem);
    return false;
  }
  return true;
}

int CConnectionProfiles::Find(const ArrayOfCConnectionProfileObj& list, const wxString& name) {
  for (size_t i = 0; i < list.GetCount(); ++i)
    if (list[i].profile == name) return (int)i;
  return -1;
}
