/*
 * Runs a modal dialog that queues server-side mail filter commands for one account: size cut-offs,
 * SMS alerts, moving or purging mail and syncing the BigMail list. OnInitDialog loads the filter
 * settings and the main user under the registry lock. Editing a cut-off size ticks the matching
 * checkbox through TickFor. On OK the sizes and the SMS number are checked, and QueueActions then
 * stores the changed settings and hands each ticked action to m_Robot in a fixed order. Each tick
 * is cleared as its action succeeds, so after a failure only the unqueued actions stay ticked for
 * a retry.
 */
#include "settings/MailFilterDlg.h"
#include "app/base/DialogParts.h"
#include "settings/ServerSettingsSheet.h"
#include "app/base/SettingsPage.h"
#include "app/base/UserChoice.h"
#include "core/AppContext.h"
#include "core/Registry.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CMailFilterDlg, wxDialog);

// Both typing in a size combo box and picking from its list count as editing it.
wxBEGIN_EVENT_TABLE(CMailFilterDlg, wxDialog)
  EVT_INIT_DIALOG(CMailFilterDlg::OnInitDialog)
  EVT_TEXT(ID_COMBOBOX_CUTOFFSIZE, CMailFilterDlg::OnSetfocusCutoffsize)
  EVT_COMBOBOX(ID_COMBOBOX_CUTOFFSIZE, CMailFilterDlg::OnSetfocusCutoffsize)
  EVT_TEXT(ID_COMBOBOX_OUTCUTOFFSIZE, CMailFilterDlg::OnSetfocusOutCutoffsize)
  EVT_COMBOBOX(ID_COMBOBOX_OUTCUTOFFSIZE, CMailFilterDlg::OnSetfocusOutCutoffsize)
  EVT_RADIOBOX(ID_RADIOBOX_SMS, CMailFilterDlg::OnSms)
  EVT_TEXT(ID_COMBOBOX_PURGECUTOFF, CMailFilterDlg::OnCPurgecutoffUpdated)
  EVT_COMBOBOX(ID_COMBOBOX_PURGECUTOFF, CMailFilterDlg::OnCPurgecutoffUpdated)
  EVT_BUTTON(wxID_OK, CMailFilterDlg::OnOKClick)
wxEND_EVENT_TABLE()

const char CMailFilterDlg::kZentharPrefix[] = "8816";

namespace {
// Type code sent with SMS commands when the first network is selected; isValidSMS applies its
// extra number rule only for this code.
const char kZentharCode[] = "ZH";

// Size options in Kb, each passed through translation; one list feeds all three size combo boxes.
wxArrayString SizeChoices() {
  wxArrayString sizes;
  for (const char* s : {"10", "25", "35", "50", "75", "100", "150", "200", "300", "500", "1000", "2000", "4000"})
    sizes.Add(wxGetTranslation(s));
  return sizes;
}
}  // namespace

CMailFilterDlg::CMailFilterDlg() { Init(); }

CMailFilterDlg::CMailFilterDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CMailFilterDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                            const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

// m_bSMS 2 selects the third radio button, "Unselected", so no SMS command goes out unless the
// user picks one; m_Sattype -1 selects no type.
void CMailFilterDlg::Init() {
  m_pUsers = nullptr;
  m_pSMS = nullptr;
  m_pSatnum = nullptr;
  m_pSattype = nullptr;
  m_bSizeFilter = false;
  m_sCutoffSize.clear();
  m_sPurgeCutoffSize.clear();
  m_bPurgeBigMail = false;
  m_bPurgeBySize = false;
  m_bPurgeInBox = false;
  m_bSMS = 2;
  m_Satnum.clear();
  m_Sattype = -1;
  m_bMoveToInbox = false;
  m_bSyncBigMail = false;
  m_bOutSizeFilter = false;
  m_sOutCutoffSize.clear();
  m_Users.clear();
}

void CMailFilterDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  const wxArrayString sizes = SizeChoices();
  const int centred = wxALIGN_CENTER_VERTICAL | wxALL;

  wxBoxSizer* forRow = new wxBoxSizer(wxHORIZONTAL);
  top->Add(forRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  forRow->Add(new wxStaticText(this, wxID_STATIC, _("Filter actions for")), 0, centred, 5);
  m_pUsers = new wxChoice(this, ID_CHOICE_USERS);
  forRow->Add(m_pUsers, 0, centred, 5);
  forRow->Add(new wxStaticText(this, wxID_STATIC, _("on next connection")), 0, centred, 5);

  wxStaticBoxSizer* recurring = new wxStaticBoxSizer(
      new wxStaticBox(this, wxID_ANY, _("Recurring Filters - Action Takes Place After \"Start\"")), wxVERTICAL);
  top->Add(recurring, 0, wxGROW | wxALL, 5);
  wxStaticBoxSizer* sizeBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("BigMail Size Filter")), wxVERTICAL);
  recurring->Add(sizeBox, 0, wxGROW | wxALL, 5);
  wxFlexGridSizer* sizeGrid = new wxFlexGridSizer(2, 3, 0, 0);
  sizeBox->Add(sizeGrid, 0, wxGROW | wxALL, 5);
  wxCheckBox* inSize = new wxCheckBox(this, ID_CHECKBOX_SIZEFILTER, _("Set In Bound E-Mail Cutoff Size To:"));
  sizeGrid->Add(inSize, 0, centred, 5);
  wxComboBox* inCutoff = new wxComboBox(this, ID_COMBOBOX_CUTOFFSIZE, wxEmptyString, wxDefaultPosition,
                                        wxSize(100, -1), sizes, wxCB_DROPDOWN);
  sizeGrid->Add(inCutoff, 0, centred, 5);
  sizeGrid->Add(new wxStaticText(this, wxID_STATIC, _("Kb")), 0, centred, 5);
  wxCheckBox* outSize = new wxCheckBox(this, ID_CHECKBOX_OUTSIZEFILTER, _("Set Out Bound E-Mail Cutoff Size To:"));
  sizeGrid->Add(outSize, 0, centred, 5);
  wxComboBox* outCutoff = new wxComboBox(this, ID_COMBOBOX_OUTCUTOFFSIZE, wxEmptyString, wxDefaultPosition,
                                         wxSize(100, -1), sizes, wxCB_DROPDOWN);
  sizeGrid->Add(outCutoff, 0, centred, 5);
  sizeGrid->Add(new wxStaticText(this, wxID_STATIC, _("Kb")), 0, centred, 5);

  wxStaticBoxSizer* smsBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("SMS Alerts")), wxHORIZONTAL);
  recurring->Add(smsBox, 0, wxGROW | wxALL, 5);
  const wxString smsChoices[] = {_("&Disable"), _("&Enable"), _("Unselected")};
  // The radio index is m_bSMS: 0 Disable, 1 Enable, 2 Unselected.
  m_pSMS = new wxRadioBox(this, ID_RADIOBOX_SMS, wxEmptyString, wxDefaultPosition, wxDefaultSize, 3, smsChoices, 1,
                          wxRA_SPECIFY_COLS);
  smsBox->Add(m_pSMS, 0, centred, 5);
  wxFlexGridSizer* smsGrid = new wxFlexGridSizer(2, 2, 0, 0);
  smsBox->Add(smsGrid, 0, centred, 5);
  smsGrid->Add(new wxStaticText(this, wxID_STATIC, _("Phone #:")), 0, wxALIGN_RIGHT | centred, 5);
  m_pSatnum = new wxTextCtrl(this, ID_TEXTCTRL_SATNUM);
  smsGrid->Add(m_pSatnum, 0, wxGROW | centred, 5);
  smsGrid->Add(new wxStaticText(this, wxID_STATIC, _("Type:")), 0, wxALIGN_RIGHT | centred, 5);
  m_pSattype = new wxChoice(this, ID_CHOICE_SATTYPE);
  smsGrid->Add(m_pSattype, 0, wxGROW | centred, 5);

  wxStaticBoxSizer* oneTime = new wxStaticBoxSizer(
      new wxStaticBox(this, wxID_ANY, _("One Time Server Filters  - Action Takes Place After \"Start\"")), wxVERTICAL);
  top->Add(oneTime, 0, wxGROW | wxALL, 5);
  wxCheckBox* move =
      new wxCheckBox(this, ID_CHECKBOX_MOVETOINBOX, _("Move e-mails larger than Cutoff Size out of the InBox"));
  oneTime->Add(move, 0, wxALIGN_LEFT | wxALL, 5);
  wxCheckBox* sync = new wxCheckBox(this, ID_CHECKBOX_SYNCBIGMAIL, _("Synchronize BigMail list on server with local list"));
  oneTime->Add(sync, 0, wxALIGN_LEFT | wxALL, 5);
  wxStaticBoxSizer* mass = new wxStaticBoxSizer(
      new wxStaticBox(this, wxID_ANY, _("Mass Deletions - Permanently Delete Mail on Server")), wxVERTICAL);
  oneTime->Add(mass, 0, wxGROW | wxALL, 5);
  wxBoxSizer* purgeRow = new wxBoxSizer(wxHORIZONTAL);
  mass->Add(purgeRow, 0, wxALIGN_LEFT | wxALL, 0);
  wxCheckBox* purgeInbox = new wxCheckBox(this, ID_CHECKBOX_PURGEINBOX, _("Purge InBox"));
  purgeRow->Add(purgeInbox, 0, centred, 5);
  wxCheckBox* purgeBig = new wxCheckBox(this, ID_CHECKBOX_PURGEBIGMAIL, _("Purge BigMail"));
  purgeRow->Add(purgeBig, 0, centred, 5);
  wxBoxSizer* purgeSizeRow = new wxBoxSizer(wxHORIZONTAL);
  mass->Add(purgeSizeRow, 0, wxALIGN_LEFT | wxALL, 0);
  wxCheckBox* purgeSize = new wxCheckBox(this, ID_CHECKBOX_PURGEBYSIZE, _("Purge E-Mails Larger Than:"));
  purgeSizeRow->Add(purgeSize, 0, centred, 5);
  wxComboBox* purgeCutoff = new wxComboBox(this, ID_COMBOBOX_PURGECUTOFF, wxEmptyString, wxDefaultPosition,
                                           wxSize(100, -1), sizes, wxCB_DROPDOWN);
  purgeSizeRow->Add(purgeCutoff, 0, centred, 5);
  purgeSizeRow->Add(new wxStaticText(this, wxID_STATIC, _("Kb")), 0, centred, 5);

  // OK is handled by OnOKClick, which closes the dialog only after the actions are queued.
  AddOkCancelRow(this, top);

  // m_Users binds to the user choice by its string, while m_Sattype binds by index.
  m_pUsers->SetValidator(wxGenericValidator(&m_Users));
  inSize->SetValidator(wxGenericValidator(&m_bSizeFilter));
  inCutoff->SetValidator(wxGenericValidator(&m_sCutoffSize));
  outSize->SetValidator(wxGenericValidator(&m_bOutSizeFilter));
  outCutoff->SetValidator(wxGenericValidator(&m_sOutCutoffSize));
  m_pSMS->SetValidator(wxGenericValidator(&m_bSMS));
  m_pSatnum->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Satnum));
  m_pSattype->SetValidator(wxGenericValidator(&m_Sattype));
  move->SetValidator(wxGenericValidator(&m_bMoveToInbox));
  sync->SetValidator(wxGenericValidator(&m_bSyncBigMail));
  purgeInbox->SetValidator(wxGenericValidator(&m_bPurgeInBox));
  purgeBig->SetValidator(wxGenericValidator(&m_bPurgeBigMail));
  purgeSize->SetValidator(wxGenericValidator(&m_bPurgeBySize));
  purgeCutoff->SetValidator(wxGenericValidator(&m_sPurgeCutoffSize));
}

