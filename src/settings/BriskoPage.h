// The settings sheet's "Web" page: the compressed web-browsing session through
// the provider's web proxy (preferred browser, proxy server, compression level,
// persistent connections, images).
#pragma once

#include "app/base/SettingsPage.h"

#include <wx/bitmap.h>
#include <wx/combobox.h>
#include <wx/icon.h>

// A settings page whose members mirror its controls through validators and whose accepted input
// waits in m_Checked until it is stored.
class CBriskoPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CBriskoPage);
  wxDECLARE_EVENT_TABLE();

 public:
  // Control ids. ID_BRISKO_PAGE is the page's default window id.
  enum {
    ID_BRISKO_PAGE = 10379,
    ID_RADIOBOX_BRISKO_COMPRESSION = 10380,
    ID_CHECKBOX_BRISKO_PERSIST = 10381,
    ID_RADIOBOX_BRISKO_BROWSER = 10383,
    ID_COMBOBOX_BRISKO_PROXY = 10389,
    ID_CHECKBOX_BRISKO_IMAGES = 10423,
  };

  CBriskoPage();
  CBriskoPage(wxWindow* parent, wxWindowID id = ID_BRISKO_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_BRISKO_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  bool CheckInput() override;
  void StoreInput() override;

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  int GetBrowser() const { return m_Browser; }
  void SetBrowser(int v) { m_Browser = v; }
  int GetCompression() const { return m_Compression; }
  void SetCompression(int v) { m_Compression = v; }
  bool GetBPersistentConnections() const { return m_bPersistentConnections; }
  void SetBPersistentConnections(bool v) { m_bPersistentConnections = v; }
  bool GetBDiableImages() const { return m_bDiableImages; }
  void SetBDiableImages(bool v) { m_bDiableImages = v; }
  wxString GetBriskoProxyServer() const { return m_BriskoProxyServer; }
  void SetBriskoProxyServer(wxString v) { m_BriskoProxyServer = v; }

 private:
  // The selected browser button; 0 is the first button.
  int m_Browser = 0;
  // Also the value InitControls falls back to when the stored level names no button.
  int m_Compression = BRISKO_STANDARD;
  // Replaced by the stored value in InitControls.
  bool m_bPersistentConnections = true;
  bool m_bDiableImages = false;
  wxString m_BriskoProxyServer;
  // Set by CreateControls and owned as a child window of the page; it is null until then, so
  // InitControls must not run earlier.
  wxComboBox* m_pProxy = nullptr;
  t_BriskoInfo m_Checked;  // what the last CheckInput accepted, for StoreInput
};
