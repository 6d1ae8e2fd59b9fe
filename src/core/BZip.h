// bzip2 compression: whole-file helpers (CBZip) and the filter streams that
// carry data between a toolkit stream and libbz2. Every file written is a
// standard bzip2 file holding one stream.
#pragma once

#include "core/FileIO.h"

#include <wx/stream.h>
#include <wx/string.h>

#include <bzlib.h>
#include <atomic>
#include <cstdint>

// Decompresses what it reads from its source. A damaged stream, or a source
// that ends before the bzip2 end-of-stream mark, puts the stream in the
// wxSTREAM_READ_ERROR state; the normal end is wxSTREAM_EOF.
class wxBZipInputStream : public wxFilterInputStream {
 public:
  enum { BUFFER_SIZE = 5000 };

  explicit wxBZipInputStream(wxInputStream& stream, bool small = false);
  ~wxBZipInputStream() override;

  // True once the bzip2 end-of-stream mark was decoded.
  bool IsStreamEnd() const { return m_streamEnd; }
  // Why reading stopped with an error (empty while none).
  wxString GetErrorText() const { return m_errorText; }
  // Bytes read from the source and not taken by the engine (after the end of
  // the stream: what follows it).
  size_t GetUnusedInput() const { return m_nBufferPos - m_nConsumed; }

 protected:
  size_t OnSysRead(void* buffer, size_t size) override;
  size_t ReadRaw(void* buffer, size_t size);
  wxFileOffset TellRawI();
  wxFileOffset SeekRawI(wxFileOffset pos, wxSeekMode mode = wxFromStart);

 private:
  void Fail(const wxString& why);

  bz_stream* m_hZip;
  bool m_engineOk = false;
  char m_pbBuffer[BUFFER_SIZE];
  size_t m_nBufferPos = 0;   // valid bytes in the buffer
  size_t m_nConsumed = 0;    // of those, bytes the engine has taken
  bool m_sourceEnd = false;
  bool m_streamEnd = false;
  wxString m_errorText;
};

// Compresses what is written to it. Each Write is one complete bzip2 stream
// (the stream is finished at the end of the write).
class wxBZipOutputStream : public wxFilterOutputStream {
 public:
  enum { BUFFER_SIZE = 5000 };

  explicit wxBZipOutputStream(wxOutputStream& stream, int blockSize = 9);
  ~wxBZipOutputStream() override;

  // Finishes a stream still open; false on an engine error or short write.
  bool Close() override;

 protected:
  size_t OnSysWrite(const void* buffer, size_t size) override;
  size_t WriteRaw(const void* buffer, size_t size);
  wxFileOffset TellRawO();
  wxFileOffset SeekRawO(wxFileOffset pos, wxSeekMode mode = wxFromStart);

 private:
  // Feeds data to the engine (BZ_RUN) and writes what it produces.
  bool Run(const char* data, size_t size);
  // Finishes the stream (BZ_FINISH) and writes the rest.
  bool Finish(char* buffer, size_t room);

  bz_stream* m_hZip;
  bool m_engineOk = false;
  char m_pbBuffer[BUFFER_SIZE];
  wxString m_errorText;
};

// Both directions in one object: decompression of the input, compression
// (block size 4) of the output.
class wxBZipStream : public wxBZipInputStream, public wxBZipOutputStream {
 public:
  wxBZipStream(wxInputStream& input, wxOutputStream& output)
      : wxBZipInputStream(input, false), wxBZipOutputStream(output, 4) {}
};

class wxBZipClassFactory : public wxFilterClassFactory {
 public:
  wxBZipClassFactory();

  const wxChar* const* GetProtocols(wxStreamProtocolType type = wxSTREAM_PROTOCOL) const override;
  wxFilterInputStream* NewStream(wxInputStream& stream) const override;
  wxFilterOutputStream* NewStream(wxOutputStream& stream) const override;
  // The pointer forms do not take the stream over: it stays the caller's.
  wxFilterInputStream* NewStream(wxInputStream* stream) const override;
  wxFilterOutputStream* NewStream(wxOutputStream* stream) const override;

 private:
  wxDECLARE_DYNAMIC_CLASS(wxBZipClassFactory);
};

extern wxBZipClassFactory g_wxBZipClassFactory;

class CBZip {
 public:
  CBZip() {}
  virtual ~CBZip() {}

  // Compresses source into destination (created or emptied) at block size 9.
  // False when a file cannot be opened, the engine fails or a write is short.
  // The source is read in steps: memory does not grow with its size.
  bool Compress(wxString source, wxString destination);
  // Decompresses source into destination. False also when the data is
  // damaged or ends before the bzip2 end-of-stream mark.
  bool Decompress(wxString source, wxString destination);

  // The cause of the last failure, for the caller's log.
  wxString GetError() const { return m_strError; }

 private:
  bool Failed(const wxString& why);
  wxString m_strError;
};

// Streaming bzip2 of whole files (CBZip, the upload batch, the download block,
// "Net.Ini"): the memory used does not grow with the file. Every failure is
// reported in error.
// bzip2 -9 of source into target (one stream). Stops, failing, when *abort is set.
// `watch` (when given) is told what is read of the source.
bool BZipCompressFile(const wxString& source, const wxString& target, const std::atomic<bool>* abort,
                      wxString& error, CReadWatch* watch = nullptr);
// Whether the file `path` ends as a bzip2 stream ends: its end-of-stream mark
// and the stream's check, then at most a byte's padding. A stream cut short
// lacks it; the file is not decompressed (its last bytes are read). False
// (errno telling why, 0 when it does not end so) when it does not.
bool BZipEndsWhole(const wxString& path);
// Strict decompression: damaged data, a stream that stops short, an empty
// source or output beyond maxOut bytes fail. Several streams back to back are
// accepted. With writeFailure, a target that cannot be written is told from
// damaged data: the data is read to its end without it, and when it is sound
// writeFailure gets the write's error and the whole output's length.
bool BZipDecompressFile(const wxString& source, const wxString& target, int64_t maxOut,
                        wxString& error, WriteFailure* writeFailure = nullptr);
