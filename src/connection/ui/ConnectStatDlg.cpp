/*
 * Lays out the dial-up status dialog and keeps its result fields. Init resets the status text,
 * connection name, result (-1) and error (0), and the full constructor runs it before Create.
 * CreateControls puts the icon, a caption, the status label and Cancel in one centred row. Cancel
 * records wxID_CANCEL before letting the toolkit close the dialog.
 */
#include "connection/ui/ConnectStatDlg.h"
#include "app/base/DialogParts.h"

#include "app/base/AppResources.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CConnectStatDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CConnectStatDlg, wxDialog)
  EVT_INIT_DIALOG(CConnectStatDlg::OnInitDialog)
  EVT_BUTTON(wxID_CANCEL, CConnectStatDlg::OnCANCELClick)
  EVT_MENU(ID_RAS_EVENT, CConnectStatDlg::OnRasEvent)
wxEND_EVENT_TABLE()

namespace {
const char kAppImage[] = "Icons/crv32x32.xpm";
}

CConnectStatDlg::CConnectStatDlg() { Init(); }

CConnectStatDlg::CConnectStatDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style) {
  Init();
  // Init runs first, so the result fields hold their defaults even when Create fails.
  Create(parent, id, caption, pos, size, style);
}

bool CConnectStatDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CConnectStatDlg::Init() {
  m_Status.clear();
  m_Ret = -1;
  m_Error = 0;
  m_DUN.clear();
}

void CConnectStatDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  const int flags = wxALIGN_CENTER_VERTICAL | wxALL;
  row->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource(kAppImage), wxDefaultPosition, wxSize(32, 32)), 0,
           flags, 5);
  row->Add(new wxStaticText(this, wxID_STATIC, _("Status:")), 0, flags, 5);
  // This is placeholder text. The label is reached through ID_STATIC_STATUS, because SetStatus
  // only stores the text.
  row->Add(new wxStaticText(this, ID_STATIC_STATUS, _("Static text"), wxDefaultPosition, wxSize(150, -1)), 0, flags,
           5);
  row->Add(new wxButton(this, wxID_CANCEL, _("&Cancel")), 0, flags, 5);
}

void CConnectStatDlg::OnInitDialog(wxInitDialogEvent&) {}

void CConnectStatDlg::OnCANCELClick(wxCommandEvent& event) {
  m_Ret = wxID_CANCEL;
  m_Error = 0;
  // The toolkit's own Cancel handling closes the dialog, modal or not.
  event.Skip();
}

void CConnectStatDlg::OnRasEvent(wxCommandEvent&) {}

wxBitmap CConnectStatDlg::GetBitmapResource(const wxString& name) {
  // Only the application icon resolves; any other name gives wxNullBitmap.
  if (name == kAppImage) return TalloraBitmap(name);
  return wxNullBitmap;
}
