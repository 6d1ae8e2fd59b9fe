/*
 * Requests the fleet's tracks between two dates and records what to run on the received report.
 * CreateControls binds the radio box to m_RunApp and the path field to m_SzAppPath through
 * validators, so the handlers call TransferDataFromWindow to read both and TransferDataToWindow to
 * show changes. OnInitDialog loads them from a copy of the registry's [Tracking] section and
 * replays the selection handler. OK queues the request through CMailBot before it stores the two
 * keys, so a failed request leaves the settings untouched.
 */
#include "position/ui/TrackingReportDlg.h"
#include "app/base/MessageBox.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "transfer/MailBot.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CTrackingReportDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CTrackingReportDlg, wxDialog)
  EVT_INIT_DIALOG(CTrackingReportDlg::OnInitDialog)
  EVT_RADIOBOX(ID_RADIOBOX_RUN_APP, CTrackingReportDlg::OnCRunAppSelected)
  EVT_BUTTON(ID_BUTTON_BROWSE_APP, CTrackingReportDlg::OnCBrowseAppClick)
  EVT_BUTTON(wxID_OK, CTrackingReportDlg::OnOKClick)
wxEND_EVENT_TABLE()

const char CTrackingReportDlg::kViewerDownloadPage[] = "https://www.google.com/earth/versions/";

CTrackingReportDlg::CTrackingReportDlg() { Init(); }