// The sheet is created only to run its settings-lock prompt. A wrong or cancelled password returns
// wxID_CANCEL without showing the filter dialog.
int CMailFilterDlg::ShowBehindSettingsLock(wxWindow* parent) {
  CMailFilterDlg dialog(parent, ID_CMAILFILTERDLG, _("Server Side Mail Filtering"), wxDefaultPosition,
                        wxSize(400, 300), kStyle);
  CServerSettingsSheet sheet(parent, CServerSettingsSheet::ID_SETTINGS_SHEET, _("Settings"), wxDefaultPosition,
                             wxDefaultSize, kStyle);
  if (!sheet.DoPassword()) return wxID_CANCEL;
  return dialog.ShowModal();
}

void CMailFilterDlg::OnInitDialog(wxInitDialogEvent&) {
  t_FiltInfo filt;
  wxString mainUser;
  {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    // The registry fields are read directly, so the critical section is held while they are
    // copied; the block scope releases it straight after.
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    filt = reg->m_Filt;
    mainUser = reg->m_Gateway.username;
  }
  m_sOutCutoffSize = filt.outcutoffsize;
  m_sCutoffSize = filt.cutoffsize;
  // The purge size starts from the stored inbound cut-off.
  m_sPurgeCutoffSize = m_sCutoffSize;
  m_Satnum = filt.smssatnum;
  m_bOutSizeFilter = false;
  m_bSizeFilter = false;
  // Each time the dialog opens, the size flags start off and SMS starts unselected, whatever was
  // chosen the last time.
  m_bSMS = 2;
  m_pSattype->Clear();
  m_pSattype->Append(_("ZENTHAR"));
  // One network is offered: a stored type beyond it shows that one.
  m_Sattype = filt.smssattype < m_pSattype->GetCount() ? (int)filt.smssattype : 0;
  // The phone fields stay disabled until Enable is picked in OnSms.
  m_pSatnum->Enable(false);
  m_pSattype->Enable(false);
  FillUserChoice(m_pUsers, mainUser);
  m_Users = mainUser;
  // Filling the cut-off fields is not the user typing: no flag gets ticked.
  m_bLoading = true;
  TransferDataToWindow();
  m_bLoading = false;
}

