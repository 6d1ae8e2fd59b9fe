/*
 * Maps resource names to XPM images compiled into the program. TalloraBitmap searches a fixed
 * table for an exact match of the name, case and path included. TalloraIcon builds on it, turning
 * a found bitmap into an icon and an unknown name into a null icon. The names act only as keys:
 * keelpost40x40 and help32x32 are listed under Icon32x32 no matter where their files lie.
 */
#include "app/base/AppResources.h"

#include "../../../resources/icons/bigmail32x32.xpm"
#include "../../../resources/icons/break32x32.xpm"
#include "../../../resources/icons/brisko32x32.xpm"
#include "../../../resources/icons/crv16x16.xpm"
#include "../../../resources/icons/crv32x32.xpm"
#include "../../../resources/icons/gpsgreen32x32.xpm"
#include "../../../resources/icons/gpsgrey32x32.xpm"
#include "../../../resources/icons/gpsred32x32.xpm"
#include "../../../resources/icons/gpsyellow32x32.xpm"
#include "../../../resources/icons/keelpost32x32.xpm"
#include "../../../resources/icons/mail32x32.xpm"
#include "../../../resources/icons/mboxflgdn48x48.xpm"
#include "../../../resources/icons/mboxflgup48x48.xpm"
#include "../../../resources/icons/pause32x32.xpm"
#include "../../../resources/icons/spool32x32.xpm"
#include "../../../resources/icons/start32x32.xpm"
#include "../../../resources/icons/stop32x32.xpm"
// The mail windows' own pictures.
#include "../../../resources/icons/delete24x24.xpm"
#include "../../../resources/icons/help32x32.xpm"
#include "../../../resources/icons/keelpost40x40.xpm"
#include "../../../resources/icons/launch24x24.xpm"
#include "../../../resources/icons/view24x24.xpm"

namespace {
// Pairs a lookup name with the XPM data compiled in above.
struct NamedImage {
  const char* name;
  const char* const* xpm;
};
// Searched front to back, so a name listed twice would always give its first image.
const NamedImage kImages[] = {
    {"Icons/Icon32x32/start32x32.xpm", start32x32_xpm},
    {"Icons/Icon32x32/stop32x32.xpm", stop32x32_xpm},
    {"Icons/Icon32x32/pause32x32.xpm", pause32x32_xpm},
    {"Icons/Icon32x32/break32x32.xpm", break32x32_xpm},
    {"Icons/Icon32x32/mail32x32.xpm", mail32x32_xpm},
    {"Icons/Icon32x32/brisko32x32.xpm", brisko32x32_xpm},
    {"Icons/Icon32x32/keelpost32x32.xpm", keelpost32x32_xpm},
    {"Icons/Icon32x32/spool32x32.xpm", spool32x32_xpm},
    {"Icons/Icon32x32/bigmail32x32.xpm", bigmail32x32_xpm},
    {"Icons/Icon32x32/gpsgrey32x32.xpm", gpsgrey32x32_xpm},
    {"Icons/Icon32x32/gpsgreen32x32.xpm", gpsgreen32x32_xpm},
    {"Icons/Icon32x32/gpsyellow32x32.xpm", gpsyellow32x32_xpm},
    {"Icons/Icon32x32/gpsred32x32.xpm", gpsred32x32_xpm},
    {"Icons/crv32x32.xpm", crv32x32_xpm},
    {"Icons/crv16x16.xpm", crv16x16_xpm},
    {"Icons/mboxflgup48x48.xpm", mboxflgup48x48_xpm},
    {"Icons/mboxflgdn48x48.xpm", mboxflgdn48x48_xpm},
    {"Icons/Icons24x24/delete24x24.xpm", delete24x24_xpm},
    {"Icons/Icons24x24/view24x24.xpm", view24x24_xpm},
    {"Icons/Icons24x24/launch24x24.xpm", launch24x24_xpm},
    {"Icons/Icon32x32/keelpost40x40.xpm", keelpost40x40_xpm},
    {"Icons/Icon32x32/help32x32.xpm", help32x32_xpm},
};
}  // namespace

wxBitmap TalloraBitmap(const wxString& name) {
  for (const NamedImage& image : kImages)
    if (name == image.name) return wxBitmap(image.xpm);
  return wxNullBitmap;
}

wxIcon TalloraIcon(const wxString& name) {
  wxBitmap bitmap = TalloraBitmap(name);
  // An unknown name gives a null icon without a copy being attempted.
  if (!bitmap.IsOk()) return wxNullIcon;
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}
