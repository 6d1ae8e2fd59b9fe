/*
 * Edits the outside mailboxes and the fetch options held by a CRemoteMailAccounts store, and
 * writes them back on OK. At init the store is read, the columns are inserted and the list is
 * filled. Add, Edit, Delete and Delete All change the store and then rebuild the whole list from
 * it. Each list row carries its record index as item data, and m_Rows keeps copies of the records
 * in that same order, so the sort callback can look up a row's text. The three flags travel
 * through validators; the fetch count is written and parsed by hand.
 */
#include "dialogs/RemoteMailAccess.h"
#include "app/base/DialogParts.h"
#include "dialogs/ListParts.h"
#include "dialogs/RemoteMailAccessEdit.h"
#include "app/base/SettingsPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include <climits>

wxIMPLEMENT_DYNAMIC_CLASS(CRemoteMailAccess, CPersistentDialog);

wxBEGIN_EVENT_TABLE(CRemoteMailAccess, CPersistentDialog)
  EVT_INIT_DIALOG(CRemoteMailAccess::OnInitDialog)
  EVT_LIST_COL_CLICK(ID_REMOTE_MAIL_LISTCTRL, CRemoteMailAccess::OnRemoteMailListctrlColLeftClick)
  EVT_BUTTON(ID_ADD_REMOTEMAIL_BUTTON, CRemoteMailAccess::OnAddRemotemailButtonClick)
  EVT_BUTTON(ID_EDIT_REMOTEMAIL_BUTTON, CRemoteMailAccess::OnEditRemotemailButtonClick)
  EVT_BUTTON(ID_DELETE_REMOTEMAIL_BUTTON, CRemoteMailAccess::OnDeleteRemotemailButtonClick)
  EVT_BUTTON(ID_DELETEALL_REMOTEMAIL_BUTTON, CRemoteMailAccess::OnDeleteallRemotemailButtonClick)
  EVT_BUTTON(wxID_OK, CRemoteMailAccess::OnOkClick)
wxEND_EVENT_TABLE()

const char CRemoteMailAccess::kPasswordMask[] = "********";

namespace {
// The column last clicked and the direction (1 ascending, 0 descending), for the
// whole run; the direction flips at every click.
int s_column = 0;
// Because the direction starts at 0, the first click sets it to 1 and sorts ascending. It is
// shared by all columns, so clicking a new column just continues the flip and may sort it
// descending.
int s_direction = 0;

// The order here is the column order of kColumns and of the list; COL_COUNT is the column count
// and bounds the loop that fills a row.
enum { COL_ENABLED, COL_LOCALUSER, COL_TYPE, COL_SERVER, COL_PORT, COL_SSL, COL_USERNAME, COL_PASSWORD, COL_COUNT };
const std::vector<t_ListColumn> kColumns = {
    {"Enabled", &t_ColumnInfo::fm_Enabled},       {"Local User", &t_ColumnInfo::fm_LocalUser},
    {"Mail Server Type", &t_ColumnInfo::fm_ServerType}, {"Mail Server", &t_ColumnInfo::fm_Server},
    {"TCP Port", &t_ColumnInfo::fm_TCPPort},      {"SSL", &t_ColumnInfo::fm_SSL},
    {"Remote Username", &t_ColumnInfo::fm_Username}, {"Remote Password", &t_ColumnInfo::fm_Password}};

// Shared by the Enabled and SSL columns, so both show and sort as "YES" or "NO".
const wxString YesNo(bool b) { return b ? "YES" : "NO"; }

// The text a cell shows, which is also what it sorts by.
wxString CellText(const t_CRemoteMailInfo& r, int column) {
  switch (column) {
    case COL_ENABLED: return YesNo(r.m_bEnabled);
    case COL_LOCALUSER: return r.m_LocalUser;
    case COL_TYPE: return r.m_Protocol;
    case COL_SERVER: return r.m_Server;
    // The port is compared as text like every cell, so "8080" sorts before "995" because '8' comes
    // before '9'.
    case COL_PORT: return wxString::Format("%d", r.m_TCPPort);
    case COL_SSL: return YesNo(r.m_bSSL);
    case COL_USERNAME: return r.m_Username;
    case COL_PASSWORD: return CRemoteMailAccess::kPasswordMask;  // never shown, never sorted by
    default: return wxEmptyString;
  }
}

// The fetch count field has no validator and no stored pointer, so it is found by id each time; it
// exists only after CreateControls.
wxTextCtrl* NumFetchField(wxWindow* dialog) {
  return static_cast<wxTextCtrl*>(dialog->FindWindow(CRemoteMailAccess::ID_TEXTCTRL_NUMFETCH));
}
}  // namespace

