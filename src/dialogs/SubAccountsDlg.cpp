/*
 * Lets the user manage the sub-accounts of one main user, held in m_Store. OnInitDialog reads the
 * store, puts a red notice on top when it is damaged, fills the main-user choice and builds the
 * list; changing the choice reloads it. Add, Edit, Delete, Delete ALL, Import and Broadcast act on
 * m_Store at once for the current main user, then refresh the list or its rows. The list shows
 * names with masked passwords, and each row's item data indexes m_Names for sorting. OK stores the
 * welcome-file setting, then writes the store; a failed write keeps the dialog open.
 */
#include "dialogs/SubAccountsDlg.h"
#include "app/base/MessageBox.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "app/base/UserChoice.h"
#include "core/Init.h"
#include "core/Platform.h"
#include "dialogs/ListParts.h"
#include "dialogs/SubUserInfo.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/file.h>
#include <wx/gbsizer.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <algorithm>

wxIMPLEMENT_DYNAMIC_CLASS(CSubAccountsDlg, wxDialog);

// The list's double click is bound in CreateControls instead, as mouse events do not travel up to
// the dialog.
wxBEGIN_EVENT_TABLE(CSubAccountsDlg, CPersistentDialog)
  EVT_INIT_DIALOG(CSubAccountsDlg::OnInitDialog)
  EVT_CHOICE(ID_CHOICE_IDENTITY, CSubAccountsDlg::OnSelChangeIdentity)
  EVT_BUTTON(ID_BUTTON_BROWSE_WELCOME, CSubAccountsDlg::OnBrowseWelcomeMsg)
  EVT_BUTTON(ID_BUTTON_EDIT_WELCOME, CSubAccountsDlg::OnEditWelcome)
  EVT_UPDATE_UI(ID_CHECKBOX_SUBUSERS_DEL, CSubAccountsDlg::OnCheckboxSubusersDelUpdate)
  EVT_LIST_COL_CLICK(ID_LISTCTRL_SUBUSERS, CSubAccountsDlg::OnCSubUsersColLeftClick)
  EVT_BUTTON(ID_BUTTON_ADDUSER, CSubAccountsDlg::OnAdduser)
  EVT_BUTTON(ID_BUTTON_IMPORT, CSubAccountsDlg::OnImport)
  EVT_BUTTON(ID_BUTTON_DELUSER, CSubAccountsDlg::OnDeluser)
  EVT_BUTTON(ID_BUTTON_DELALL, CSubAccountsDlg::OnDellAll)
  EVT_BUTTON(ID_BUTTON_EDITUSER, CSubAccountsDlg::OnEdituser)
  EVT_BUTTON(ID_BUTTON_BROADCAST, CSubAccountsDlg::OnBroadcast)
  EVT_BUTTON(wxID_OK, CSubAccountsDlg::OnOKClick)
wxEND_EVENT_TABLE()

namespace {
// The direction of the next sort, shared by every sub-accounts dialog of the run.
int direction = 0;

// Passwords are never shown in the list.
const char kMasked[] = "******";

// Item data are indices into the wxArrayString that sortData points at, set by UpdateListView. A
// direction of 1 sorts ascending and anything else descending; it starts at 0, so the first column
// click sorts descending and the next ascending.
int wxCALLBACK CompareNames(wxIntPtr item1, wxIntPtr item2, wxIntPtr sortData) {
  const wxArrayString& names = *reinterpret_cast<const wxArrayString*>(sortData);
  const wxString& a = names[(size_t)item1];
  const wxString& b = names[(size_t)item2];
  return direction == 1 ? a.Cmp(b) : b.Cmp(a);
}

// Read from a fresh registry copy on each call.
wxString Domain() { return GetAppContext().GetTheRegistry()->GetCopy().m_Sat.domain; }
}  // namespace

CSubAccountsDlg::CSubAccountsDlg() { Init(); }

CSubAccountsDlg::CSubAccountsDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CSubAccountsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CSubAccountsDlg::Init() {
  m_SubDomain.clear();
  m_Welcome.clear();
  m_bDeleted = false;
  m_Main.clear();
  m_pChoice = nullptr;
  m_pList = nullptr;
  // The control pointers stay null until CreateControls runs, and m_pDamage stays null until
  // ShowDamage runs.
  m_pDamage = nullptr;
}

void CSubAccountsDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxGridBagSizer* grid = new wxGridBagSizer(0, 0);
  grid->SetEmptyCellSize(wxSize(10, 20));
  top->Add(grid, 0, wxGROW | wxALL, 5);
  const int center = wxALIGN_CENTER_VERTICAL | wxALL;
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Accounts of type: ")), wxGBPosition(0, 0), wxDefaultSpan,
            wxALIGN_RIGHT | center, 5);
  m_pChoice = new wxChoice(this, ID_CHOICE_IDENTITY);
  grid->Add(m_pChoice, wxGBPosition(0, 1), wxDefaultSpan, wxGROW | center, 5);
  // Its text is replaced from m_SubDomain by the generic validator on each TransferDataToWindow.
  wxStaticText* subdomain = new wxStaticText(this, ID_STATIC_SUBDOMAIN, _("+user@domain"));
  grid->Add(subdomain, wxGBPosition(0, 2), wxDefaultSpan, wxALIGN_LEFT | center, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Welcome Text Mesg: ")), wxGBPosition(1, 0), wxDefaultSpan,
            wxALIGN_RIGHT | center, 5);
  wxTextCtrl* welcome = new wxTextCtrl(this, ID_TEXTCTRL_WELCOME, wxEmptyString, wxDefaultPosition, wxSize(250, -1));
  grid->Add(welcome, wxGBPosition(1, 1), wxGBSpan(1, 2), wxGROW | center, 5);
  grid->Add(new wxButton(this, ID_BUTTON_BROWSE_WELCOME, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
            wxGBPosition(1, 3), wxDefaultSpan, center, 5);
  grid->Add(new wxButton(this, ID_BUTTON_EDIT_WELCOME, _("Edit"), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
            wxGBPosition(1, 4), wxDefaultSpan, center, 5);
  grid->AddGrowableCol(1);

  wxCheckBox* remove = new wxCheckBox(this, ID_CHECKBOX_SUBUSERS_DEL, _("Remove mail for subaccount when deleting"));
  remove->SetValue(true);
  top->Add(remove, 0, wxALIGN_LEFT | wxALL, 5);

  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 1, wxGROW | wxALL, 5);
  m_pList = new wxListCtrl(this, ID_LISTCTRL_SUBUSERS, wxDefaultPosition, wxSize(100, 100),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
  row->Add(m_pList, 1, wxGROW | wxALL, 5);
  wxStaticBoxSizer* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxEmptyString), wxVERTICAL);
  row->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // Four rows of two: the table below fills it in order, two buttons per row.
  wxGridSizer* buttons = new wxGridSizer(4, 2, 0, 0);
  box->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  struct Button {
    int id;
    const char* label;
  } labels[] = {{ID_BUTTON_ADDUSER, "Add"},        {ID_BUTTON_IMPORT, "Import"},   {ID_BUTTON_DELUSER, "Delete"},
                {ID_BUTTON_DELALL, "Delete ALL "}, {ID_BUTTON_EDITUSER, "Edit"},   {ID_BUTTON_BROADCAST, "Broadcast"},
                {wxID_OK, "&OK"},                  {wxID_CANCEL, "&Cancel"}};
  for (const Button& b : labels) {
    wxButton* button = new wxButton(this, b.id, wxGetTranslation(b.label));
    // OK is the default button, so Enter presses it.
    if (b.id == wxID_OK) button->SetDefault();
    buttons->Add(button, 0, wxALIGN_CENTER | wxALL, 5);
  }

  subdomain->SetValidator(wxGenericValidator(&m_SubDomain));
  welcome->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Welcome));
  remove->SetValidator(wxGenericValidator(&m_bRemoveFolder));
  // Bound on the list itself, since a mouse event reaches only the window it happens in.
  m_pList->Bind(wxEVT_LEFT_DCLICK, &CSubAccountsDlg::OnDblclkUsers, this);
}

