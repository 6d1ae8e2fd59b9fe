/*
 * Acts both as a settings page and as the whitelist whose m_Expressions it edits. InitControls
 * shows the stored switches and the already loaded expressions, and the list box then serves as a
 * working copy that the buttons change. CheckInput takes snapshots of the list and the three
 * switches. StoreInput commits the list to m_Expressions, writes the file, and stores the switches
 * only when that write succeeds.
 */
#include "settings/FilterPage.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textdlg.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CFilterPage, CSettingsPage);

wxBEGIN_EVENT_TABLE(CFilterPage, CSettingsPage)
  EVT_CHECKBOX(ID_CHECKBOX_RESTRICT, CFilterPage::OnCheckboxRestrictoutmsgClick)
  EVT_BUTTON(ID_BUTTON_ADD, CFilterPage::OnButtonFiltsetAddClick)
  EVT_BUTTON(ID_BUTTON_DELETE, CFilterPage::OnButtonFiltsetDelClick)
  EVT_BUTTON(ID_BUTTON_DELETE_ALL, CFilterPage::OnButtonFiltsetdelallClick)
wxEND_EVENT_TABLE()

CFilterPage::CFilterPage() { Init(); }

CFilterPage::CFilterPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, pos, size, style);
}

bool CFilterPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

void CFilterPage::Init() {
  // The list was loaded by the whitelist's constructor.
  m_pNotify = nullptr;
  m_pList = nullptr;
  m_pAdd = m_pDelete = m_pDeleteAll = nullptr;
}

void CFilterPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxStaticBoxSizer* incoming =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Incoming Mail Filters")), wxVERTICAL);
  top->Add(incoming, 0, wxGROW | wxALL, 5);
  const wxString notify[] = {_("&Send notifications to everyone"), _("&Send notifications to primary accounts only"),
                             _("&Send notifications to no one")};
  // One button per choice that a mailed snapshot's value may name too.
  m_pNotify = new wxRadioBox(this, ID_RADIOBOX_NOTIFICATIONS, _("BigMail Notifications"), wxDefaultPosition,
                             wxDefaultSize, value_rules::BigMailNotification().Count(), notify, 1,
                             wxRA_SPECIFY_COLS);
  m_pNotify->SetSelection(0);
  incoming->Add(m_pNotify, 0, wxGROW | wxALL, 5);

  wxStaticBoxSizer* outgoing =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Outgoing Mail Filters")), wxVERTICAL);
  top->Add(outgoing, 1, wxGROW | wxALL, 5);
  wxCheckBox* bypass = new wxCheckBox(this, ID_CHECKBOX_BIGMAIL_BYPASS,
                                      _("Allow users to bypass outgoing size filter by appending +bigmail to address"));
  outgoing->Add(bypass, 0, wxALIGN_LEFT | wxALL, 5);
  wxCheckBox* restrict =
      new wxCheckBox(this, ID_CHECKBOX_RESTRICT, _("Restrict outgoing e-mail to the following addresses"));
  outgoing->Add(restrict, 0, wxALIGN_LEFT | wxALL, 5);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  outgoing->Add(row, 1, wxGROW | wxALL, 5);
  // wxLB_SORT keeps the expressions in sorted order, and CheckInput reads them in that order, so
  // the saved list is sorted too.
  m_pList = new wxListBox(this, ID_LISTBOX_EXPRESSIONS, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                          wxLB_SINGLE | wxLB_SORT | wxLB_HSCROLL);
  row->Add(m_pList, 1, wxGROW | wxALL, 5);
  wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
  row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pAdd = new wxButton(this, ID_BUTTON_ADD, _("Add"));
  m_pDelete = new wxButton(this, ID_BUTTON_DELETE, _("Delete"));
  m_pDeleteAll = new wxButton(this, ID_BUTTON_DELETE_ALL, _("Delete All"));
  for (wxButton* b : {m_pAdd, m_pDelete, m_pDeleteAll}) buttons->Add(b, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  restrict->SetValidator(wxGenericValidator(&m_bOutFilter));
  bypass->SetValidator(wxGenericValidator(&m_bOutBigMailFilt));
}

