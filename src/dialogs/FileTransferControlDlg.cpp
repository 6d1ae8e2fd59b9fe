/*
 * Edits the file transfer definitions and the global switch that enables them. The definitions
 * live in m_Store: it is read when the dialog initialises, changed in memory by Add, Edit, Delete
 * and Delete All, and written to its file only on OK. After each change UpdateListView rebuilds
 * the list from the store and refills m_Rows. Each row's item data keys into m_Rows, so the static
 * comparison can sort through CellText. OK writes the store first and then the enable flag into
 * the settings.
 */
#include "dialogs/FileTransferControlDlg.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "dialogs/FileTransferEditDlg.h"
#include "dialogs/ListParts.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferControlDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CFileTransferControlDlg, CPersistentDialog)
  EVT_INIT_DIALOG(CFileTransferControlDlg::OnInitDialog)
  EVT_LIST_COL_CLICK(ID_FILEXFER_LISTCTRL, CFileTransferControlDlg::OnFilexferListctrlColLeftClick)
  EVT_BUTTON(ID_ADD_FILEXFER_BUTTON, CFileTransferControlDlg::OnAddFilexferButtonClick)
  EVT_BUTTON(ID_EDIT_FILEXFER_BUTTON, CFileTransferControlDlg::OnEditFilexferButtonClick)
  EVT_BUTTON(ID_BUTTON_DELETE, CFileTransferControlDlg::OnButtonDeleteClick)
  EVT_BUTTON(ID_BUTTON_DEL_ALL, CFileTransferControlDlg::OnButtonDelAllClick)
  EVT_BUTTON(wxID_OK, CFileTransferControlDlg::OnOkClick)
wxEND_EVENT_TABLE()

namespace {
// The sort state, shared by every list of the run.
int column = 0;
// Holds 0 or 1. It starts at 0, so the first header click makes it 1 and sorts ascending.
int direction = 0;

// The position of each entry is the list column and must match the case numbers in CellText; the
// same table drives column insertion and width storage.
const std::vector<t_ListColumn> kColumns = {
    {"Account", &t_ColumnInfo::xf_Account},
    {"Enabled", &t_ColumnInfo::xf_Enabled},
    {"Direction", &t_ColumnInfo::xf_Direction},
    {"Xfer Immediately", &t_ColumnInfo::xf_XFerImmediately},
    {"Folder", &t_ColumnInfo::xf_Folder},
    {"Mask", &t_ColumnInfo::xf_Mask},
    {"Remote EMail", &t_ColumnInfo::xf_RemoteEmail},
    {"Subject", &t_ColumnInfo::xf_Subject},
    {"Archive", &t_ColumnInfo::xf_Archive},
    {"Archive Path", &t_ColumnInfo::xf_ArchivePath}};

// Bool columns show and sort by this text, so an ascending sort puts "NO" before "YES".
wxString YesNo(bool b) { return b ? "YES" : "NO"; }
// Gives the path with its volume but without a trailing separator. This same text is displayed,
// compared and handed to the edit dialog.
wxString FolderText(const wxFileName& f) { return f.GetPath(wxPATH_GET_VOLUME); }
}  // namespace

CFileTransferControlDlg::CFileTransferControlDlg() { Init(); }

CFileTransferControlDlg::CFileTransferControlDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                                                 const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, title, pos, size, style);
}

// The list still exists here, whichever button closed the dialog.
CFileTransferControlDlg::~CFileTransferControlDlg() { StoreListColumnWidths(m_pList, kColumns); }

bool CFileTransferControlDlg::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                     const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, title, pos, size, style);
}

// Empties the store and the row map; OnInitDialog fills them by reading the store.
void CFileTransferControlDlg::Init() {
  m_pList = nullptr;
  m_Store.DeleteAll();
  m_Rows.clear();
}

void CFileTransferControlDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxStaticBoxSizer* options =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("File Transfer Options")), wxVERTICAL);
  top->Add(options, 0, wxGROW | wxALL, 5);
  wxCheckBox* enable = new wxCheckBox(this, ID_CHECKBOX_ENABLE_FILEXFER, _("Enable file transfer"));
  options->Add(enable, 0, wxALIGN_LEFT | wxALL, 5);
  // Single selection, so SelectedRow names at most one definition for Edit and Delete.
  m_pList = new wxListCtrl(this, ID_FILEXFER_LISTCTRL, wxDefaultPosition, wxSize(300, 200),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
  top->Add(m_pList, 1, wxGROW | wxALL, 5);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  row->Add(new wxButton(this, ID_ADD_FILEXFER_BUTTON, _("&Add")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  row->Add(new wxButton(this, ID_EDIT_FILEXFER_BUTTON, _("&Edit")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  row->Add(new wxButton(this, ID_BUTTON_DELETE, _("Delete")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  row->Add(new wxButton(this, ID_BUTTON_DEL_ALL, _("Delete All")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // OK and Cancel sit in the button row, and OK is the default button, so Enter accepts the
  // dialog.
  AddOkCancelRow(this, row, wxALIGN_CENTER_VERTICAL)->GetAffirmativeButton()->SetDefault();

  enable->SetValidator(wxGenericValidator(&m_bEnable));
  // A double click on the list runs the same path as the Edit button, on the selected row.
  m_pList->Bind(wxEVT_LEFT_DCLICK, &CFileTransferControlDlg::OnLeftDClick, this);
}

void CFileTransferControlDlg::OnInitDialog(wxInitDialogEvent& event) {
  // The store is read on every initialisation. Changes kept in memory from an earlier showing are
  // not reused.
  m_Store.Read();
  InsertListColumns(m_pList, kColumns);
  // The enable flag comes from a copy of the settings and is written back only by OnOkClick.
  m_bEnable = GetAppContext().GetTheRegistry()->GetCopy().m_FileXfer.bEnable;
  TransferDataToWindow();
  UpdateListView();
  event.Skip();
}

// Shared by the list filling and the comparison, so sorting follows the text on screen. For
// example, direction 0 shows "To Client", which sorts before "To Server". A column outside 0 to 9
// gives an empty text.
wxString CFileTransferControlDlg::CellText(const t_CFileTransferInfo& info, int col) {
  switch (col) {
    case 0: return info.m_Account;
    case 1: return YesNo(info.m_bEnabled);
    case 2: return info.m_Direction != 0 ? "To Server" : "To Client";
    case 3: return YesNo(info.m_bXFerImmediately);
    case 4: return FolderText(info.m_Folder);
    case 5: return info.m_Mask;
    case 6: return info.m_RemoteEmail;
    case 7: return info.m_Subject;
    case 8: return YesNo(info.m_bArchive);
    case 9: return FolderText(info.m_ArchivePath);
  }
  return wxEmptyString;
}

void CFileTransferControlDlg::UpdateListView() {
  // The box's state is the user's until OK: a refresh keeps it.
  TransferDataFromWindow();
  // Fills a map copy of the store. The list is then rebuilt from scratch, and m_Rows with it.
  CMapStringToFileInfo map;
  m_Store.GetMap(map);
  m_pList->DeleteAllItems();
  m_Rows.clear();
  long n = 0;
  for (const auto& kv : map) {
    // Column 0 holds the map key. Edit and Delete look definitions up in the store by this text.
    long row = m_pList->InsertItem(n, kv.first);
    // Starts at column 1 because InsertItem has already set column 0.
    for (int c = 1; c < (int)kColumns.size(); ++c) m_pList->SetItem(row, c, CellText(kv.second, c));
    // The item data n is the row's key into m_Rows. Sorting moves the rows, but each one keeps its
    // key.
    m_pList->SetItemData(row, n);
    m_Rows[n] = kv.second;
    ++n;
  }
  SetFocus(0);
  TransferDataToWindow();
}

void CFileTransferControlDlg::SetFocus(int row) { SelectListRow(m_pList, row); }

long CFileTransferControlDlg::SelectedRow() const { return SelectedListRow(m_pList); }

// sortData is &m_Rows, and the column and direction come from the file-scope state. With direction
// 1, comparing subjects "b" and "a" returns a positive value, so "a" comes first; with direction 0
// the result is reversed.
int wxCALLBACK CFileTransferControlDlg::wxFileXferListCompareFunction(wxIntPtr item1, wxIntPtr item2,
                                                                      wxIntPtr sortData) {
  CMapLongToFileInfo& rows = *reinterpret_cast<CMapLongToFileInfo*>(sortData);
  const wxString a = CellText(rows[(long)item1], column);
  const wxString b = CellText(rows[(long)item2], column);
  return direction == 1 ? a.Cmp(b) : b.Cmp(a);
}

void CFileTransferControlDlg::OnFilexferListctrlColLeftClick(wxListEvent& event) {
  column = event.GetColumn();
  // The direction flips on every click whatever column is clicked. Clicking Account and then
  // Folder sorts Folder descending.
  direction = (direction + 1) % 2;
  m_pList->SortItems(wxFileXferListCompareFunction, reinterpret_cast<wxIntPtr>(&m_Rows));
}

void CFileTransferControlDlg::Info2Dlg(const t_CFileTransferInfo& info, CFileTransferEditDlg& dialog) {
  dialog.SetBEnable(info.m_bEnabled);
  dialog.SetSubaccount(info.m_Account);
  dialog.SetStartImmediately(info.m_bXFerImmediately);
  dialog.SetDirection(info.m_Direction);
  dialog.SetPath(FolderText(info.m_Folder));
  dialog.SetFilemask(info.m_Mask);
  dialog.SetEmail(info.m_RemoteEmail);
  dialog.SetSubject(info.m_Subject);
  dialog.SetBArchive(info.m_bArchive);
  dialog.SetArchivePath(FolderText(info.m_ArchivePath));
}

void CFileTransferControlDlg::Dlg2Info(const CFileTransferEditDlg& dialog, t_CFileTransferInfo& info) {
  info.m_bEnabled = dialog.GetBEnable();
  info.m_Account = dialog.GetSubaccount();
  info.m_bXFerImmediately = dialog.GetStartImmediately();
  info.m_Direction = dialog.GetDirection();
  info.m_Folder = wxFileName::DirName(dialog.GetPath());
  info.m_Mask = dialog.GetFilemask();
  info.m_RemoteEmail = dialog.GetEmail();
  info.m_Subject = dialog.GetSubject();
  info.m_bArchive = dialog.GetBArchive();
  // An empty archive path stays an empty wxFileName instead of becoming the directory of an empty
  // string.
  info.m_ArchivePath = dialog.GetArchivePath().empty() ? wxFileName() : wxFileName::DirName(dialog.GetArchivePath());
}

void CFileTransferControlDlg::OnAddFilexferButtonClick(wxCommandEvent&) {
  CFileTransferEditDlg editor(this, CFileTransferEditDlg::ID_CFILETRANSFEREDITDLG, _("File Transfer Edit"),
                              wxDefaultPosition, wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  // Cancel leaves the store and the list untouched.
  if (editor.ShowModal() != wxID_OK) return;
  t_CFileTransferInfo info;
  Dlg2Info(editor, info);
  // Add returns false for a duplicate. The entry is then dropped and the list is not rebuilt.
  if (!m_Store.Add(info)) {
    CSettingsPage::ShowMessage("Duplicate entry ignored");
    return;
  }
  UpdateListView();
}

void CFileTransferControlDlg::OnEditFilexferButtonClick(wxCommandEvent&) {
  TransferDataFromWindow();
  long row = SelectedRow();
  if (row < 0) {
    CSettingsPage::ShowMessage("Select and item then push \"Edit\"");
    return;
  }
  // Looks the definition up by the selected row's column-0 text.
  t_CFileTransferInfo info = m_Store.LookUp(m_pList->GetItemText(row, 0));
  const t_CFileTransferInfo old = info;
  CFileTransferEditDlg editor(this, CFileTransferEditDlg::ID_CFILETRANSFEREDITDLG, _("File Transfer Edit"),
                              wxDefaultPosition, wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  Info2Dlg(info, editor);
  // Cancelling returns before anything in the store is removed.
  if (editor.ShowModal() != wxID_OK) return;
  // The old entry goes first so that saving under the same account is not refused by Add as a
  // duplicate. For example, editing only the subject of "A" deletes "A" and adds it back.
  m_Store.Delete(old.m_Account);
  Dlg2Info(editor, info);
  if (!m_Store.Add(info)) {
    // The new account belongs to another definition: the edited one stays as it was.
    m_Store.Add(old);
    CSettingsPage::ShowMessage(wxString::Format(
        "Another transfer already uses the account \"%s\"; the definition was left unchanged.", info.m_Account));
  }
  UpdateListView();
}

void CFileTransferControlDlg::OnLeftDClick(wxMouseEvent&) {
  // A default event is enough because the edit handler never reads its argument.
  wxCommandEvent none;
  OnEditFilexferButtonClick(none);
}

void CFileTransferControlDlg::OnButtonDeleteClick(wxCommandEvent&) {
  long row = SelectedRow();
  if (row < 0) {
    CSettingsPage::ShowMessage("Select and item then push \"Delete\"");
    return;
  }
  t_CFileTransferInfo info = m_Store.LookUp(m_pList->GetItemText(row, 0));
  // Deletes by the account stored in the looked-up definition, then rebuilds the list.
  m_Store.Delete(info.m_Account);
  UpdateListView();
}

void CFileTransferControlDlg::OnButtonDelAllClick(wxCommandEvent&) {
  // Empties only the store in memory; the file changes only if OK then writes it.
  m_Store.DeleteAll();
  UpdateListView();
}

void CFileTransferControlDlg::OnOkClick(wxCommandEvent& event) {
  // The store is written first. On failure the handler returns without skipping, so the dialog
  // stays open and the enable flag is not stored.
  if (!m_Store.Write()) {
    CSettingsPage::ShowMessage(
        wxString::Format("The file transfer definitions could not be saved to %s; nothing was changed.",
                         m_Store.GetFileXferFilePath().GetFullPath()));
    return;
  }
  TransferDataFromWindow();
  CRegistry* reg = GetAppContext().GetTheRegistry();
  // Copies the whole FileXfer section so that only bEnable changes when it is stored.
  t_FileXferInfo section = reg->GetCopy().m_FileXfer;
  section.bEnable = m_bEnable;
  StoreSettingsSection(&t_Settings::m_FileXfer, section, &CRegistry::WriteFileXfer);
  // Skipping lets the default OK handling close the dialog.
  event.Skip();
}
