#include "app/base/PersistentDialog.h"
#include "core/AppContext.h"
#include "core/Registry.h"

#include <wx/display.h>

#include <algorithm>

namespace {
// A remembered place that no screen shows any more (the dialog was last left
// on a larger or a second monitor) would open the dialog out of reach. It is
// reachable when a screen holds the start of its title bar and has room for it.
bool Reachable(const wxRect& r) {
  int n = wxDisplay::GetFromPoint(wxPoint(r.x + std::min(r.width, 100) / 2, r.y + 10));
  if (n == wxNOT_FOUND) return false;
  const wxRect screen = wxDisplay((unsigned)n).GetGeometry();
  return r.width <= screen.width && r.height <= screen.height;
}
}  // namespace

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
    if (!m_bFirstTimeThrough && !Reachable(wxRect(m_Pos, m_Size))) {
      // Opens as the first time: the caller's geometry, centred.
      m_Pos = pos;
      m_Size = size;
      m_bFirstTimeThrough = true;
    }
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