bool CFilterPage::InitControls() {
  const t_MiscInfo misc = GetAppContext().GetTheRegistry()->GetCopy().m_Misc;
  m_bOutFilter = misc.usewhitelistonsend;
  m_bOutBigMailFilt = misc.allowplusbigmailonsend;
  // A value the page does not know shows as the first choice.
  int notify = misc.bigmailnotifyenum;
  // The bound comes from the button count: with three buttons, a stored -1 or 3 selects 0.
  m_pNotify->SetSelection(notify >= 0 && notify < (int)m_pNotify->GetCount() ? notify : 0);
  // Uses the member loaded above, so the list and buttons start enabled only when the restriction
  // is on.
  UpdateUI(m_bOutFilter);
  // Appends to whatever the list box already holds.
  for (const wxString& e : m_Expressions) m_pList->Append(e);
  TransferDataToWindow();
  return true;
}

// The list and its three buttons can only be used while outgoing mail is restricted.
void CFilterPage::UpdateUI(bool enable) {
  for (wxWindow* w : {(wxWindow*)m_pAdd, (wxWindow*)m_pDeleteAll, (wxWindow*)m_pDelete, (wxWindow*)m_pList})
    w->Enable(enable);
}

void CFilterPage::OnCheckboxRestrictoutmsgClick(wxCommandEvent&) {
  // Reads the check box into m_bOutFilter before using it.
  TransferDataFromWindow();
  UpdateUI(m_bOutFilter);
}

void CFilterPage::OnButtonFiltsetAddClick(wxCommandEvent&) {
  wxTextEntryDialog dialog(this, _("Expression:"), _("Enter E-Mail Address Expression to Match"), wxEmptyString,
                           wxOK | wxCANCEL | wxCENTRE);
  if (dialog.ShowModal() != wxID_OK) return;
  wxString expression = dialog.GetValue();
  // Addresses hold no blanks; a blank or empty expression would let every address through.
  if (expression.Strip(wxString::both).empty()) {
    ShowMessage("An empty expression would match every address. Please enter part of an address.");
    return;
  }
  m_pList->Append(expression);
}

void CFilterPage::OnButtonFiltsetDelClick(wxCommandEvent&) {
  int selected = m_pList->GetSelection();
  // With no selection GetSelection gives wxNOT_FOUND, which must not reach Delete.
  if (selected == wxNOT_FOUND) {
    ShowMessage("Click on an item in the list before deleting");
    return;
  }
  m_pList->Delete((unsigned)selected);
}

// Empties the working list without asking; nothing is stored until StoreInput.
void CFilterPage::OnButtonFiltsetdelallClick(wxCommandEvent&) { m_pList->Clear(); }

bool CFilterPage::CheckInput() {
  TransferDataFromWindow();
  // Cleared first, so a repeated CheckInput does not add the entries twice.
  m_CheckedList.Clear();
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) m_CheckedList.Add(m_pList->GetString(i));
  // Only the three fields that StoreInput passes to StoreSettingsKeys are set; the rest of
  // m_Checked is not read from the stored section.
  m_Checked.bigmailnotifyenum = m_pNotify->GetSelection();
  m_Checked.usewhitelistonsend = m_bOutFilter;
  m_Checked.allowplusbigmailonsend = m_bOutBigMailFilt;
  return true;
}

void CFilterPage::StoreInput() {
  // Write saves m_Expressions, so the accepted list must be moved there first.
  m_Expressions = m_CheckedList;
  if (!Write()) {
    ShowMessage(wxString::Format("The list of allowed addresses could not be written to %s. The mail filtering "
                                 "settings were not changed; the application log tells why.",
                                 GetFilePath().GetFullPath()));
    return;
  }
  // Only this page's keys: the section also holds the transfer engine's flags.
  using M = t_MiscInfo;
  // Writes just these three keys from m_Checked through CRegistry::WriteMISCInfo.
  StoreSettingsKeys(&t_Settings::m_Misc, m_Checked, &CRegistry::WriteMISCInfo, &M::bigmailnotifyenum,
                    &M::usewhitelistonsend, &M::allowplusbigmailonsend);
}
