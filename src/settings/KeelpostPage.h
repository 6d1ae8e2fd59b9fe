// The settings page "Keelpost": the blog service's subscription kind, the
// remote address and secret key of a non-Pro subscription, and how pictures
// of a post are scaled down before they are sent.
#pragma once

#include "app/base/SettingsPage.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class CKeelpostPage : public CSettingsPage {
  wxDECLARE_DYNAMIC_CLASS(CKeelpostPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_KEELPOST_PAGE = 10363,
    ID_RADIOBUTTON_KEELPOST_PRO = 10364,
    ID_RADIOBUTTON_KEELPOST_OTHER = 10365,
    ID_TEXTCTRL_KEELPOST_REMOTE_EMAIL = 10366,
    ID_TEXTCTRL_KEELPOST_SECRET = 10367,
    ID_CHECKBOX_KEELPOST_RESAMPLE = 10368,
    ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH = 10369,
    ID_SLIDER_KEELPOST_IMAGE_QUALITY = 10370,
    ID_STATIC_KEELPOST_REMOTE_EMAIL = 10371,
    ID_STATIC_KEELPOST_SECRET = 10372,
  };

  CKeelpostPage();
  CKeelpostPage(wxWindow* parent, wxWindowID id = ID_KEELPOST_PAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_KEELPOST_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  // Refuses an image width that is no whole number of pixels in range.
  bool CheckInput() override;
  // Stores the page's [Keelpost] keys.
  void StoreInput() override;
  // Enables the remote rows without Pro and the picture rows with resampling.
  void DoUI();

  void DoUIKeelpostPro(wxCommandEvent& event);
  void DoUIKeelpostOther(wxCommandEvent& event);
  void DoUIKeelpostResample(wxCommandEvent& event);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

  bool GetBKeelpostPro() const { return m_bKeelpostPro; }
  void SetBKeelpostPro(bool v) { m_bKeelpostPro = v; }
  bool GetBKeelpostOther() const { return m_bKeelpostOther; }
  void SetBKeelpostOther(bool v) { m_bKeelpostOther = v; }
  wxString GetRemoteEmail() const { return m_RemoteEmail; }
  void SetRemoteEmail(wxString v) { m_RemoteEmail = v; }
  wxString GetSecret() const { return m_Secret; }
  void SetSecret(wxString v) { m_Secret = v; }
  int GetImageWidth() const { return m_ImageWidth; }
  void SetImageWidth(int v) { m_ImageWidth = v; }
  int GetImageQuality() const { return m_ImageQuality; }
  void SetImageQuality(int v) { m_ImageQuality = v; }
  bool GetBResample() const { return m_bResample; }
  void SetBResample(bool v) { m_bResample = v; }

 private:
  void ReadBack(wxCommandEvent& event);
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  bool m_bKeelpostPro = true;
  bool m_bKeelpostOther = false;
  wxString m_RemoteEmail, m_Secret;
  int m_ImageWidth = 300;
  wxString m_ImageWidthText;
  int m_ImageQuality = 65;
  bool m_bResample = true;
  t_KeelpostInfo m_Checked;  // what the last CheckInput accepted, for StoreInput

  wxStaticText* m_pRemoteEmailLabel = nullptr;
  wxTextCtrl* m_pRemoteEmail = nullptr;
  wxStaticText* m_pSecretLabel = nullptr;
  wxTextCtrl* m_pSecret = nullptr;
  wxStaticText* m_pWidthLabel = nullptr;
  wxTextCtrl* m_pWidth = nullptr;
  wxStaticText* m_pQualityLabel = nullptr;
  wxSlider* m_pQuality = nullptr;
};