void CSubAccountsDlg::OnInitDialog(wxInitDialogEvent& event) {
  // Read runs before anything else asks m_Store for accounts or damage.
  m_Store.Read();
  // OK saves what is listed, which ends the hold of the mail for the
  // accounts a damaged list lost: the dialog says so before.
  if (m_Store.Damaged()) ShowDamage();
  const t_Settings settings = GetAppContext().GetTheRegistry()->GetCopy();
  m_SubDomain = wxString::Format("+user@%s", settings.m_Sat.domain);
  m_Main = settings.m_Gateway.username;
  FillUserChoice(m_pChoice, m_Main);
  // When the choice does not hold the main user, compared without case, it shows no selection
  // rather than another user.
  if (m_pChoice->GetStringSelection().CmpNoCase(m_Main) != 0) m_pChoice->SetSelection(wxNOT_FOUND);
  // Each column gets half the list's client width less one pixel: a 300-pixel list gives two
  // columns of 149.
  int half = m_pList->GetClientSize().x / 2 - 1;
  m_pList->InsertColumn(0, "Sub Account", wxLIST_FORMAT_LEFT, half);
  m_pList->InsertColumn(1, "Password", wxLIST_FORMAT_LEFT, half);
  m_Welcome = settings.m_SubAccounts.welcome;
  // m_Welcome is set first because UpdateListView ends with TransferDataToWindow, which also fills
  // the welcome field and the domain label.
  UpdateListView();
  // Skipped so the base class also handles the event.
  event.Skip();
}

wxString CSubAccountsDlg::DamageNotice() const {
  const wxString list = CSubAccounts::GetSubAccFilePath().GetFullPath();
  const wxString copy = m_Store.DamagedCopy();
  long unnamed = 0;
  // LostAccounts gives the names of accounts read only in part and sets unnamed; the code below
  // reads a positive count as accounts lost without a name and a negative one as not known.
  // Example: names {ann} with unnamed 2 give "ann (the rest of its entry was lost), and 2 more
  // whose names were lost".
  const wxArrayString named = m_Store.LostAccounts(unnamed);
  wxString lost;
  for (const wxString& name : named) lost += (lost.empty() ? "" : ", ") + name + " (the rest of its entry was lost)";
  if (unnamed > 0)
    lost += lost.empty() ? wxString::Format("%ld account%s whose name%s lost", unnamed, unnamed == 1 ? "" : "s",
                                            unnamed == 1 ? " was" : "s were")
                         : wxString::Format(", and %ld more whose name%s lost", unnamed,
                                            unnamed == 1 ? " was" : "s were");
  if (unnamed < 0) lost += lost.empty() ? "which accounts it held is not known" : ", and it is not known how many more";
  if (lost.empty()) lost = "none; every account it gave was read whole";
  // A copy path equal to the list's own path is read as the file not having been set aside.
  const wxString where = copy == list ? wxString::Format("The sub-account list %s is damaged", list)
                                      : wxString::Format("The sub-account list %s was damaged and set aside as %s",
                                                         list, copy);
  return wxString::Format("%s. Only the accounts read whole from it are listed. Accounts it could not read: %s. "
                          "Mail for an account it may have lost is held in %s. OK saves the list as it is shown "
                          "and ends that hold: the held mail then goes to its main user. Add the lost accounts "
                          "again before you press OK.",
                          where, lost, CInit().GetTmpPath().GetPath());
}

void CSubAccountsDlg::ShowDamage() {
  m_pDamage = new wxStaticText(this, ID_STATIC_DAMAGED, DamageNotice());
  m_pDamage->SetForegroundColour(*wxRED);
  m_pDamage->Wrap(FromDIP(520));
  // Inserted at index 0, above every other row of the top sizer.
  GetSizer()->Insert(0, m_pDamage, 0, wxGROW | wxALL, 5);
  // Tall enough to show it, and no smaller than the size remembered.
  const wxSize remembered = GetSize();
  GetSizer()->SetSizeHints(this);
  // Example: a remembered size of 600x400 and a fitted size of 540x470 give 600x470.
  wxWindow::SetSize(wxSize(std::max(remembered.x, GetSize().x), std::max(remembered.y, GetSize().y)));
  Layout();
}

void CSubAccountsDlg::UpdateListView() {
  CMapStringToString map;
  // The map holds the current main user's sub-accounts by name; its passwords are not shown.
  m_Store.GetMap(StoreMain(), map);
  m_pList->DeleteAllItems();
  m_Names.Clear();
  for (const auto& kv : map) {
    long row = m_pList->InsertItem(m_pList->GetItemCount(), kv.first);
    m_pList->SetItem(row, 1, kMasked);
    // The item data stays with its row when the list is sorted, so CompareNames finds the row's
    // name in m_Names.
    m_pList->SetItemData(row, (long)m_Names.size());
    m_Names.Add(kv.first);
  }
  // Selects the first row, then pushes the members into the controls.
  SetFocus(0);
  TransferDataToWindow();
}

void CSubAccountsDlg::SetFocus(int row) { SelectListRow(m_pList, row); }

long CSubAccountsDlg::SelectedRow() const { return SelectedListRow(m_pList); }