// Ticks the flag for the size field that changed: it reads the window, sets the flag, then writes
// back so the checkbox shows the tick. m_bLoading stops re-entry, because writing the combo text
// back can fire the same text event again.
void CMailFilterDlg::TickFor(bool& flag) {
  if (m_bLoading) return;
  m_bLoading = true;
  TransferDataFromWindow();
  flag = true;
  TransferDataToWindow();
  m_bLoading = false;
}

void CMailFilterDlg::OnSetfocusCutoffsize(wxCommandEvent&) { TickFor(m_bSizeFilter); }
void CMailFilterDlg::OnSetfocusOutCutoffsize(wxCommandEvent&) { TickFor(m_bOutSizeFilter); }
void CMailFilterDlg::OnCPurgecutoffUpdated(wxCommandEvent&) { TickFor(m_bPurgeBySize); }

// Reads the radio choice back; only Enable (1) unlocks the phone number and the type.
void CMailFilterDlg::OnSms(wxCommandEvent&) {
  TransferDataFromWindow();
  m_pSatnum->Enable(m_bSMS == 1);
  m_pSattype->Enable(m_bSMS == 1);
}

// Strips dashes, dots and spaces in place, so the caller's m_Satnum keeps the cleaned number; e.g.
// "12-34 56" becomes "123456". Any other non-digit fails.
bool CMailFilterDlg::isValidSMS(wxString& number, const wxString& type) {
  number.Replace("-", "");
  number.Replace(".", "");
  number.Replace(" ", "");
  for (wxUniChar c : number)
    if (c < '0' || c > '9') {
      CSettingsPage::ShowMessage(wxString::Format("%s is not a valid phone number", number));
      return false;
    }
  // For the Zenthar code the cleaned number must have 12 digits and start with kZentharPrefix;
  // other codes only need digits.
  if (type == kZentharCode && (number.length() != 12 || !number.StartsWith(kZentharPrefix))) {
    CSettingsPage::ShowMessage(wxString::Format("%s is not a valid Zenthar phone number", number));
    return false;
  }
  return true;
}

bool CMailFilterDlg::CheckSize(wxString& size, const wxString& label) {
  // An empty or non-numeric size would reach the server as 0: "purge" would
  // delete every mail, and the outgoing filter would hold back every message.
  // The rule a mailed snapshot's sizes pass too.
  const CValueRule& rule = value_rules::FilterSizeKb();
  long kb;
  if (!rule.Parse(size, kb)) {
    CSettingsPage::ShowMessage(wxString::Format("Please enter the size for \"%s\" as a whole number of Kb from %ld to %ld.",
                                                label, rule.Min(), rule.Max()));
    return false;
  }
  // The text is rewritten from the parsed number, so what gets sent is the digits of kb.
  size = wxString::Format("%ld", kb);
  return true;
}