CTrackingReportDlg::CTrackingReportDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                       const wxSize& size, long style) {
  // Init runs first so the validator targets hold defined values before Create builds the
  // controls.
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CTrackingReportDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CTrackingReportDlg::Init() {
  // Matches the radio box's first item, which CreateControls also selects.
  m_RunApp = RUN_NOTHING;
  m_SzAppPath.clear();
  m_pFrom = nullptr;
  m_pTo = nullptr;
  m_pRunApp = nullptr;
}

void CTrackingReportDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxBoxSizer* dates = new wxBoxSizer(wxHORIZONTAL);
  top->Add(dates, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  dates->Add(new wxStaticText(this, wxID_STATIC, _("From:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // Both pickers start at the default date value; the chosen range is read straight from the
  // controls at OK, not through a validator.
  m_pFrom = new wxDatePickerCtrl(this, ID_DATEPICKER_FROM, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                 wxDP_DROPDOWN);
  dates->Add(m_pFrom, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  dates->Add(new wxStaticText(this, wxID_STATIC, _("To:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pTo = new wxDatePickerCtrl(this, ID_DATEPICKER_TO, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                               wxDP_DROPDOWN);
  dates->Add(m_pTo, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxStaticBoxSizer* after = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("After Download")), wxVERTICAL);
  top->Add(after, 0, wxGROW | wxLEFT | wxRIGHT | wxTOP, 5);
  // The order of these labels must follow the RUN_ constants, since the selection index is what
  // gets stored as RunTrack.
  const wxString choices[] = {_("&Don't Run Application"), _("&File Associated Application"),
                              _("&View tracks in Google Earth"), _("&Plot Tracks in MaxSea"),
                              _("&Run Selected Application")};
  m_pRunApp = new wxRadioBox(this, ID_RADIOBOX_RUN_APP, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             WXSIZEOF(choices), choices, 1, wxRA_SPECIFY_COLS);
  m_pRunApp->SetSelection(0);
  after->Add(m_pRunApp, 0, wxGROW | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  wxBoxSizer* pathRow = new wxBoxSizer(wxHORIZONTAL);
  after->Add(pathRow, 0, wxGROW | wxALL, 5);
  wxTextCtrl* path = new wxTextCtrl(this, ID_TEXTCTRL_APP_PATH);
  pathRow->Add(path, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  pathRow->Add(new wxButton(this, ID_BUTTON_BROWSE_APP, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), 0,
               wxALIGN_CENTER_VERTICAL | wxALL, 5);

  AddOkCancelRow(this, top);

  // Validators are attached last, once both controls exist; the generic validator moves the
  // selection index to and from the int m_RunApp.
  m_pRunApp->SetValidator(wxGenericValidator(&m_RunApp));
  path->SetValidator(wxTextValidator(wxFILTER_NONE, &m_SzAppPath));
}

void CTrackingReportDlg::OnInitDialog(wxInitDialogEvent&) {
  const t_TrackingInfo tracking = GetAppContext().GetTheRegistry()->GetCopy().m_Tracking;
  // A stored choice the box does not have opens nothing, as the first item says.
  m_RunApp = tracking.RunTrack >= 0 && tracking.RunTrack < RUN_CHOICES ? tracking.RunTrack : RUN_NOTHING;
  m_SzAppPath = tracking.TrackAppPath;
  // Shows the loaded choice and path before the handler reads them back.
  TransferDataToWindow();
  // The same pass as a choice made by hand, without its note.
  wxCommandEvent initial(wxEVT_RADIOBOX, ID_RADIOBOX_RUN_APP);
  // The handler compares the extra long with RUN_KML_VIEWER, so setting it to the loaded choice
  // keeps the viewer note from appearing on open when the viewer was the stored choice.
  initial.SetExtraLong(m_RunApp);
  initial.SetInt(m_RunApp);
  OnCRunAppSelected(initial);
}

void CTrackingReportDlg::OnCRunAppSelected(wxCommandEvent& event) {
  // Reads the current selection into m_RunApp, which the enabling and the note depend on; it also
  // reads back the path field.
  TransferDataFromWindow();
  // The path field is editable only for RUN_SELECTED; for the other choices its text stays as it
  // was and is still stored on OK.
  FindWindow(ID_TEXTCTRL_APP_PATH)->Enable(m_RunApp == RUN_SELECTED);
  if (m_RunApp == RUN_KML_VIEWER && event.GetExtraLong() != RUN_KML_VIEWER)
    ShowMessageBox(wxString("You must have Google Earth installed and have a fast internet connection to use this "
                          "feature. Google Earth can be downloaded for Free from ") +
                     kViewerDownloadPage,
                 "Message", wxOK | wxCENTRE, this);
}

void CTrackingReportDlg::OnCBrowseAppClick(wxCommandEvent&) {
  TransferDataFromWindow();
  // An empty path yields an empty folder and file name, so the file dialog opens with none preset.
  wxFileName current(m_SzAppPath);
  // Programs here carry no extension, so every file can be chosen as well.
  wxFileDialog dialog(this, "Browse For Application", current.GetPath(), current.GetFullName(),
                      "EXE files (*.exe)|*.exe|All files (*)|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition,
                      wxDefaultSize, "filedlg");
  if (dialog.ShowModal() == wxID_OK) {
    m_SzAppPath = dialog.GetPath();
    // Runs only when the file dialog ends with OK; Cancel keeps the earlier path.
    TransferDataToWindow();
  }
}

void CTrackingReportDlg::OnOKClick(wxCommandEvent&) {
  TransferDataFromWindow();
  // When this check fails the dialog stays open with nothing queued or stored.
  if (!TextsFitTheirFields({m_SzAppPath})) return;
  CMailBot bot;
  // When the request cannot be queued the outbox writer has said so; the dialog
  // stays open with the dates chosen and nothing stored, so Cancel still leaves
  // the settings as they were. The request reads none of the keys stored here.
  if (!bot.GetTracks(m_pFrom->GetValue(), m_pTo->GetValue())) return;
  // A fresh copy keeps the section's other keys, such as the fleet name, as they are now; only the
  // two report keys change.
  t_TrackingInfo tracking = GetAppContext().GetTheRegistry()->GetCopy().m_Tracking;
  tracking.RunTrack = m_RunApp;
  tracking.TrackAppPath = m_SzAppPath;
  StoreSettingsSection(&t_Settings::m_Tracking, tracking, &CRegistry::WriteTrackingInfo);
  // Reached only after both the request and the store; every earlier return keeps the dialog open.
  EndModal(wxID_OK);
}
