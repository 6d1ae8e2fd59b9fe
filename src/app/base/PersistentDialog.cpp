#include "app/base/PersistentDialog.h"
#include "core/AppContext.h"
#include "core/Registry.h"

CPersistentDialog::CPersistentDialog() : m_Size(0, 0), m_Pos(0, 0) {}

CPersistentDialog::~CPersistentDialog() { SaveGeometry(); }

bool CPersistentDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style) {
  m_Name = caption;
  {
    // The settings record itself keeps the geometry: a second object on the same
    // file would be overwritten by the record's next flush.
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    CRegistryBase& cfg = *GetAppContext().GetTheRegistry();
    const wxString group = "/" + m_Name + "/";
    long x = cfg.ReadLong(group + "x", pos.x);
    long y = cfg.ReadLong(group + "y", pos.y);
    long w = cfg.ReadLong(group + "width", size.x);
    long h = cfg.ReadLong(group + "height", size.y);
    m_Pos = wxPoint((int)x, (int)y);
    m_Size = wxSize((int)w, (int)h);
    m_bFirstTimeThrough = (x == pos.x && y == pos.y && w == size.x && h == size.y);
  }
  return wxDialog::Create(parent, id, caption, m_Pos, m_Size, style, "dialog");
}

void CPersistentDialog::SetSize() {
  if (m_bFirstTimeThrough) return;
  wxDialog::SetSize(m_Pos.x, m_Pos.y, m_Size.x, m_Size.y, wxSIZE_AUTO);
}

void CPersistentDialog::SaveGeometry() {
  if (m_bSaved || m_Name.empty() || !GetHandle()) return;
  m_bSaved = true;
  wxPoint p = GetScreenPosition();
  wxSize s = wxDialog::GetSize();
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  CRegistryBase& cfg = *GetAppContext().GetTheRegistry();
  const wxString group = "/" + m_Name + "/";
  cfg.Write(group + "x", (long)p.x);
  cfg.Write(group + "y", (long)p.y);
  cfg.Write(group + "width", (long)s.x);
  cfg.Write(group + "height", (long)s.y);
  cfg.Flush();
}
