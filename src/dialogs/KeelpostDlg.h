// The blog composer: one post for the Keelpost blog service (title, location,
// author, an optional position, the text and an optional picture), queued in
// the outbox as a mail in the service's tagged format.
#pragma once

#include "app/base/PersistentDialog.h"

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/filepicker.h>
#include <wx/icon.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class CKeelpost : public CPersistentDialog {
  wxDECLARE_DYNAMIC_CLASS(CKeelpost);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_KEELPOST = 10280,
    ID_TEXTCTRL_BODY = 10281,
    ID_TEXTCTRL_TITLE = 10282,
    ID_TEXTCTRL_LOCATION = 10283,
    ID_TEXTCTRL_AUTHOR = 10284,
    ID_CHECKBOX_BYPASS_BIGMAIL = 10286,
    ID_TEXTCTRL_LAT_DEG = 10287,
    ID_TEXTCTRL_LAT_MIN = 10288,
    ID_CHOICE_LAT_NS = 10289,
    ID_TEXTCTRL_LON_DEG = 10290,
    ID_TEXTCTRL_LON_MIN = 10291,
    ID_CHOICE_LON_EW = 10292,
    ID_CHECKBOX_INCLUDE_POS = 10293,
    ID_FILEPICKERCTRL_ATTACHMENT = 10294,
    ID_CHECKBOX_RESIZE = 10375,
  };

  CKeelpost();
  CKeelpost(wxWindow* parent, wxWindowID id = ID_KEELPOST, const wxString& caption = _("Blog Post"),
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
            long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = ID_KEELPOST, const wxString& caption = _("Blog Post"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  void Init();
  void CreateControls();
  // Enables or disables the six position fields.
  void PositionUI(bool enable);

  void OnInitDialog(wxInitDialogEvent& event);
  void OnFilepickerctrlAttachmentFilePickerChanged(wxFileDirPickerEvent& event);
  void OnCheckboxIncludePosClick(wxCommandEvent& event);
  void OnCheckboxResizeClick(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);

  // A stored position ("12 30.5'S") as degrees, minutes and hemisphere word:
  // at most three words of at most 49 characters each.
  static void SplitPosition(const wxString& stored, wxString& deg, wxString& min, wxString& hemisphere);
  // True when degrees and minutes are numbers within the bounds (minutes
  // below 60, the whole at most maxDegrees).
  static bool PositionInBounds(const wxString& deg, const wxString& min, double maxDegrees);
  // The post in the service's tagged format; `when` is the moment in UTC.
  static wxString BuildPost(bool includePos, const wxString& lat, const wxString& lon, const wxString& title,
                            const wxString& location, const wxString& author, const wxString& body,
                            const wxDateTime& when);
  // The preview of the picture's size in kilobytes, as it would be sent.
  long PictureKilobytes(const wxString& path);

  // The post's title (GetTitle and SetTitle stay the window's own).
  wxString GetPostTitle() const { return m_Title; }
  void SetPostTitle(const wxString& v) { m_Title = v; }
  wxString GetLocation() const { return m_Location; }
  void SetLocation(const wxString& v) { m_Location = v; }
  wxString GetAuthor() const { return m_Author; }
  void SetAuthor(const wxString& v) { m_Author = v; }
  wxString GetLatDeg() const { return m_LatDeg; }
  void SetLatDeg(const wxString& v) { m_LatDeg = v; }
  wxString GetLatMin() const { return m_LatMin; }
  void SetLatMin(const wxString& v) { m_LatMin = v; }
  int GetLatNe() const { return m_LatNe; }
  void SetLatNe(int v) { m_LatNe = v; }
  wxString GetLonDeg() const { return m_LonDeg; }
  void SetLonDeg(const wxString& v) { m_LonDeg = v; }
  wxString GetLonMin() const { return m_LonMin; }
  void SetLonMin(const wxString& v) { m_LonMin = v; }
  int GetLonEw() const { return m_LonEw; }
  void SetLonEw(int v) { m_LonEw = v; }
  bool GetBIncludePos() const { return m_bIncludePos; }
  void SetBIncludePos(bool v) { m_bIncludePos = v; }
  wxString GetBody() const { return m_Body; }
  void SetBody(const wxString& v) { m_Body = v; }
  bool GetBBypassBigMail() const { return m_bBypassBigMail; }
  void SetBBypassBigMail(bool v) { m_bBypassBigMail = v; }
  bool GetBResample() const { return m_bResample; }
  void SetBResample(bool v) { m_bResample = v; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  void UpdatePictureSize();

  wxString m_Title, m_Location, m_Author;
  wxString m_LatDeg, m_LatMin;
  int m_LatNe = 0;
  wxString m_LonDeg, m_LonMin;
  int m_LonEw = 0;
  bool m_bIncludePos = false;
  wxString m_Body;
  bool m_bBypassBigMail = false;
  bool m_bResample = true;

  wxTextCtrl* m_pLatDeg = nullptr;
  wxTextCtrl* m_pLatMin = nullptr;
  wxChoice* m_pLatNs = nullptr;
  wxTextCtrl* m_pLonDeg = nullptr;
  wxTextCtrl* m_pLonMin = nullptr;
  wxChoice* m_pLonEw = nullptr;
  wxFilePickerCtrl* m_pPicture = nullptr;
  wxStaticText* m_pPictureSize = nullptr;
  wxTextCtrl* m_pBody = nullptr;
};