void CSubAccountsDlg::OnSelChangeIdentity(wxCommandEvent&) {
  m_Main = m_pChoice->GetStringSelection();
  UpdateListView();
}

void CSubAccountsDlg::OnCSubUsersColLeftClick(wxListEvent&) {
  m_pList->SortItems(CompareNames, reinterpret_cast<wxIntPtr>(&m_Names));
  // Flipped after sorting, so the next click, in any sub-accounts dialog, sorts the other way.
  direction = (direction + 1) % 2;
}

// Once anything is deleted the remove checkbox is greyed, so the choice made for that deletion
// stays for the rest of the dialog.
void CSubAccountsDlg::OnCheckboxSubusersDelUpdate(wxUpdateUIEvent& event) { event.Enable(!m_bDeleted); }

void CSubAccountsDlg::OnBrowseWelcomeMsg(wxCommandEvent&) {
  // Typed values are saved first, since UseWelcomeFile ends by pushing the members back into the
  // controls.
  TransferDataFromWindow();
  wxFileDialog dialog(this, _("Browse for Welcome Message"), wxEmptyString, "Welcome.txt",
                      _("TXT Files (*.txt)|*.txt|ALL Files (*.*)|*.*"), wxFD_OPEN, wxDefaultPosition,
                      wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  UseWelcomeFile(dialog.GetPath());
}

// The chosen path is kept even when creating the file fails. A missing file is created empty,
// readable and writable by its owner only; an existing one is left as it is.
void CSubAccountsDlg::UseWelcomeFile(const wxString& path) {
  m_Welcome = path;
  if (!wxFileExists(path)) {
    wxFile created;
    if (!created.Create(path, false, wxS_IRUSR | wxS_IWUSR))
      CSettingsPage::ShowMessage(wxString::Format("The welcome file %s could not be created.", path));
  }
  TransferDataToWindow();
}

void CSubAccountsDlg::OnEditWelcome(wxCommandEvent&) {
  TransferDataFromWindow();
  // The desktop's opener shows the text; the file is never run as a program.
  if (m_Welcome.empty() || FinderLaunch(1, &m_Welcome) != 0)
    wxLogMessage("Unable to execute editor. You will need to manually edit %s", m_Welcome);
}

void CSubAccountsDlg::OnAdduser(wxCommandEvent&) {
  TransferDataFromWindow();
  CSubUserInfo dialog(this, CSubUserInfo::ID_CSUBUSERINFO, _("Sub Account Information"), wxDefaultPosition,
                      wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  dialog.SetIdent(m_Main);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  // Add returning false is taken as a name already in use under this main user.
  if (!m_Store.Add(StoreMain(), dialog.GetUsername(), dialog.GetPassword())) {
    CSettingsPage::ShowMessage("User already exists. ");
    return;
  }
  UpdateListView();
  // The welcome text from m_Welcome's file is written for the new account only after it is stored
  // and listed.
  m_Store.WriteMsgFromFile(StoreMain(), Domain(), dialog.GetUsername(), "Welcome", m_Welcome);
}

void CSubAccountsDlg::OnEdituser(wxCommandEvent&) {
  TransferDataFromWindow();
  CSubUserInfo dialog(this, CSubUserInfo::ID_CSUBUSERINFO, _("Sub Account Information"), wxDefaultPosition,
                      wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  dialog.SetIdent(m_Main);
  // The selection is checked only after the edit dialog is built; with no row selected nothing
  // else happens.
  long row = SelectedRow();
  if (row < 0) {
    CSettingsPage::ShowMessage("Select and item then push \"Edit\"");
    return;
  }
  const wxString old = m_pList->GetItemText(row, 0);
  wxString password;
  // The stored password is looked up under the full name that MakeRealUser builds from the main
  // user and the row's name.
  m_Store.Lookup(CSubAccounts::MakeRealUser(StoreMain(), old), password);
  dialog.SetUsername(old);
  dialog.SetPassword(password);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  const wxString name = dialog.GetUsername();
  // Another sub-account's name is refused before anything is removed.
  if (name != old && m_Store.isValidUser(CSubAccounts::MakeRealUser(StoreMain(), name))) {
    CSettingsPage::ShowMessage("User already exists. ");
    return;
  }
  // The folder of a sub-account that keeps its name still holds its mail.
  m_Store.DeleteUser(StoreMain(), old, m_bRemoveFolder && name != old);
  m_pList->DeleteItem(row);
  m_bDeleted = true;
  if (!m_Store.Add(StoreMain(), name, dialog.GetPassword())) {
    m_Store.Add(StoreMain(), old, password);  // never lose the entry
    CSettingsPage::ShowMessage("User already exists. ");
  }
  UpdateListView();
  // Selects the same row index as before, which may hold another name after the refresh.
  SetFocus((int)row);
}

void CSubAccountsDlg::OnDblclkUsers(wxMouseEvent&) {
  // A blank command event takes the place of the button's, which OnEdituser ignores.
  wxCommandEvent none;
  OnEdituser(none);
}

void CSubAccountsDlg::OnDeluser(wxCommandEvent&) {
  long row = SelectedRow();
  if (row < 0) {
    CSettingsPage::ShowMessage("Select and item then push \"Delete\"");
    return;
  }
  const wxString name = m_pList->GetItemText(row, 0);
  // Reads the checkbox, so m_bRemoveFolder decides whether the account's mail goes too.
  TransferDataFromWindow();
  m_Store.DeleteUser(StoreMain(), name, m_bRemoveFolder);
  m_pList->DeleteItem(row);
  SetFocus((int)row);
  m_bDeleted = true;
}

void CSubAccountsDlg::OnDellAll(wxCommandEvent&) {
  TransferDataFromWindow();
  if (ShowMessageBox(wxString::Format("Delete all sub accounts for %s? ", m_Main), "Confirm", wxYES_NO, this) != wxYES)
    return;
  TransferDataFromWindow();
  // Every sub-account of the current main user is deleted, and its folder too when the checkbox is
  // set.
  m_Store.DellAllUsers(StoreMain(), m_bRemoveFolder);
  m_pList->DeleteAllItems();
  m_bDeleted = true;
}

void CSubAccountsDlg::OnImport(wxCommandEvent&) {
  wxFileDialog dialog(this, _("Import Sub Accounts from CSV"), wxEmptyString, wxEmptyString,
                      _("Comma Separated Text Files (*.csv)|*.csv|ALL Files (*.*)|*.*"),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  ImportFile(dialog.GetPath());
}

void CSubAccountsDlg::ImportFile(const wxString& path) {
  wxArrayString problems;
  // problems collects a line for each row that could not be imported; the list is refreshed either
  // way.
  m_Store.ImportFromCSV(StoreMain(), path, problems);
  UpdateListView();
  // Rows that could not be imported are named, so the user can mend the file.
  if (!problems.empty()) {
    wxString text = "Not everything was imported:\n";
    for (const wxString& p : problems) text += p + "\n";
    CSettingsPage::ShowMessage(text);
  }
}

void CSubAccountsDlg::OnBroadcast(wxCommandEvent&) {
  CBroadcastDlg dialog(this, CBroadcastDlg::ID_CBROADCASTDLG, _("Broadcast a Message to All Sub Accounts"),
                       wxDefaultPosition, wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxMAXIMIZE_BOX | wxRESIZE_BORDER);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  // The subject and text go to m_Store's broadcast for the current main user, with the domain
  // taken from settings.
  m_Store.BroadcastMsg(StoreMain(), Domain(), dialog.GetSubject(), dialog.GetMsg());
}

void CSubAccountsDlg::OnOKClick(wxCommandEvent& event) {
  TransferDataFromWindow();
  if (!TextsFitTheirFields({m_Welcome})) return;
  // Removing spool folders while a transfer delivers into them could lose mail.
  if (m_Store.HasHomesToDelete() && GetAppContext().isTransferActive()) {
    CSettingsPage::ShowMessage(kTransferBusyNotice);
    return;
  }
  CRegistry* reg = GetAppContext().GetTheRegistry();
  // Only the welcome field of a fresh copy of the section is changed, so its other fields keep
  // their stored values.
  t_SubAccountsInfo section = reg->GetCopy().m_SubAccounts;
  section.welcome = m_Welcome;
  StoreSettingsSection(&t_Settings::m_SubAccounts, section, &CRegistry::WriteSubAccounts);
  // The welcome setting is already stored when the store is written; a failed write leaves the
  // dialog open with the list as shown.
  if (!m_Store.Write()) {
    CSettingsPage::ShowMessage("The sub accounts could not be saved (see the log); the dialog stays open.");
    return;
  }
  // Skipped so the base classes handle OK as well; in wxDialog that validates, transfers the data
  // and closes with wxID_OK.
  event.Skip();
}
