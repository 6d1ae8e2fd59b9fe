/*
 * Two small modal forms feed the sub-account list: CSubUserInfo collects a name and password, and
 * CBroadcastDlg collects a subject and body. Each binds its controls to member strings through
 * validators, so values set before showing appear in the controls and OK copies them back.
 * CSubUserInfo checks the typed values in its own OK handler and lets the dialog close only when
 * they pass; CBroadcastDlg adds no checks.
 */
#include "dialogs/SubUserInfo.h"
#include "app/base/DialogParts.h"
#include "settings/AccountNames.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSubUserInfo, wxDialog);

wxBEGIN_EVENT_TABLE(CSubUserInfo, wxDialog)
  EVT_INIT_DIALOG(CSubUserInfo::OnInitDialog)
  EVT_BUTTON(wxID_OK, CSubUserInfo::OnOKClick)
wxEND_EVENT_TABLE()

CSubUserInfo::CSubUserInfo() { Init(); }

CSubUserInfo::CSubUserInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CSubUserInfo::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                          const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

// OnInitDialog builds the heading from m_Ident, so the ident should be set after Init and before
// the dialog is shown.
void CSubUserInfo::Init() {
  m_Ident.clear();
  m_Username.clear();
  m_Password.clear();
}

void CSubUserInfo::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxStaticText* ident = new wxStaticText(this, ID_STATIC_IDENT, _("Static"));
  top->Add(ident, 0, wxALIGN_LEFT | wxALL, 5);
  wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
  top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 0);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("User Name:")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL,
            5);
  wxTextCtrl* user = new wxTextCtrl(this, ID_TEXTCTRL_SUBUSER);
  grid->Add(user, 0, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Password:")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL,
            5);
  // Passwords are never shown, whoever stands at the screen.
  wxTextCtrl* password = new wxTextCtrl(this, ID_TEXTCTRL_SUBPASSWORD, wxEmptyString, wxDefaultPosition,
                                        wxDefaultSize, wxTE_PASSWORD);
  grid->Add(password, 0, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  AddOkCancelRow(this, top);

  // The heading is a static text, yet a generic validator carries m_Ident into it, so it shows
  // whatever OnInitDialog formatted.
  ident->SetValidator(wxGenericValidator(&m_Ident));
  user->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Username));
  password->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Password));
}

void CSubUserInfo::OnInitDialog(wxInitDialogEvent&) {
  // Replaces m_Ident with its heading form, e.g. "crew" becomes "Sub Account for crew", so
  // GetIdent afterwards returns the heading, not the name that was set.
  m_Ident = wxString::Format("Sub Account for %s", m_Ident);
  TransferDataToWindow();
}

void CSubUserInfo::OnOKClick(wxCommandEvent& event) {
  TransferDataFromWindow();
  // Returning without Skip keeps the dialog open with what was typed, so the user can correct it.
  if (!CheckNewAccountLengths(m_Username, m_Password)) return;
  m_Username.MakeLower();
  // The name becomes a spool folder inside the main user's and part of a key.
  if (!CheckLocalUserName(m_Username)) return;
  // Writes the lower-case name back to the control, because the default OK handling reached
  // through Skip reads the controls again; without this it would restore the typed case, e.g.
  // "Crew1" instead of "crew1".
  TransferDataToWindow();
  event.Skip();
}

// ---------------------------------------------------------------- CBroadcastDlg

wxIMPLEMENT_DYNAMIC_CLASS(CBroadcastDlg, wxDialog);

// No handlers of its own: subject and body reach m_Subject and m_Msg only through the validators
// set in CreateControls, whenever data is transferred from the window.
wxBEGIN_EVENT_TABLE(CBroadcastDlg, CPersistentDialog)
wxEND_EVENT_TABLE()

CBroadcastDlg::CBroadcastDlg() { Init(); }

CBroadcastDlg::CBroadcastDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CBroadcastDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CBroadcastDlg::Init() {
  m_Subject.clear();
  m_Msg.clear();
}

void CBroadcastDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxBoxSizer* subjectRow = new wxBoxSizer(wxHORIZONTAL);
  top->Add(subjectRow, 0, wxGROW | wxALL, 5);
  subjectRow->Add(new wxStaticText(this, wxID_STATIC, _("Subject:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxTextCtrl* subject = new wxTextCtrl(this, ID_TEXTCTRL_SUBJECT);
  subjectRow->Add(subject, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(new wxStaticText(this, wxID_STATIC, _("Message Body:")), 0, wxALIGN_LEFT | wxLEFT | wxRIGHT | wxTOP, 5);
  wxTextCtrl* body =
      new wxTextCtrl(this, ID_TEXTCTRL_MSG, wxEmptyString, wxDefaultPosition, wxSize(500, 300), wxTE_MULTILINE);
  // Proportion 1 with wxGROW gives the body the extra room when the dialog is resized or
  // maximized, while the subject row keeps its height.
  top->Add(body, 1, wxGROW | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  AddOkCancelRow(this, top);

  subject->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Subject));
  body->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Msg));
}
