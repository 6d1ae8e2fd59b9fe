// The "GPS" settings page: where NMEA data comes in (a serial port at a baud
// rate, or a TCP host and port), the serial and network ports it is repeated to,
// and its logging. It shows the [GPSRepeater] settings; storing writes nothing.
#pragma once

#include "app/base/SettingsPage.h"

#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/icon.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class CGPSPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CGPSPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_GPS_PAGE = 10051,
    ID_RADIOBUTTON_PHYS_PORT = 10061,
    ID_STATIC_HOSTPORT = 10076,
    ID_STATIC_PORT = 10077,
    ID_CHOICE_BAUD = 10078,
    ID_CHECKBOX_ENABLE_GPS = 10092,
    ID_STATIC_REPEATER_A = 10093,
    ID_CHOICE_GPS_IN = 10094,
    ID_STATIC_REPEATER_B = 10095,
    ID_STATIC_REPEATER_NET = 10096,
    ID_CHECKBOX_REPEAT_B = 10097,
    ID_CHECKBOX_REPEAT_A = 10098,
    ID_CHOICE_GPS_OUT_A = 10099,
    ID_TEXTCTRL_TCP_HOST = 10100,
    ID_CHOICE_GPS_OUT_B = 10101,
    ID_CHECKBOX_REPEAT_NET = 10102,
    ID_TEXTCTRL_NET_PORT = 10103,
    ID_CHECKBOX_LOGGING = 10104,
    ID_CHECKBOX_NMEA_DUMP = 10105,
    ID_RADIOBUTTON_TCP_PORT = 10111,
    ID_STATIC_BAUD = 10113,
  };

  CGPSPage();
  CGPSPage(wxWindow* parent, wxWindowID id = ID_GPS_PAGE, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_GPS_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  void PopulateComPortLists();
  void DoUI();
  // The GPS input and its repeaters have no reader in this program yet, so
  // nothing on this page is stored: it keeps the settings page's CheckInput
  // (accepts) and StoreInput (stores nothing).

  void OnCheck(wxCommandEvent& event);
  void OnEditchangeGpsOut(wxCommandEvent& event);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  wxString GetGPSBaud() const { return m_GPSBaud; }
  void SetGPSBaud(wxString v) { m_GPSBaud = v; }
  wxString GetGPSOutPortB() const { return m_GPSOutPortB; }
  void SetGPSOutPortB(wxString v) { m_GPSOutPortB = v; }
  wxString GetGPSOutPortA() const { return m_GPSOutPortA; }
  void SetGPSOutPortA(wxString v) { m_GPSOutPortA = v; }
  wxString GetGPSInPort() const { return m_GPSInPort; }
  void SetGPSInPort(wxString v) { m_GPSInPort = v; }
  bool GetBGPS() const { return m_bGPS; }
  void SetBGPS(bool v) { m_bGPS = v; }
  bool GetBRepeatComA() const { return m_bRepeatComA; }
  void SetBRepeatComA(bool v) { m_bRepeatComA = v; }
  bool GetBRepeatComB() const { return m_bRepeatComB; }
  void SetBRepeatComB(bool v) { m_bRepeatComB = v; }
  bool GetBRepeatNet() const { return m_bRepeatNet; }
  void SetBRepeatNet(bool v) { m_bRepeatNet = v; }
  bool GetBNMEADump() const { return m_bNMEADump; }
  void SetBNMEADump(bool v) { m_bNMEADump = v; }
  int GetNMEATcpPort() const { return m_NMEATcpPort; }
  void SetNMEATcpPort(int v) { m_NMEATcpPort = v; }
  bool GetBVspLog() const { return m_bVspLog; }
  void SetBVspLog(bool v) { m_bVspLog = v; }
  bool GetBGPSOnTCPPort() const { return m_bGPSOnTCPPort; }
  void SetBGPSOnTCPPort(bool v) { m_bGPSOnTCPPort = v; }
  wxString GetGPSTCPHost() const { return m_GPSTCPHost; }
  void SetGPSTCPHost(wxString v) { m_GPSTCPHost = v; }
  bool GetBGPSOnPhysPort() const { return m_bGPSOnPhysPort; }
  void SetBGPSOnPhysPort(bool v) { m_bGPSOnPhysPort = v; }

 private:
  // A port value that names no listed port leaves its choice without a selection.
  bool TransferDataToWindow() override;

  wxString m_GPSBaud, m_GPSOutPortB, m_GPSOutPortA, m_GPSInPort;
  bool m_bGPS, m_bRepeatComA, m_bRepeatComB, m_bRepeatNet, m_bNMEADump;
  int m_NMEATcpPort;
  bool m_bVspLog, m_bGPSOnTCPPort;
  wxString m_GPSTCPHost;
  bool m_bGPSOnPhysPort;

  wxCheckBox* m_pEnableGPS;
  wxChoice* m_pInPort;
  wxCheckBox* m_pRepeatA;
  wxChoice* m_pOutPortA;
  wxCheckBox* m_pRepeatB;
  wxChoice* m_pOutPortB;
  wxCheckBox* m_pRepeatNet;
  wxStaticText* m_pNetPortLabel;
  wxTextCtrl* m_pNetPort;
  wxCheckBox* m_pLogging;
  wxCheckBox* m_pNMEADump;
};
