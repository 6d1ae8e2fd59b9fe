// A small status window for a dial-up in progress: an icon, a status line and
// Cancel. It keeps the dial's result code, error number, status text and the
// name of the dial-up connection for whoever runs the dial.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>

class CConnectStatDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CConnectStatDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum { ID_STATIC_STATUS = 10146, ID_RAS_EVENT = 50101 };
  static const long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;

  CConnectStatDlg();
  CConnectStatDlg(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& caption = _("Connection Status"),
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& caption = _("Connection Status"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  // Records the cancel (result wxID_CANCEL, error 0) and closes the dialog.
  void OnCANCELClick(wxCommandEvent& event);
  void OnRasEvent(wxCommandEvent& event);

  wxString GetStatus() const { return m_Status; }
  void SetStatus(wxString v) { m_Status = v; }  // the label is not changed
  int GetRet() const { return m_Ret; }
  void SetRet(int v) { m_Ret = v; }
  int GetError() const { return m_Error; }
  void SetError(int v) { m_Error = v; }
  wxString GetDUN() const { return m_DUN; }
  void SetDUN(wxString v) { m_DUN = v; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  wxString m_Status;
  int m_Ret = -1;
  int m_Error = 0;
  wxString m_DUN;
};