// Sends the ticked actions in a fixed order and stops at the first failure. Each success clears
// its tick, and SMS goes back to 2, so a retry sends only what is left. Each setting is written
// before the command that uses it.
bool CMailFilterDlg::QueueActions(const wxString& typeCode) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  t_FiltInfo filt;
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    // Works on a copy, which is written back with StoreSettingsSection at each step that changes
    // it.
    filt = reg->m_Filt;
  }
  if (m_bSMS == 0 || m_bSMS == 1) {
    // A negative selection is stored as type 0.
    filt.smssattype = m_Sattype < 0 ? 0u : (unsigned)m_Sattype;
    filt.smssatnum = m_Satnum;
    StoreSettingsSection(&t_Settings::m_Filt, filt, &CRegistry::WriteFiltInfo);
    if (!m_Robot.SMS(m_Users, m_bSMS == 1, m_Satnum, typeCode)) return false;
    m_bSMS = 2;
  }
  if (m_bMoveToInbox) {
    // Moving mail by size also ticks the inbound size filter, so the same cut-off is stored and
    // sent in the next step.
    m_bSizeFilter = true;
    if (!m_Robot.MoveToInbox(m_Users, m_sCutoffSize)) return false;
    m_bMoveToInbox = false;
  }
  if (m_bSizeFilter) {
    filt.cutoffsize = m_sCutoffSize;
    StoreSettingsSection(&t_Settings::m_Filt, filt, &CRegistry::WriteFiltInfo);
    if (!m_Robot.Size(m_Users, m_sCutoffSize)) return false;
    m_bSizeFilter = false;
  }
  // The outbound size is only stored in the settings; no robot command is queued for it.
  if (m_bOutSizeFilter) {
    filt.outcutoffsize = m_sOutCutoffSize;
    StoreSettingsSection(&t_Settings::m_Filt, filt, &CRegistry::WriteFiltInfo);
    m_bOutSizeFilter = false;
  }
  if (m_bPurgeInBox) {
    if (!m_Robot.PurgeInBox(m_Users)) return false;
    m_bPurgeInBox = false;
  }
  if (m_bPurgeBigMail) {
    if (!m_Robot.PurgeBigMail(m_Users)) return false;
    m_bPurgeBigMail = false;
  }
  if (m_bPurgeBySize) {
    if (!m_Robot.PurgeBySize(m_Users, m_sPurgeCutoffSize)) return false;
    m_bPurgeBySize = false;
  }
  if (m_bSyncBigMail) {
    if (!m_Robot.SyncBigMail(m_Users)) return false;
    m_bSyncBigMail = false;
  }
  return true;
}

// Reads the window, checks only the sizes whose actions are ticked, requires an account and a
// valid number, then queues everything; the dialog stays open on any failure.
void CMailFilterDlg::OnOKClick(wxCommandEvent&) {
  TransferDataFromWindow();
  // The move action uses the inbound cut-off, so that size has to be valid for it as well.
  const bool inBound = m_bSizeFilter || m_bMoveToInbox;
  if (inBound && !CheckSize(m_sCutoffSize, _("Set In Bound E-Mail Cutoff Size To:"))) return;
  if (m_bOutSizeFilter && !CheckSize(m_sOutCutoffSize, _("Set Out Bound E-Mail Cutoff Size To:"))) return;
  if (m_bPurgeBySize && !CheckSize(m_sPurgeCutoffSize, _("Purge E-Mails Larger Than:"))) return;
  const bool sms = m_bSMS == 0 || m_bSMS == 1;
  // The outbound size on its own sends no command, so it is left out and needs no account.
  const bool commands = sms || inBound || m_bPurgeInBox || m_bPurgeBigMail || m_bPurgeBySize || m_bSyncBigMail;
  if (commands && m_Users.empty()) {
    // A command without an account would go out from nobody.
    CSettingsPage::ShowMessage("Please choose the account that the filter actions are for.");
    return;
  }
  // Index 0 is the only network offered; no selection gives an empty code, which skips the Zenthar
  // number rule.
  const wxString typeCode = m_Sattype == 0 ? kZentharCode : "";
  // Only enabling SMS needs a number; disabling is sent without the number being checked.
  if (m_bSMS == 1 && !isValidSMS(m_Satnum, typeCode)) return;
  if (!QueueActions(typeCode)) {
    // The outbox writer said why; what was queued is unticked, the rest stays.
    m_bLoading = true;
    // Shows the flags QueueActions cleared, under m_bLoading so that combo events do not tick
    // anything again.
    TransferDataToWindow();
    m_bLoading = false;
    // m_bSMS may have been reset to 2 by now, so the phone fields are set to follow it.
    m_pSatnum->Enable(m_bSMS == 1);
    m_pSattype->Enable(m_bSMS == 1);
    return;
  }
  // Reached only when every ticked action was queued.
  EndModal(wxID_OK);
}
