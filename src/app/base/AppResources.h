// The program's own images (drawn as XPM in resources/icons), looked up by the
// names the windows use, and the designer's resource class.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/string.h>

// "Icons/Icon32x32/start32x32.xpm" and friends, "Icons/crv32x32.xpm",
// "Icons/crv16x16.xpm", "Icons/mboxflgup48x48.xpm", "Icons/mboxflgdn48x48.xpm",
// "Icons/Icons24x24/delete24x24.xpm" (view, launch), "Icons/Icon32x32/keelpost40x40.xpm",
// "Icons/Icon32x32/help32x32.xpm";
// any other name gives a null bitmap.
wxBitmap TalloraBitmap(const wxString& name);
wxIcon TalloraIcon(const wxString& name);

class AppResources {
 public:
  static wxMenuBar* CreateMenuMenubar() { return new wxMenuBar; }
  static wxIcon GetIconResource(const wxString&) { return wxNullIcon; }
  static wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
};
