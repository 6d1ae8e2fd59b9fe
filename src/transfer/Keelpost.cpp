// Blog posts by mail ("Keelpost") with an optional, scaled-down picture.
#include "transfer/Keelpost.h"
#include "transfer/MailBot.h"
#include "transfer/MIME.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/MailDate.h"
#include "core/MailText.h"
#include "core/Registry.h"

#include <mutex>

namespace {
std::mutex g_resamplerMtx;
ImageResampler g_resampler;
}  // namespace

void SetImageResampler(ImageResampler resampler) {
  std::lock_guard<std::mutex> lock(g_resamplerMtx);
  g_resampler = std::move(resampler);
}

ImageResampler GetImageResampler() {
  std::lock_guard<std::mutex> lock(g_resamplerMtx);
  return g_resampler;
}

wxFileName CMailBot::doImageResample(const wxFileName& picture, int width, int quality) {
  ImageResampler resample = GetImageResampler();
  wxString out;
  if (resample && resample(picture.GetFullPath(), width, quality, out)) return wxFileName(out);
  return picture;
}

bool CMailBot::Keelpost(wxString& text, const wxFileName& picture, bool bigmail) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  wxString subject;
  if (reg->m_Keelpost.bPro) {
    FormatHeader(reg->m_Gateway.username, bigmail, tallora_defaults::kMailbotLocal);
    subject = "Keelpost";
  } else {
    FormatHeader(reg->m_Gateway.username, bigmail, reg->m_Keelpost.RemoteEmail);
    // The secret is typed on the blog page: it stays on the subject's line.
    subject = OneHeaderLine(reg->m_Keelpost.Secret);
  }
  CMIME mime;
  // The post is typed text: UTF-8, its part and subject say so when not ASCII.
  const std::string post = Utf8(text);
  wxString mail = m_Header + "\n" + BytesToWx(mail_text::Header("Subject", subject) + "\n");
  mail += mime.mimehead();
  mail += "\n\nThis is a multi-part message in MIME format.\n\n";
  mail += mime.mimetextbndry(post);
  mail += BytesToWx(post);
  if (picture.IsOk() && !picture.GetFullName().empty()) {
    // A boundary line must start a line of its own.
    if (!mail.EndsWith("\n")) mail += "\n";
    wxFileName pic = picture;
    if (reg->m_Keelpost.bResample)
      pic = doImageResample(picture, reg->m_Keelpost.ImageWidth, reg->m_Keelpost.ImageQuality);
    bool scaled = pic.GetFullPath() != picture.GetFullPath();
    mail += mime.mime64bndry(pic.GetFullName());
    try {
      mail += mime.mime64encode(pic.GetFullPath());
    } catch (int code) {
      if (scaled) wxRemoveFile(pic.GetFullPath());
      GetAppContext().ShowNotice(code == -1 ? "Keelpost: could not open attachment"
                                            : "Keelpost: out of memory could not send post",
                                 "Message");
      return false;
    }
    // Only the scaled copy is ours to delete; the user's picture stays.
    if (scaled) wxRemoveFile(pic.GetFullPath());
  }
  if (!mail.EndsWith("\n")) mail += "\n";
  mail += mime.mimefooter();
  return Queue(mail, 0);
}
