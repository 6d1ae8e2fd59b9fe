#include "core/BZip.h"
#include "core/AppContext.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <bzlib.h>
#include <vector>

namespace {

wxString EngineText(int rc) {
  switch (rc) {
    case BZ_SEQUENCE_ERROR: return "sequence error";
    case BZ_PARAM_ERROR: return "parameter error";
    case BZ_MEM_ERROR: return "out of memory";
    case BZ_DATA_ERROR: return "damaged data";
    case BZ_DATA_ERROR_MAGIC: return "not bzip2 data";
    case BZ_IO_ERROR: return "I/O error";
    case BZ_UNEXPECTED_EOF: return "unexpected end of data";
    case BZ_OUTBUFF_FULL: return "output buffer full";
    case BZ_CONFIG_ERROR: return "library configuration error";
  }
  return wxString::Format("error %d", rc);
}

// The engine's message boxes: the engine runs on worker threads, so they go
// to the user through the application as notices.
void Notice(const wxString& text) { GetAppContext().ShowNotice(text, "Message"); }

}  // namespace

// ---------------------------------------------------------------- input ----

wxBZipInputStream::wxBZipInputStream(wxInputStream& stream, bool small)
    : wxFilterInputStream(stream), m_hZip(new bz_stream()) {
  m_hZip->bzalloc = nullptr;
  m_hZip->bzfree = nullptr;
  m_hZip->opaque = nullptr;
  if (BZ2_bzDecompressInit(m_hZip, 0, small ? 1 : 0) == BZ_OK) {
    m_engineOk = true;
  } else {
    wxLogSysError("Could not initialize bzip decompression engine!");
    m_lasterror = wxSTREAM_READ_ERROR;
    m_errorText = "Could not initialize bzip decompression engine!";
  }
}

wxBZipInputStream::~wxBZipInputStream() {
  if (m_engineOk) BZ2_bzDecompressEnd(m_hZip);
  delete m_hZip;
}

void wxBZipInputStream::Fail(const wxString& why) {
  if (m_errorText.empty()) m_errorText = why;
  m_lasterror = wxSTREAM_READ_ERROR;
}

size_t wxBZipInputStream::ReadRaw(void* buffer, size_t size) {
  return m_parent_i_stream->Read(buffer, size).LastRead();
}

wxFileOffset wxBZipInputStream::TellRawI() { return m_parent_i_stream->TellI(); }
wxFileOffset wxBZipInputStream::SeekRawI(wxFileOffset, wxSeekMode) { return 0; }

size_t wxBZipInputStream::OnSysRead(void* buffer, size_t size) {
  if (!m_engineOk) {
    Fail("Could not initialize bzip decompression engine!");
    return 0;
  }
  if (!m_errorText.empty()) {  // a damaged stream stays failed
    m_lasterror = wxSTREAM_READ_ERROR;
    return 0;
  }
  if (m_streamEnd) {
    m_lasterror = wxSTREAM_EOF;
    return 0;
  }
  if (size == 0) return 0;
  m_hZip->next_out = static_cast<char*>(buffer);
  m_hZip->avail_out = static_cast<unsigned>(size);
  while (m_hZip->avail_out > 0) {
    // Refill only once the engine has taken every valid byte.
    if (m_nConsumed == m_nBufferPos && !m_sourceEnd) {
      m_nBufferPos = ReadRaw(m_pbBuffer, BUFFER_SIZE);
      m_nConsumed = 0;
      if (m_nBufferPos == 0) {
        m_sourceEnd = true;
        if (m_parent_i_stream->GetLastError() == wxSTREAM_READ_ERROR) {
          Fail("Could not read the compressed data");
          break;
        }
      }
    }
    unsigned availIn = static_cast<unsigned>(m_nBufferPos - m_nConsumed);
    m_hZip->next_in = m_pbBuffer + m_nConsumed;
    m_hZip->avail_in = availIn;
    unsigned outBefore = m_hZip->avail_out;
    int rc = BZ2_bzDecompress(m_hZip);
    m_nConsumed += availIn - m_hZip->avail_in;
    if (rc == BZ_STREAM_END) {
      m_streamEnd = true;
      break;
    }
    if (rc != BZ_OK) {
      Fail("The compressed data is damaged (" + EngineText(rc) + ")");
      break;
    }
    // No input left and nothing more produced: the data ended before the
    // end-of-stream mark.
    if (m_sourceEnd && m_nConsumed == m_nBufferPos && m_hZip->avail_out == outBefore) {
      Fail("The compressed data ends before its end-of-stream mark");
      break;
    }
  }
  size_t produced = size - m_hZip->avail_out;
  if (produced == 0 && m_streamEnd && m_lasterror == wxSTREAM_NO_ERROR) m_lasterror = wxSTREAM_EOF;
  return produced;
}

