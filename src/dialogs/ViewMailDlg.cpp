/*
 * Shows the mails of one folder picked from a choice of local users plus a final "OutBox" entry,
 * and lets the user delete, view and compose mails or open the spool manager. GetMailDir turns the
 * current choice into a folder, and each action hands that folder to the CMailListBase methods.
 * The list's column layout is saved once, when either the list or the dialog is destroyed,
 * whichever comes first.
 */
#include "dialogs/ViewMailDlg.h"
#include "app/base/DialogParts.h"
#include "app/base/UserChoice.h"
#include "core/Init.h"
#include "dialogs/ManageEmailSpoolDlg.h"
#include "dialogs/SimpleMailerDlg.h"
#include "localmail/SpoolDir.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CViewMailDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CViewMailDlg, CPersistentDialog)
  EVT_INIT_DIALOG(CViewMailDlg::OnInitDialog)
  EVT_CHOICE(ID_CHOICE_USER, CViewMailDlg::OnSelchangeUserList)
  EVT_BUTTON(ID_BUTTON_DELETE, CViewMailDlg::OnDelete)
  EVT_BUTTON(ID_BUTTON_NEW, CViewMailDlg::OnNewMail)
  EVT_BUTTON(ID_BUTTON_VIEW, CViewMailDlg::OnView)
  EVT_BUTTON(ID_BUTTON_MANAGE, CViewMailDlg::OnManage)
  EVT_LIST_KEY_DOWN(ID_LISTCTRL_MAIL, CViewMailDlg::OnKeydownMailList)
  EVT_LIST_COL_CLICK(ID_LISTCTRL_MAIL, CViewMailDlg::OnMailListColClick)
wxEND_EVENT_TABLE()

CViewMailDlg::CViewMailDlg() { Init(); }

CViewMailDlg::CViewMailDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
  // Runs after Create so the pointer handed to CMailListBase is the list built for this dialog,
  // not the null from Init; the default constructor leaves it unset.
  m_pListCtrl = m_pMailList;
}

// Saves columns only if the list's destroy handler has not already done so; the flag in
// SaveColumns keeps the two paths from saving twice.
CViewMailDlg::~CViewMailDlg() { SaveColumns(); }

void CViewMailDlg::Init() {
  m_pUserChoice = nullptr;
  m_pMailList = nullptr;
}

bool CViewMailDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                          const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CViewMailDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  row->Add(new wxStaticText(this, wxID_STATIC, _("User:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pUserChoice = new wxChoice(this, ID_CHOICE_USER);
  row->Add(m_pUserChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  const struct {
    int id;
    const char* label;
  } buttons[] = {{ID_BUTTON_DELETE, "Delete"}, {ID_BUTTON_NEW, "New"}, {ID_BUTTON_VIEW, "View"},
                 {ID_BUTTON_MANAGE, "Manage"}, {wxID_OK, "Done"}};
  for (const auto& b : buttons) {
    wxButton* button = new wxButton(this, b.id, wxGetTranslation(b.label));
    if (b.id == wxID_OK) button->SetDefault();
    row->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  }
  m_pMailList = new wxListCtrl(this, ID_LISTCTRL_MAIL, wxDefaultPosition, wxSize(100, 300), wxLC_REPORT);
  top->Add(m_pMailList, 1, wxGROW | wxALL, 5);

  m_pMailList->Bind(wxEVT_DESTROY, &CViewMailDlg::OnDestroyMailList, this);
  m_pMailList->Bind(wxEVT_LEFT_DCLICK, &CViewMailDlg::OnDblclkMailList, this);
}

wxFileName CViewMailDlg::GetMailDir() {
  CInit init;
  // No choice control or no selection gives an empty wxFileName. With two users plus "OutBox",
  // GetCount() is 3, so pick 2 takes the inbox path from the settings and pick 1 the second user's
  // spool folder.
  int pick = m_pUserChoice ? m_pUserChoice->GetSelection() : wxNOT_FOUND;
  if (pick == wxNOT_FOUND) return wxFileName();
  if (pick == (int)m_pUserChoice->GetCount() - 1) return init.GetInBoxPath();
  wxString user = m_pUserChoice->GetString(pick);
  // A name from the password file that cannot be a folder lists nothing.
  if (!IsSafeSpoolName(user)) return wxFileName();
  wxFileName dir = init.GetSpoolPath();
  dir.AppendDir(user);
  return dir;
}

void CViewMailDlg::OnInitDialog(wxInitDialogEvent&) {
  // Order matters: users first and "OutBox" last, since GetMailDir treats the last entry as that
  // folder; selection 0 is the first user, or OutBox when there are none.
  FillUserChoice(m_pUserChoice);
  m_pUserChoice->Append("OutBox");
  m_pUserChoice->SetSelection(0);
  CMailListBase::OnInitDialog(GetMailDir());
}

void CViewMailDlg::OnMailListColClick(wxListEvent& event) { OnCMailListColLeftClick(event); }

void CViewMailDlg::OnSelchangeUserList(wxCommandEvent&) { UpdateListView(GetMailDir()); }

void CViewMailDlg::OnDelete(wxCommandEvent&) { DeleteSelected(GetMailDir()); }

void CViewMailDlg::OnView(wxCommandEvent&) { ViewSelected(); }

void CViewMailDlg::OnDblclkMailList(wxMouseEvent& event) {
  // Skipping first lets the list still handle the click itself before the selected mail opens.
  event.Skip();
  ViewSelected();
}

void CViewMailDlg::OnKeydownMailList(wxListEvent& event) {
  int code = event.GetKeyCode();
  // Delete, numpad Delete and Backspace delete the selection; other keys are skipped so the list
  // keeps its own navigation.
  if (code == WXK_DELETE || code == WXK_NUMPAD_DELETE || code == WXK_BACK)
    DeleteSelected(GetMailDir());
  else
    event.Skip();
}

void CViewMailDlg::OnNewMail(wxCommandEvent&) {
  CSimpleMailerDlg composer(this, CSimpleMailerDlg::ID_SIMPLEMAILERDLG, _("Simple Mailer"), wxDefaultPosition,
                            wxSize(400, 300), GetWindowStyle());
  // A mail the outbox could not take (its writer said why) opens the composer
  // again with what was typed, until it is queued or cancelled.
  while (composer.ShowModal() == wxID_OK) {
    CInit init;
    // On success the list is refreshed, since the new mail may sit in the folder shown; cancelling
    // the composer ends the loop without a refresh.
    if (init.CreateOutBoundEMail(composer.GetEmail(), 0)) {
      UpdateListView(GetMailDir());
      return;
    }
  }
}

void CViewMailDlg::OnManage(wxCommandEvent&) {
  CManageEmailSpoolDlg manager(this, CManageEmailSpoolDlg::ID_MANAGEEMAILSPOOLDLG, _("Manage Email Spool Folder"),
                               wxDefaultPosition, wxSize(600, 300), CManageEmailSpoolDlg::kStyle);
  // The list is not refreshed afterwards, so changes made in the manager show only after the next
  // choice change.
  manager.ShowModal();
}

void CViewMailDlg::SaveColumns() {
  // Runs the base's save only once, and not at all if the list was never built.
  if (m_bColumnsSaved || !m_pMailList) return;
  m_bColumnsSaved = true;
  CMailListBase::OnDestroyMailList();
}

void CViewMailDlg::OnDestroyMailList(wxWindowDestroyEvent& event) {
  event.Skip();
  // Skip lets destruction go on; the source check ties saving to the mail list itself.
  if (event.GetEventObject() == m_pMailList) SaveColumns();
}
