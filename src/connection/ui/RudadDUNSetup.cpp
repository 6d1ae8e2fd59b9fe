/*
 * A dialog for choosing a provider script and a serial port. CreateControls binds both choices to
 * m_Provider and m_Dev through generic validators. OnInitDialog fills the serial-port list from
 * EnumerateSerialPorts and the provider list from the files under the scripts folder. The OK
 * handler copies the selections back and refuses to close until both are set.
 */
#include "connection/ui/RudadDUNSetup.h"
#include "app/base/MessageBox.h"
#include "app/base/DialogParts.h"

#include "core/AppContext.h"
#include "core/FolderWalk.h"
#include "core/Platform.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CRudadDUNSetup, wxDialog);

wxBEGIN_EVENT_TABLE(CRudadDUNSetup, wxDialog)
  EVT_INIT_DIALOG(CRudadDUNSetup::OnInitDialog)
  EVT_BUTTON(wxID_OK, CRudadDUNSetup::OnOkClick)
wxEND_EVENT_TABLE()

CRudadDUNSetup::CRudadDUNSetup() { Init(); }

CRudadDUNSetup::CRudadDUNSetup(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CRudadDUNSetup::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                            const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CRudadDUNSetup::Init() {
  // The control pointers stay null until CreateControls runs, so any use of them before Create has
  // finished would dereference null.
  m_pProvider = nullptr;
  m_pSerialPort = nullptr;
  m_Provider.clear();
  m_Dev.clear();
}

void CRudadDUNSetup::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
  top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  const int choiceFlags = wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL;
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Provider:")), 0, labelFlags, 5);
  m_pProvider = new wxChoice(this, ID_CHOICE_PROVIDER, wxDefaultPosition, wxSize(250, -1));
  grid->Add(m_pProvider, 0, choiceFlags, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Serial Port:")), 0, labelFlags, 5);
  m_pSerialPort = new wxChoice(this, ID_CHOICE_SERIALPORT, wxDefaultPosition, wxSize(250, -1));
  grid->Add(m_pSerialPort, 0, choiceFlags, 5);

  AddOkCancelRow(this, top);

  // For a wxChoice, a wxGenericValidator bound to a wxString carries the selected item's text.
  // With nothing selected it carries an empty string, which OnOkClick checks for.
  m_pProvider->SetValidator(wxGenericValidator(&m_Provider));
  m_pSerialPort->SetValidator(wxGenericValidator(&m_Dev));
}

void CRudadDUNSetup::OnInitDialog(wxInitDialogEvent&) {
  wxArrayString ports;
  EnumerateSerialPorts(ports);
  m_pSerialPort->Append(ports);

  const wxString scripts = GetAppContext().m_ScriptsPath.GetPath();
  // Walked as every folder tree is; a link to a file (an install may lay
  // them out so) names a script too.
  WalkFolder(scripts, [&](const wxString& path, FolderEntry kind) {
    if (kind == FolderEntry::File || (kind == FolderEntry::Link && wxFileExists(path)))
      m_pProvider->Append(wxFileName(path).GetFullName());
    return true;
  });
}

void CRudadDUNSetup::OnOkClick(wxCommandEvent& event) {
  // This pulls the current selections into m_Provider and m_Dev. Without it the check below would
  // test the values the dialog opened with.
  TransferDataFromWindow();
  if (m_Provider.empty() || m_Dev.empty()) {
    ShowMessageBox(_("A provider and serial port must be selected."), "Message", wxOK | wxCENTRE, this);
    return;
  }
  // A dialog shown with ShowModal must end through EndModal. One shown with Show is only hidden,
  // with wxID_OK kept as its return code for the caller to read.
  if (IsModal()) {
    EndModal(wxID_OK);
  } else {
    SetReturnCode(wxID_OK);
    Show(false);
  }
}
