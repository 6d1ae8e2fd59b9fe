#include "dialogs/MailListBase.h"
#include "app/base/MessageBox.h"
#include "app/base/SettingsPage.h"
#include "core/MailText.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/FolderWalk.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "dialogs/ListParts.h"
#include "settings/ServerSettingsSheet.h"

#include <wx/app.h>
#include <wx/arrimpl.cpp>
#include <wx/choicdlg.h>
#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

WX_DEFINE_OBJARRAY(ArrayOfCMailInfo);

namespace {
int direction = 0;

const std::vector<t_ListColumn> kColumns = {
    {"From", &t_ColumnInfo::cv_From},       {"To", &t_ColumnInfo::cv_To},
    {"Subject", &t_ColumnInfo::cv_Subject}, {"Size", &t_ColumnInfo::cv_Size, true},
    {"Date", &t_ColumnInfo::cv_Date},       {"Path", &t_ColumnInfo::cv_Path},
};

long long DateMillis(const wxString& text) {
  wxDateTime when;
  wxString::const_iterator end;
  if (text.empty() || !when.ParseRfc822Date(text, &end) || !when.IsValid()) return -1;
  return when.GetValue().GetValue();
}

// The delete question. The toolkit's single-choice dialog sizes its list for
// three rows, so the fourth choice hid behind a scroll bar: once the list is
// on screen (only then are its rows measured) it is made tall enough for all.
class CDeleteQuestion : public wxSingleChoiceDialog {
 public:
  CDeleteQuestion(const wxString& message, const wxString& caption, int n, const wxString* choices)
      : wxSingleChoiceDialog(nullptr, message, caption, n, choices) {
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
      event.Skip();
      if (event.IsShown()) CallAfter(&CDeleteQuestion::ShowEveryChoice);
    });
  }

 private:
  void ShowEveryChoice() {
    wxListBox* list = wxDynamicCast(m_listbox, wxListBox);
    if (!list) return;
    const int count = (int)list->GetCount();
    const int perPage = list->GetCountPerPage();
    const int shown = list->GetClientSize().y;
    if (perPage <= 0 || perPage >= count || shown <= 0) return;
    // shown / perPage is at least one row's height.
    const int grow = (shown * count + perPage - 1) / perPage - shown;
    list->SetMinSize(wxSize(-1, list->GetSize().y + grow));
    GetSizer()->SetSizeHints(this);
    Layout();
  }
};

template <class T>
int Ordered(const T& a, const T& b) {
  if (a == b) return 0;
  bool less = a < b;
  if (direction == 1) return less ? -1 : 1;
  return less ? 1 : -1;
}
}  // namespace

CMailListBase::CMailListBase() {}

CMailListBase::~CMailListBase() { m_MailInfos.Clear(); }

int CMailListBase::GetDirection() { return direction; }
void CMailListBase::SetDirection(int d) { direction = d; }

void CMailListBase::OnInitDialog(const wxFileName& folder) {
  if (!m_pListCtrl) return;
  InsertListColumns(m_pListCtrl, kColumns);
  UpdateListView(folder);
  FitListColumns(m_pListCtrl, kColumns);
}

void CMailListBase::UpdateListView(wxFileName folder) {
  if (!m_pListCtrl) return;
  m_pListCtrl->DeleteAllItems();
  // A folder that is not there (a user who never received mail) lists nothing;
  // a link in it is neither listed nor followed.
  wxArrayString paths = RegularFilesBelow(folder.GetPath(wxPATH_GET_VOLUME), "*.Mail");
  m_MailInfos.Clear();
  if (paths.empty()) return;
  long row = 0;
  for (const wxString& path : paths) {
    CMailInfo info = GetMailInfo(path);
    if (info.m_From.empty()) continue;
    long at = m_pListCtrl->InsertItem(row, info.m_From);
    m_pListCtrl->SetItem(at, 1, info.m_To);
    m_pListCtrl->SetItem(at, 2, info.m_Subject);
    m_pListCtrl->SetItem(at, 3, info.m_Size);
    m_pListCtrl->SetItem(at, 4, info.m_Date);
    m_pListCtrl->SetItem(at, 5, info.m_Path);
    m_MailInfos.Add(info);
    m_pListCtrl->SetItemPtrData(at, (wxUIntPtr)&m_MailInfos.Last());
    ++row;
  }
  SetFocus(0);
}

CMailInfo CMailListBase::GetMailInfo(const wxString& path) {
  CMailInfo info;
  {
    // A mail of the data folder: a regular file, never through a link.
    int fd = OpenDataFile(path, "MailList", kMailFileLimit);
    struct stat st;
    bool sized = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) return info;
    info.m_Size = wxString::Format("%ld", (long)st.st_size);
  }
  info.m_Date = ShownHeader(GetDate(path));
  info.m_From = ShownHeader(GetFrom(path));
  info.m_Subject = ShownHeader(GetSubject(path));
  info.m_To = ShownHeader(GetTo(path));
  info.m_Path = path;
  return info;
}

void CMailListBase::SetFocus(int row) {
  if (m_pListCtrl) SelectListRow(m_pListCtrl, row);
}

wxArrayString CMailListBase::GetSelectedFilePaths() {
  wxArrayString paths;
  if (!m_pListCtrl) return paths;
  for (long row = m_pListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = m_pListCtrl->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    const CMailInfo* info = reinterpret_cast<const CMailInfo*>(m_pListCtrl->GetItemData(row));
    if (info) paths.Add(info->m_Path);
  }
  return paths;
}

