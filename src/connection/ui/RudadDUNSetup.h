// A picker of a provider chat script and a serial port, for a dial-up driven
// over a serial port.
#pragma once

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/icon.h>

class CRudadDUNSetup : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CRudadDUNSetup);
  wxDECLARE_EVENT_TABLE();

 public:
  enum { ID_CHOICE_PROVIDER = 10298, ID_CHOICE_SERIALPORT = 10299 };
  static const long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;

  CRudadDUNSetup();
  CRudadDUNSetup(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& caption = _("Dial-Up Setup"),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& caption = _("Dial-Up Setup"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = kStyle);
  void Init();
  void CreateControls();

  // Offers the machine's serial ports and the provider chat scripts.
  void OnInitDialog(wxInitDialogEvent& event);
  // Ends the dialog only when a provider and a serial port are chosen.
  void OnOkClick(wxCommandEvent& event);

  wxString GetProvider() const { return m_Provider; }
  void SetProvider(wxString v) { m_Provider = v; }
  wxString GetDev() const { return m_Dev; }
  void SetDev(wxString v) { m_Dev = v; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  wxChoice* m_pProvider = nullptr;
  wxChoice* m_pSerialPort = nullptr;
  wxString m_Provider;
  wxString m_Dev;
};