// first and second are item data, that is indices into the row copies. An index outside the copies
// counts as equal (0). With direction 1 the comparison is a against b, otherwise b against a,
// which reverses the order.
int wxCALLBACK wxRemoteMailListCompareFunction(wxIntPtr first, wxIntPtr second, wxIntPtr rows) {
  const CRemoteMailInfoArray& copies = *reinterpret_cast<const CRemoteMailInfoArray*>(rows);
  if (first < 0 || second < 0 || (size_t)first >= copies.GetCount() || (size_t)second >= copies.GetCount()) return 0;
  wxString a = CellText(copies[(size_t)first], s_column);
  wxString b = CellText(copies[(size_t)second], s_column);
  return s_direction == 1 ? a.Cmp(b) : b.Cmp(a);
}

CRemoteMailAccess::CRemoteMailAccess() { Init(); }

CRemoteMailAccess::CRemoteMailAccess(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

// Runs however the dialog ends, OK or Cancel, so the column widths are stored in either case.
CRemoteMailAccess::~CRemoteMailAccess() { StoreListColumnWidths(m_pList, kColumns); }

bool CRemoteMailAccess::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CRemoteMailAccess::Init() {
  m_pList = nullptr;
  // These defaults hold only until OnInitDialog reads the stored options.
  m_BEnableFetching = true;
  m_BFetchAsync = false;
  m_BDebug = false;
  m_NumFetch = 10;
}

void CRemoteMailAccess::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxStaticBoxSizer* options = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Fetch Mail Options")), wxVERTICAL);
  top->Add(options, 0, wxGROW | wxALL, 5);
  wxBoxSizer* flags = new wxBoxSizer(wxHORIZONTAL);
  options->Add(flags, 0, wxALIGN_LEFT | wxALL, 0);
  wxCheckBox* enable = new wxCheckBox(this, ID_CHECKBOX_ENABLEFETCHING, _("Enable Fetching"));
  // This starting value is replaced by the validator when TransferDataToWindow runs at init.
  enable->SetValue(true);
  flags->Add(enable, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxCheckBox* async = new wxCheckBox(this, ID_CHECKBOX_FETCHASYNC, _("Fetch Mail Asynchronously"));
  flags->Add(async, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxCheckBox* debug = new wxCheckBox(this, ID_CHECKBOX_DEBUG, _("Enable Debug Logging"));
  flags->Add(debug, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxBoxSizer* countRow = new wxBoxSizer(wxHORIZONTAL);
  options->Add(countRow, 0, wxALIGN_LEFT | wxALL, 0);
  wxStaticText* countLabel =
      new wxStaticText(this, wxID_STATIC, _("Maximum number of mail messages to fetch at one time"));
  countLabel->SetHelpText(_("This number should b"));
  if (ShowToolTips()) countLabel->SetToolTip(_("This number should b"));
  countRow->Add(countLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  countRow->Add(new wxTextCtrl(this, ID_TEXTCTRL_NUMFETCH), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  // The list has proportion 1 in the top sizer, so it takes all extra height; 300 by 200 is only
  // its starting size.
  m_pList = new wxListCtrl(this, ID_REMOTE_MAIL_LISTCTRL, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT);
  top->Add(m_pList, 1, wxGROW | wxALL, 5);

  wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
  top->Add(buttonRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  buttonRow->Add(new wxButton(this, ID_ADD_REMOTEMAIL_BUTTON, _("Add")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  buttonRow->Add(new wxButton(this, ID_EDIT_REMOTEMAIL_BUTTON, _("Edit")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  buttonRow->Add(new wxButton(this, ID_DELETE_REMOTEMAIL_BUTTON, _("Delete")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  buttonRow->Add(new wxButton(this, ID_DELETEALL_REMOTEMAIL_BUTTON, _("Delete All")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // OK and Cancel go into the same row as the list buttons, after them.
  AddOkCancelRow(this, buttonRow, wxALIGN_CENTER_VERTICAL);

  enable->SetValidator(wxGenericValidator(&m_BEnableFetching));
  async->SetValidator(wxGenericValidator(&m_BFetchAsync));
  debug->SetValidator(wxGenericValidator(&m_BDebug));

  // Bound on the list control itself, because mouse events are not passed up to the dialog.
  m_pList->Bind(wxEVT_LEFT_DCLICK, &CRemoteMailAccess::OnLeftDClick, this);
}

void CRemoteMailAccess::OnInitDialog(wxInitDialogEvent& event) {
  // The store is read before TransferDataToWindow, so the checkboxes show the stored flags rather
  // than Init's defaults.
  m_Store.Read(m_BEnableFetching, m_BFetchAsync, m_BDebug, m_NumFetch);
  // ClearAll removes the columns as well as the rows, so running init again does not add a second
  // set of columns.
  m_pList->ClearAll();
  InsertListColumns(m_pList, kColumns);
  TransferDataToWindow();
  // ChangeValue sets the text without sending a text-changed event.
  NumFetchField(this)->ChangeValue(wxString::Format("%d", m_NumFetch));
  UpdateListView();
  event.Skip();
}

void CRemoteMailAccess::UpdateListView() {
  // The option controls are left as the user set them: a list change never
  // undoes an option change that is not saved yet.
  m_pList->DeleteAllItems();
  // m_Rows is rebuilt together with the list, so copy i and list item data i always name the same
  // store record.
  m_Rows.Clear();
  for (unsigned long i = 0; i < m_Store.GetCount(); ++i) {
    const t_CRemoteMailInfo& r = *m_Store.GetAt(i);
    // The row is inserted with its first column's text; the loop below fills columns 1 to
    // COL_COUNT-1.
    long row = m_pList->InsertItem((long)i, CellText(r, COL_ENABLED));
    for (int c = COL_LOCALUSER; c < COL_COUNT; ++c) m_pList->SetItem(row, c, CellText(r, c));
    // Item data stays with its row when the list is sorted, which is how SelectedRecord maps a
    // sorted row back to its store index.
    m_pList->SetItemData(row, (long)i);
    m_Rows.Add(r);
  }
  // Every rebuild selects the first row, so whatever was selected before is lost.
  SetFocus(0);
}

void CRemoteMailAccess::SetFocus(long row) { SelectListRow(m_pList, row); }

// Copies all eight fields into the editor, including the real password; the list itself shows only
// the mask.
void CRemoteMailAccess::Info2Dlg(const t_CRemoteMailInfo& info, CRemoteMailAccessEdit& editor) {
  editor.SetBEnable(info.m_bEnabled);
  editor.SetBSSL(info.m_bSSL);
  editor.SetLocalUser(info.m_LocalUser);
  editor.SetMailBoxType(info.m_Protocol);
  editor.SetRemotePassword(info.m_Password);
  editor.SetRemoteUserName(info.m_Username);
  editor.SetServerName(info.m_Server);
  editor.SetTCPPort(info.m_TCPPort);
}

// The exact reverse of Info2Dlg. It is called only after the editor's OK, whose checks have
// already passed.
void CRemoteMailAccess::Dlg2Info(const CRemoteMailAccessEdit& editor, t_CRemoteMailInfo& info) {
  info.m_bEnabled = editor.GetBEnable();
  info.m_bSSL = editor.GetBSSL();
  info.m_LocalUser = editor.GetLocalUser();
  info.m_Protocol = editor.GetMailBoxType();
  info.m_Password = editor.GetRemotePassword();
  info.m_Username = editor.GetRemoteUserName();
  info.m_Server = editor.GetServerName();
  info.m_TCPPort = editor.GetTCPPort();
}

void CRemoteMailAccess::OnRemoteMailListctrlColLeftClick(wxListEvent& event) {
  s_column = event.GetColumn();
  // 0 becomes 1 (ascending) and 1 becomes 0 (descending) on each click, whichever column was
  // clicked.
  s_direction = (s_direction + 1) % 2;
  // The callback gets the address of m_Rows, which stays valid because the sort runs synchronously
  // inside this call.
  m_pList->SortItems(wxRemoteMailListCompareFunction, reinterpret_cast<wxIntPtr>(&m_Rows));
}

long CRemoteMailAccess::SelectedRecord() {
  long row = SelectedListRow(m_pList);
  // Gives -1 when nothing is selected; otherwise the row's item data, which is the store index
  // even after sorting.
  return row == -1 ? -1 : (long)m_pList->GetItemData(row);
}

void CRemoteMailAccess::OnAddRemotemailButtonClick(wxCommandEvent&) {
  CRemoteMailAccessEdit editor(this, CRemoteMailAccessEdit::ID_CREMOTEMAILACCESSEDIT, _("Remote Mail Access Edit"),
                               wxDefaultPosition, wxSize(400, 300), kStyle);
  // Cancel leaves the store and the list untouched.
  if (editor.ShowModal() != wxID_OK) return;
  t_CRemoteMailInfo info;
  Dlg2Info(editor, info);
  // The new mailbox is appended at the end; the rebuild then selects row 0, not the new row.
  m_Store.Add(info);
  UpdateListView();
}

void CRemoteMailAccess::OnEditRemotemailButtonClick(wxCommandEvent&) {
  CRemoteMailAccessEdit editor(this, CRemoteMailAccessEdit::ID_CREMOTEMAILACCESSEDIT, _("Remote Mail Access Edit"),
                               wxDefaultPosition, wxSize(400, 300), kStyle);
  long n = SelectedRecord();
  // Covers both an empty selection and an index that no longer names a record.
  if (n < 0 || (unsigned long)n >= m_Store.GetCount()) {
    CSettingsPage::ShowMessage("Select and item then push \"Edit\"");
    return;
  }
  // The editor works on a copy, so Cancel leaves the stored record unchanged.
  t_CRemoteMailInfo copy = *m_Store.GetAt((unsigned long)n);
  Info2Dlg(copy, editor);
  if (editor.ShowModal() != wxID_OK) return;
  // The record is deleted and the edited copy is appended, so an edited mailbox moves to the end:
  // editing record 0 of 3 leaves it at index 2.
  m_Store.Delete((int)n);
  Dlg2Info(editor, copy);
  m_Store.Add(copy);
  UpdateListView();
}

void CRemoteMailAccess::OnDeleteRemotemailButtonClick(wxCommandEvent&) {
  long n = SelectedRecord();
  if (n < 0) {
    CSettingsPage::ShowMessage("Select and item then push \"Delete\"");
    return;
  }
  m_Store.Delete((int)n);
  UpdateListView();
}

void CRemoteMailAccess::OnDeleteallRemotemailButtonClick(wxCommandEvent&) {
  m_Store.DeleteAll();
  UpdateListView();
}

void CRemoteMailAccess::OnLeftDClick(wxMouseEvent&) {
  // A default-built event is enough, since the edit handler never reads its argument.
  wxCommandEvent none;
  OnEditRemotemailButtonClick(none);
}

void CRemoteMailAccess::OnOkClick(wxCommandEvent& event) {
  // The validators copy the three checkboxes into their flags before the count is checked.
  TransferDataFromWindow();
  long count;
  // The count must parse as a whole number from 0 to INT_MAX; otherwise the message is shown,
  // nothing is written and the dialog stays open.
  if (!ParseWholeNumber(NumFetchField(this)->GetValue(), 0, INT_MAX, count)) {
    CSettingsPage::ShowMessage(
        "\"Maximum number of mail messages to fetch at one time\" must be a whole number, 0 or more.");
    return;
  }
  // The parse range keeps count within int, so the cast does not change its value.
  m_NumFetch = (int)count;
  // On a failed write the user is told which file was not saved, and the dialog stays open so they
  // can retry or cancel.
  if (!m_Store.Write(m_BEnableFetching, m_BFetchAsync, m_BDebug, m_NumFetch)) {
    CSettingsPage::ShowMessage(wxString::Format(
        "The remote mailboxes could not be saved in %s; the file is unchanged. The application log tells why.",
        m_Store.GetMailAccountsFilePath().GetFullPath()));
    return;
  }
  // Skipping lets the default OK handling close the dialog.
  event.Skip();
}