namespace {
// The window as long as it is open; null once it closed (or is closing).
wxWindow* StillOpen(wxWindow* top) {
  for (wxWindow* w : wxTopLevelWindows)
    if (w == top && !w->IsBeingDeleted()) return w;
  return nullptr;
}
}  // namespace

int CMailListBase::OnView() {
  wxArrayString paths = GetSelectedFilePaths();
  if (paths.empty()) return -1;
  // The desktop's tools and the program's first moments are waited for on
  // the opening thread, never on the window's, and the program starts once
  // for every selected mail. A desktop without a mail program shows the
  // mail as plain text; one that cannot show even that is said over the
  // window, not only in the log, while the window is open.
  wxArrayString files;
  for (const wxString& path : paths) files.Add(path.Clone());
  wxWindow* over = m_pListCtrl ? wxGetTopLevelParent(m_pListCtrl) : nullptr;
  OpenInBackground([files, over] {
    const int rc = OpenMailFiles(files);
    if (rc == 0 || rc == kOpenCancelled || !wxTheApp) return;
    const wxString text =
        NothingCouldOpenText(files, "Install a mail program or a text editor to read mail here.");
    wxTheApp->CallAfter([text, over] {
      if (wxWindow* window = StillOpen(over)) ShowMessageBox(text, "Message", wxOK | wxCENTRE, window);
    });
  });
  return 0;
}

bool CMailListBase::RefuseWhileTransfer() {
  if (!GetAppContext().isTransferActive()) return false;
  CSettingsPage::ShowMessage(kTransferBusyNotice);
  return true;
}

int CMailListBase::RemoveFiles(const wxArrayString& paths) {
  int removed = 0;
  wxString failed;
  for (const wxString& path : paths) {
    if (::unlink(path.fn_str()) == 0) {
      ++removed;
      continue;
    }
    failed += wxString::Format("\n%s: %s", path, strerror(errno));
  }
  if (!failed.empty()) CSettingsPage::ShowMessage("Could not delete:" + failed);
  return removed;
}

int CMailListBase::OnDelete(const wxFileName& folder) {
  wxArrayString selected = GetSelectedFilePaths();
  if (selected.empty()) return -1;
  if (RefuseWhileTransfer()) return 0;
  const wxString choices[] = {"Delete file and continue", "Do not delete file and continue",
                              "Delete file and continue without prompting", "Cancel delete operation"};
  wxArrayString chosen;
  bool ask = true;
  bool cancelled = false;
  for (const wxString& path : selected) {
    if (ask) {
      CDeleteQuestion question(wxString::Format("Delete %s?\n\nChoose an option and hit OK or Cancel", path),
                               "Delete Files", WXSIZEOF(choices), choices);
      int answer = question.ShowModal() == wxID_OK ? question.GetSelection() : -1;
      if (answer == 3 || answer == -1) {
        cancelled = true;
        break;
      }
      if (answer == 1) continue;
      if (answer == 2) ask = false;
    }
    chosen.Add(path);
  }
  // A transfer that a timer started while the questions were open keeps its mail.
  if (!chosen.empty() && RefuseWhileTransfer()) return 0;
  int removed = RemoveFiles(chosen);
  if (cancelled) return removed;
  UpdateListView(folder);
  SetFocus(0);
  return removed;
}

void CMailListBase::DeleteSelected(const wxFileName& folder) {
  if (OnDelete(folder) == -1) CSettingsPage::ShowMessage("Select and item then push \"Delete\"");
}

void CMailListBase::ViewSelected() {
  if (OnView() == -1) CSettingsPage::ShowMessage("Select and item then push \"View\"");
}

void CMailListBase::OnManage(wxFileName folder) {
  CServerSettingsSheet sheet(nullptr, CServerSettingsSheet::ID_SETTINGS_SHEET, _("Settings"));
  if (!sheet.DoPassword()) return;
  wxString path = folder.GetPath(wxPATH_GET_VOLUME);
  FinderLaunch(1, &path);
}

void CMailListBase::OnCMailListColLeftClick(wxListEvent& event) {
  if (m_pListCtrl) m_pListCtrl->SortItems(OnColumnClickMailListCmp, (wxIntPtr)event.GetColumn());
  direction = (direction + 1) % 2;
}

void CMailListBase::OnDestroyMailList() { StoreListColumnWidths(m_pListCtrl, kColumns); }

int wxCALLBACK CMailListBase::OnColumnClickMailListCmp(wxIntPtr item1, wxIntPtr item2, wxIntPtr column) {
  const CMailInfo* a = reinterpret_cast<const CMailInfo*>(item1);
  const CMailInfo* b = reinterpret_cast<const CMailInfo*>(item2);
  if (!a || !b) return 0;
  auto bytes = [](const wxString& s) { return WxToBytes(s); };
  switch (column) {
    case 0: return Ordered(std::string(a->m_From.utf8_str()), std::string(b->m_From.utf8_str()));
    case 1: return Ordered(std::string(a->m_To.utf8_str()), std::string(b->m_To.utf8_str()));
    case 2: return Ordered(std::string(a->m_Subject.utf8_str()), std::string(b->m_Subject.utf8_str()));
    case 3: return Ordered(atol(bytes(a->m_Size).c_str()), atol(bytes(b->m_Size).c_str()));
    case 4: return Ordered(DateMillis(a->m_Date), DateMillis(b->m_Date));
    case 5: return Ordered(std::string(a->m_Path.utf8_str()), std::string(b->m_Path.utf8_str()));
    default: return 0;
  }
}