// --------------------------------------------------------------- output ----

wxBZipOutputStream::wxBZipOutputStream(wxOutputStream& stream, int blockSize)
    : wxFilterOutputStream(stream), m_hZip(new bz_stream()) {
  m_hZip->bzalloc = nullptr;
  m_hZip->bzfree = nullptr;
  m_hZip->opaque = nullptr;
  if (BZ2_bzCompressInit(m_hZip, blockSize, 0, 0) == BZ_OK) {
    m_engineOk = true;
  } else {
    wxLogSysError("Could not initialize bzip compression engine!");
    m_lasterror = wxSTREAM_WRITE_ERROR;
    m_errorText = "Could not initialize bzip compression engine!";
  }
}

wxBZipOutputStream::~wxBZipOutputStream() {
  // Does not finish the stream: each write already did.
  if (m_engineOk) BZ2_bzCompressEnd(m_hZip);
  delete m_hZip;
}

size_t wxBZipOutputStream::WriteRaw(const void* buffer, size_t size) {
  return m_parent_o_stream->Write(buffer, size).LastWrite();
}

wxFileOffset wxBZipOutputStream::TellRawO() { return m_parent_o_stream->TellO(); }
wxFileOffset wxBZipOutputStream::SeekRawO(wxFileOffset, wxSeekMode) { return 0; }

bool wxBZipOutputStream::Run(const char* data, size_t size) {
  if (!m_engineOk) return false;
  char out[BUFFER_SIZE];
  m_hZip->next_in = const_cast<char*>(data);
  m_hZip->avail_in = static_cast<unsigned>(size);
  while (m_hZip->avail_in > 0) {
    m_hZip->next_out = out;
    m_hZip->avail_out = BUFFER_SIZE;
    int rc = BZ2_bzCompress(m_hZip, BZ_RUN);
    if (rc != BZ_RUN_OK) {
      Notice(wxString::Format("BrokeC %i", rc));
      m_errorText = "The compression engine failed (" + EngineText(rc) + ")";
      return false;
    }
    size_t produced = BUFFER_SIZE - m_hZip->avail_out;
    if (produced && WriteRaw(out, produced) != produced) {
      Notice("Broke");
      m_errorText = "The compressed data could not be written whole";
      return false;
    }
  }
  return true;
}

bool wxBZipOutputStream::Finish(char* out, size_t room) {
  if (!m_engineOk) return false;
  for (;;) {
    m_hZip->next_in = nullptr;
    m_hZip->avail_in = 0;
    m_hZip->next_out = out;
    m_hZip->avail_out = static_cast<unsigned>(room);
    int rc = BZ2_bzCompress(m_hZip, BZ_FINISH);
    if (rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
      Notice("ErrorFK");
      m_errorText = "The compression engine failed to finish (" + EngineText(rc) + ")";
      return false;
    }
    size_t produced = room - m_hZip->avail_out;
    if (produced && WriteRaw(out, produced) != produced) {
      Notice("Broke");
      m_errorText = "The compressed data could not be written whole";
      return false;
    }
    if (rc == BZ_STREAM_END) return true;
  }
}

size_t wxBZipOutputStream::OnSysWrite(const void* buffer, size_t size) {
  // One write is one complete stream: compress, then finish.
  char out[BUFFER_SIZE];
  if (!Run(static_cast<const char*>(buffer), size) || !Finish(out, BUFFER_SIZE)) {
    m_lasterror = wxSTREAM_WRITE_ERROR;
    return 0;
  }
  return size;
}

bool wxBZipOutputStream::Close() {
  if (!Finish(m_pbBuffer, BUFFER_SIZE)) return false;
  return m_parent_o_stream->IsOk();
}

// -------------------------------------------------------------- factory ----

wxIMPLEMENT_DYNAMIC_CLASS(wxBZipClassFactory, wxFilterClassFactory);

