// Blog posts by mail and the scaling of their picture. Scaling needs the GUI
// toolkit's image classes, which the engine (wxBase only) does not link: the
// application installs the scaler at start-up with InstallGuiImageResampler()
// below; without one, a picture is sent as it is.
#pragma once

#include <wx/string.h>
#include <functional>

// Scales `in` to `width` pixels (height in proportion) as a JPEG of `quality`;
// true with the new file in `out`, false to send the picture unchanged.
using ImageResampler = std::function<bool(const wxString& in, int width, int quality, wxString& out)>;
void SetImageResampler(ImageResampler resampler);
ImageResampler GetImageResampler();

#if wxUSE_GUI
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/utils.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The GUI side's scaler: any picture type the toolkit reads; narrower than the
// width stays as it is; else a temporary "sbXXXXXX.jpg".
inline bool GuiImageResample(const wxString& in, int width, int quality, wxString& out) {
  wxBusyCursor busy;
  wxImage image;
  if (width <= 0 || !image.LoadFile(in) || !image.IsOk() || image.GetWidth() < width) return false;
  int height = (int)((long long)width * image.GetHeight() / image.GetWidth());
  if (height < 1) height = 1;
  std::string templ = (wxFileName::GetTempDir() + "/sbXXXXXX.jpg").ToStdString();
  int fd = mkstemps(&templ[0], 4);
  if (fd < 0) return false;
  close(fd);
  wxImage scaled = image.Scale(width, height, wxIMAGE_QUALITY_NORMAL);
  scaled.SetOption("quality", quality);
  if (!scaled.SaveFile(templ, wxBITMAP_TYPE_JPEG)) {
    wxRemoveFile(templ);
    return false;
  }
  out = templ;
  return true;
}

inline void InstallGuiImageResampler() { SetImageResampler(GuiImageResample); }
#endif
