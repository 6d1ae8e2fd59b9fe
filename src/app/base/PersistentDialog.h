// A dialog that reopens where and as large as the user last left it: position
// and size are kept per dialog title in the per-user settings file.
#pragma once

#include <wx/dialog.h>

class CPersistentDialog : public wxDialog {
 public:
  CPersistentDialog();
  virtual ~CPersistentDialog();

  // Reads the remembered geometry of this title and creates the dialog.
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxDEFAULT_DIALOG_STYLE);
  // Applies the remembered geometry unless nothing was remembered.
  void SetSize();
  // Stores the current geometry (the destructor calls it).
  void SaveGeometry();

  bool IsFirstTimeThrough() const { return m_bFirstTimeThrough; }

 private:
  wxString m_Name;
  bool m_bFirstTimeThrough = false;
  wxSize m_Size;
  wxPoint m_Pos;
  bool m_bSaved = false;
};
