/*
 * Edits one file-transfer definition in a modal dialog whose controls are bound to member fields
 * by validators, so values move between fields and controls only through TransferDataToWindow and
 * TransferDataFromWindow. OnInitDialog fills the address labels from a copy of the settings,
 * pushes the fields into the controls, then lets UpdateUI decide which controls can be edited. The
 * two folder buttons read the controls before browsing so a pick does not discard other edits. OK
 * accepts the entry only when the fields its direction needs are filled, and leaves storing it to
 * the caller.
 */
#include "dialogs/FileTransferEditDlg.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"

#include <wx/dirdlg.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferEditDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CFileTransferEditDlg, wxDialog)
  EVT_INIT_DIALOG(CFileTransferEditDlg::OnInitDialog)
  EVT_CHOICE(ID_CHOICE_XFER_DIRECTION, CFileTransferEditDlg::OnChoiceXferDirectionSelected)
  EVT_BUTTON(ID_BUTTON_XFER_BROWSE, CFileTransferEditDlg::OnButtonXferBrowseClick)
  EVT_BUTTON(wxID_OK, CFileTransferEditDlg::OnOkClick)
  EVT_CHECKBOX(ID_CHECKBOX_ARCHIVE, CFileTransferEditDlg::OnCheckboxArchiveClick)
  EVT_BUTTON(ID_BUTTON_ARCHIVE, CFileTransferEditDlg::OnButtonArchiveClick)
wxEND_EVENT_TABLE()

CFileTransferEditDlg::CFileTransferEditDlg() { Init(); }

// Init runs before Create so the fields are reset before any window exists.
CFileTransferEditDlg::CFileTransferEditDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                           const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CFileTransferEditDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                  const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CFileTransferEditDlg::Init() {
  m_Path.clear();
  m_Subaccount.clear();
  m_Email.clear();
  m_Subject.clear();
  m_StartImmediately = false;
  m_Direction = 0;
  m_Filemask = "*.*";
  m_bArchive = false;
  m_ArchivePath.clear();
  // A new definition takes part in transfers until the user says otherwise.
  m_bEnable = true;
}

void CFileTransferEditDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxGridBagSizer* grid = new wxGridBagSizer(0, 0);
  // Empty grid cells still take 10x20 pixels, which keeps column 3, used only by the two browse
  // buttons, apart from the fields in rows that have no button.
  grid->SetEmptyCellSize(wxSize(10, 20));
  top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  const int label = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  const int field = wxGROW | wxALIGN_CENTER_VERTICAL | wxALL;

  wxCheckBox* enable = new wxCheckBox(this, ID_CHECKBOX_XFER_ENABLE, _("Enable"));
  grid->Add(enable, wxGBPosition(0, 1), wxDefaultSpan, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  grid->Add(new wxStaticText(this, wxID_STATIC, _("Local EMail Address:")), wxGBPosition(1, 0), wxDefaultSpan, label,
            5);
  wxBoxSizer* address = new wxBoxSizer(wxHORIZONTAL);
  grid->Add(address, wxGBPosition(1, 1), wxDefaultSpan, field, 0);
  // OnInitDialog replaces this label's text with the gateway user name from the settings, and the
  // domain label's text with "@" plus the domain.
  m_pUser = new wxStaticText(this, ID_STATIC_XFER_USER, _("main_identity"));
  m_pUser->SetHelpText(_("Primary email account bound to transfer"));
  m_pUser->SetToolTip(_("Primary email account bound to transfer"));
  address->Add(m_pUser, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  address->Add(new wxStaticText(this, wxID_STATIC, _("+")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxTextCtrl* sub = new wxTextCtrl(this, ID_TEXTCTRL_XFER_SUBACCOUNT);
  sub->SetHelpText(_("unit subaccount name which identifies transfer"));
  sub->SetToolTip(_("unit subaccount name which identifies transfer"));
  address->Add(sub, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pDomain = new wxStaticText(this, ID_STATIC_XFER_DOMAIN, _("@sat.example"));
  grid->Add(m_pDomain, wxGBPosition(1, 2), wxDefaultSpan, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  grid->Add(new wxStaticText(this, wxID_STATIC, _("Direction:")), wxGBPosition(2, 0), wxDefaultSpan, label, 5);
  wxBoxSizer* directionRow = new wxBoxSizer(wxHORIZONTAL);
  grid->Add(directionRow, wxGBPosition(2, 1), wxGBSpan(1, 2), field, 0);
  // Index 0 of this choice is incoming and 1 is outgoing; UpdateUI and OnOkClick both test the
  // selection against 1.
  const wxString directions[] = {_("Mail Server to PC Client"), _("PC Client to Mail Server")};
  m_pDirection = new wxChoice(this, ID_CHOICE_XFER_DIRECTION, wxDefaultPosition, wxDefaultSize, 2, directions);
  directionRow->Add(m_pDirection, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pImmediately = new wxCheckBox(this, ID_CHECKBOX_XFER_IMMEDIATELY, _("Start transfer when files appear in folder"));
  directionRow->Add(m_pImmediately, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  grid->Add(new wxStaticText(this, wxID_STATIC, _("Folder:")), wxGBPosition(3, 0), wxDefaultSpan, label, 5);
  wxTextCtrl* folder = new wxTextCtrl(this, ID_TEXTCTRL_XFER_FOLDER);
  folder->SetHelpText(_("Folder to monitor for files to transfer"));
  folder->SetToolTip(_("Folder to monitor for files to transfer"));
  grid->Add(folder, wxGBPosition(3, 1), wxGBSpan(1, 2), field, 5);
  grid->Add(new wxButton(this, ID_BUTTON_XFER_BROWSE, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
            wxGBPosition(3, 3), wxDefaultSpan, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  grid->Add(new wxStaticText(this, wxID_STATIC, _("File Mask:")), wxGBPosition(4, 0), wxDefaultSpan, label, 5);
  m_pMask = new wxTextCtrl(this, ID_TEXTCTRL_XFER_MASK);
  grid->Add(m_pMask, wxGBPosition(4, 1), wxGBSpan(1, 2), field, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Remote EMail Address:")), wxGBPosition(5, 0), wxDefaultSpan, label,
            5);
  m_pEmail = new wxTextCtrl(this, ID_TEXTCTRL_XFER_EMAIL);
  grid->Add(m_pEmail, wxGBPosition(5, 1), wxGBSpan(1, 2), field, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Subject:")), wxGBPosition(6, 0), wxDefaultSpan, label, 5);
  m_pSubject = new wxTextCtrl(this, ID_TEXTCTRL_XFER_SUBJECT);
  grid->Add(m_pSubject, wxGBPosition(6, 1), wxGBSpan(1, 2), field, 5);
  m_pArchive = new wxCheckBox(this, ID_CHECKBOX_ARCHIVE, _("Archive to Folder:"));
  grid->Add(m_pArchive, wxGBPosition(7, 0), wxDefaultSpan, label, 5);
  m_pArchivePath = new wxTextCtrl(this, ID_TEXTCTRL_ARCHIVE);
  grid->Add(m_pArchivePath, wxGBPosition(7, 1), wxGBSpan(1, 2), field, 5);
  m_pArchiveBrowse = new wxButton(this, ID_BUTTON_ARCHIVE, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  grid->Add(m_pArchiveBrowse, wxGBPosition(7, 3), wxDefaultSpan, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  grid->Add(OkCancelButtons(this), wxGBPosition(8, 1), wxGBSpan(1, 2), wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  // Each validator ties a control to a field: TransferDataToWindow copies fields into controls,
  // TransferDataFromWindow copies them back, and Validate applies the text filters (letters and
  // digits only for the sub-account, ASCII only for the folder). The enable, sub-account and
  // folder boxes have no member pointer and are reached only through these validators.
  enable->SetValidator(wxGenericValidator(&m_bEnable));
  sub->SetValidator(wxTextValidator(wxFILTER_ALPHANUMERIC, &m_Subaccount));
  m_pDirection->SetValidator(wxGenericValidator(&m_Direction));
  m_pImmediately->SetValidator(wxGenericValidator(&m_StartImmediately));
  folder->SetValidator(wxTextValidator(wxFILTER_ASCII, &m_Path));
  m_pMask->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Filemask));
  m_pEmail->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Email));
  m_pSubject->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Subject));
  m_pArchive->SetValidator(wxGenericValidator(&m_bArchive));
  m_pArchivePath->SetValidator(wxTextValidator(wxFILTER_NONE, &m_ArchivePath));
}

void CFileTransferEditDlg::OnInitDialog(wxInitDialogEvent&) {
  // A copy of the settings is read, so the labels show the values as they were when the dialog
  // opened.
  const t_Settings settings = GetAppContext().GetTheRegistry()->GetCopy();
  m_pUser->SetLabel(settings.m_Gateway.username);
  m_pDomain->SetLabel(wxString::Format("@%s", settings.m_Sat.domain));
  m_pDirection->SetSelection(0);
  // Values the caller set through the setters before ShowModal appear in the controls here;
  // UpdateUI must come after, since it reads the direction choice this transfer has just set.
  TransferDataToWindow();
  UpdateUI();
  Layout();
}

void CFileTransferEditDlg::UpdateUI() {
  // Outgoing (selection 1) unlocks mask, remote address, subject, immediate start and the archive
  // tick; incoming greys them out. The archive folder and its button also need m_bArchive set, so
  // that field must be current before this runs.
  const bool out = m_pDirection->GetSelection() == 1;
  for (wxWindow* w : {(wxWindow*)m_pEmail, (wxWindow*)m_pSubject, (wxWindow*)m_pImmediately, (wxWindow*)m_pMask,
                      (wxWindow*)m_pArchive})
    w->Enable(out);
  m_pArchivePath->Enable(out && m_bArchive);
  m_pArchiveBrowse->Enable(out && m_bArchive);
}

void CFileTransferEditDlg::OnChoiceXferDirectionSelected(wxCommandEvent&) { UpdateUI(); }

void CFileTransferEditDlg::OnCheckboxArchiveClick(wxCommandEvent&) {
  // The tick reaches m_bArchive only through its validator, so the transfer must come before
  // UpdateUI or the archive folder controls would follow the previous state.
  TransferDataFromWindow();
  UpdateUI();
}

void CFileTransferEditDlg::ChooseFolder(wxString& folder) {
  // Every control is read first because TransferDataToWindow below rewrites all of them from the
  // fields; without it, unsaved typing in other boxes would be lost. The browser opens at the
  // current folder, and Cancel leaves the field unchanged.
  TransferDataFromWindow();
  wxDirDialog dialog(this, _("Choose a directory"), folder, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER,
                     wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
  if (dialog.ShowModal() != wxID_OK) return;
  folder = dialog.GetPath();
  TransferDataToWindow();
}

void CFileTransferEditDlg::OnButtonXferBrowseClick(wxCommandEvent&) { ChooseFolder(m_Path); }
void CFileTransferEditDlg::OnButtonArchiveClick(wxCommandEvent&) { ChooseFolder(m_ArchivePath); }

void CFileTransferEditDlg::OnOkClick(wxCommandEvent&) {
  // Validate applies the character filters; if it or the transfer fails, the dialog stays open.
  if (!Validate() || !TransferDataFromWindow()) return;
  const bool out = m_pDirection->GetSelection() == 1;
  // Sub-account and folder are always required, remote address and subject only when outgoing. For
  // example, incoming with an empty address and subject passes, while outgoing with an empty
  // subject is refused.
  bool complete = !m_Subaccount.empty() && !m_Path.empty() && (!out || (!m_Email.empty() && !m_Subject.empty()));
  if (!complete) {
    CSettingsPage::ShowMessage("All fields must have values");
    return;
  }
  // Sent files are deleted once they are out: without its folder the archive
  // copy that the tick promises would never be made.
  if (out && m_bArchive && m_ArchivePath.empty()) {
    CSettingsPage::ShowMessage("Please choose the folder that keeps the archive copies, or untick \"Archive to Folder:\".");
    return;
  }
  // Reached only after every check passes; the caller then reads the entry through the getters.
  EndModal(wxID_OK);
}