wxBZipClassFactory g_wxBZipClassFactory;

wxBZipClassFactory::wxBZipClassFactory() {
  if (this == &g_wxBZipClassFactory) PushFront();
}

const wxChar* const* wxBZipClassFactory::GetProtocols(wxStreamProtocolType type) const {
  static const wxChar* protocols[] = {wxT("bzip"), wxT("bzip2"), nullptr};
  static const wxChar* mimetypes[] = {wxT("application/x-bzip"),
                                      wxT("application/x-bzip-compressed-tar"), nullptr};
  static const wxChar* encodings[] = {wxT("bzip"), wxT("bzip2"), nullptr};
  static const wxChar* extensions[] = {wxT(".bz"), wxT(".bz2"), nullptr};
  static const wxChar* empty[] = {nullptr};
  switch (type) {
    case wxSTREAM_PROTOCOL: return protocols;
    case wxSTREAM_MIMETYPE: return mimetypes;
    case wxSTREAM_ENCODING: return encodings;
    case wxSTREAM_FILEEXT: return extensions;
  }
  return empty;
}

wxFilterInputStream* wxBZipClassFactory::NewStream(wxInputStream& stream) const {
  return new wxBZipInputStream(stream, false);
}
wxFilterOutputStream* wxBZipClassFactory::NewStream(wxOutputStream& stream) const {
  return new wxBZipOutputStream(stream, 4);
}
wxFilterInputStream* wxBZipClassFactory::NewStream(wxInputStream* stream) const {
  return new wxBZipInputStream(*stream, false);
}
wxFilterOutputStream* wxBZipClassFactory::NewStream(wxOutputStream* stream) const {
  return new wxBZipOutputStream(*stream, 4);
}

// ---------------------------------------------------------------- CBZip ----

bool CBZip::Failed(const wxString& why) {
  m_strError = why;
  wxLogError("%s", why);
  return false;
}

bool CBZip::Compress(wxString source, wxString destination) {
  m_strError.clear();
  wxFile in;
  if (!wxFileExists(source) || !in.Open(source, wxFile::read))
    return Failed("Cannot open " + source + " for compression");
  wxFileOutputStream out(destination);
  if (!out.IsOk()) return Failed("Cannot create " + destination);
  wxBZipOutputStream bz(out, 9);
  if (!bz.m_engineOk) return Failed("Could not initialize bzip compression engine!");
  // Streamed in steps, so memory does not grow with the batch; the result is
  // still one bzip2 stream.
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ssize_t n = in.Read(buf.data(), buf.size());
    if (n == wxInvalidOffset) return Failed("Cannot read " + source);
    if (n == 0) break;
    if (!bz.Run(buf.data(), static_cast<size_t>(n)))
      return Failed(bz.m_errorText + " while compressing " + source);
  }
  if (!bz.Finish(bz.m_pbBuffer, wxBZipOutputStream::BUFFER_SIZE))
    return Failed(bz.m_errorText + " while compressing " + source);
  if (!out.Close()) return Failed("Cannot write " + destination);
  return true;
}

bool CBZip::Decompress(wxString source, wxString destination) {
  m_strError.clear();
  if (!wxFileExists(source)) return Failed("Cannot open " + source + " for decompression");
  wxFileInputStream in(source);
  if (!in.IsOk()) return Failed("Cannot open " + source + " for decompression");
  wxFileOutputStream out(destination);
  if (!out.IsOk()) return Failed("Cannot create " + destination);
  wxBZipInputStream bz(in, false);
  std::vector<char> buf(256 * 1024);
  for (;;) {
    size_t n = bz.Read(buf.data(), buf.size()).LastRead();
    if (n > 0 && out.Write(buf.data(), n).LastWrite() != n)
      return Failed("Cannot write " + destination + " (disk full?)");
    if (bz.GetLastError() == wxSTREAM_READ_ERROR)
      return Failed(bz.GetErrorText() + ": " + source);
    if (n == 0) break;
  }
  if (!bz.IsStreamEnd())
    return Failed("The compressed data ends before its end-of-stream mark: " + source);
  // What follows the stream would be lost unseen: the file is not one stream.
  if (bz.GetUnusedInput() > 0 || in.TellI() < in.GetLength())
    return Failed("Data follows the end of the compressed stream: " + source);
  if (!out.Close()) return Failed("Cannot write " + destination);
  return true;
}
