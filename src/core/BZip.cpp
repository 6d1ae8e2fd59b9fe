/*
 * Provides bzip2 compression and decompression in three forms: wx filter streams that wrap a
 * parent stream, a class factory that offers them by protocol, MIME type, encoding and file
 * extension, and whole-file helpers on raw descriptors that CBZip wraps to keep its last error
 * text. Each stream object owns one libbzip2 engine. The engine is created in the constructor and
 * ended in the destructor only when its init succeeded, and m_engineOk gates every call in
 * between. Failures are kept as text rather than thrown. The input stream keeps only its first
 * failure and refuses all later reads. The file helpers report through an error string and, for
 * decompression, an optional record of how much room the output needed. BZipEndsWhole checks only
 * a file's last bytes for the stream end mark.
 */
#include "core/BZip.h"
#include "core/AppContext.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include "core/FileIO.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Maps a libbzip2 return code to a short phrase for error texts; any code not listed, success
// codes included, falls back to "error N".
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
  // Null allocator hooks make libbzip2 use its default allocation; they must be set before the
  // Init call reads them.
  m_hZip->bzalloc = nullptr;
  m_hZip->bzfree = nullptr;
  m_hZip->opaque = nullptr;
  // Verbosity is 0, and small selects libbzip2's slower, lower-memory decompression; m_engineOk is
  // set only on success so the destructor never ends an engine that was not started.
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

// Only the first reason is kept, so a later consequential failure cannot hide the cause, while the
// stream error state is set on every call.
void wxBZipInputStream::Fail(const wxString& why) {
  if (m_errorText.empty()) m_errorText = why;
  m_lasterror = wxSTREAM_READ_ERROR;
}

size_t wxBZipInputStream::ReadRaw(void* buffer, size_t size) {
  return m_parent_i_stream->Read(buffer, size).LastRead();
}

wxFileOffset wxBZipInputStream::TellRawI() { return m_parent_i_stream->TellI(); }
wxFileOffset wxBZipInputStream::SeekRawI(wxFileOffset, wxSeekMode) { return 0; }

// Decompresses into the caller's buffer until it is full, the end mark is reached or a failure is
// recorded. Input persists in m_pbBuffer across calls: m_nBufferPos counts the bytes it holds and
// m_nConsumed those the engine took, so unconsumed input carries into the next call.
size_t wxBZipInputStream::OnSysRead(void* buffer, size_t size) {
  if (!m_engineOk) {
    Fail("Could not initialize bzip decompression engine!");
    return 0;
  }
  if (!m_errorText.empty()) {  // a damaged stream stays failed
    m_lasterror = wxSTREAM_READ_ERROR;
    return 0;
  }
  // Once the end mark was met, every later read returns 0 with EOF, and bytes after the mark are
  // never handed to the engine.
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
      // A zero-byte read marks the source ended; a parent read error fails at once, while a plain
      // end leaves the test below to decide whether the data was whole.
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
    // The engine is offered only the unconsumed slice, and the drop in avail_in is what it took:
    // offering 4096 and leaving 100 advances m_nConsumed by 3996.
    unsigned availIn = static_cast<unsigned>(m_nBufferPos - m_nConsumed);
    m_hZip->next_in = m_pbBuffer + m_nConsumed;
    m_hZip->avail_in = availIn;
    // Output room before the call, so the cut-short test can see whether this call produced
    // anything.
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
  // Output is counted from the room left: size 1000 with avail_out 400 gives 600. What was decoded
  // before a failure is still returned, and EOF is set only on a call that produced nothing.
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
  // blockSize is the bzip2 block size in units of 100k (1 to 9); work factor 0 takes the library
  // default.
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

// Feeds the data with BZ_RUN until the engine has taken all of it, writing each output chunk to
// the parent as it appears. A pass may produce nothing, since the engine holds data until a block
// fills. On failure it overwrites m_errorText and shows a notice.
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

// Repeats BZ_FINISH with no input, writing each chunk through out (room bytes) to the parent.
// BZ_FINISH_OK means output is still pending, so it loops until BZ_STREAM_END.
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
  // A Run failure skips Finish; either way the write reports 0 bytes taken and sets a write error.
  if (!Run(static_cast<const char*>(buffer), size) || !Finish(out, BUFFER_SIZE)) {
    m_lasterror = wxSTREAM_WRITE_ERROR;
    return 0;
  }
  return size;
}

// Finishes using m_pbBuffer as scratch, and succeeds only when the parent stream is still usable
// afterwards.
bool wxBZipOutputStream::Close() {
  if (!Finish(m_pbBuffer, BUFFER_SIZE)) return false;
  return m_parent_o_stream->IsOk();
}

// -------------------------------------------------------------- factory ----

wxIMPLEMENT_DYNAMIC_CLASS(wxBZipClassFactory, wxFilterClassFactory);

// The one global instance registers itself at the front of wx's filter factory list on
// construction; other instances of the class are not registered.
wxBZipClassFactory g_wxBZipClassFactory;

wxBZipClassFactory::wxBZipClassFactory() {
  if (this == &g_wxBZipClassFactory) PushFront();
}

// Each list ends in a null entry; a type not handled gets the empty list.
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

// Factory-made streams decompress with the normal algorithm and compress with block size 4.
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
  // Stores and logs the reason, and returns false so callers can return Failed(...) directly.
  m_strError = why;
  wxLogError("%s", why);
  return false;
}

bool CBZip::Compress(wxString source, wxString destination) {
  m_strError.clear();
  wxString error;
  // The previous error is cleared first; the file helper runs with no abort flag and no read
  // watch.
  if (!BZipCompressFile(source, destination, nullptr, error)) return Failed("Compression failed: " + error);
  return true;
}

bool CBZip::Decompress(wxString source, wxString destination) {
  m_strError.clear();
  wxString error;
  // INT64_MAX as the output cap leaves decompressed size effectively unlimited.
  if (!BZipDecompressFile(source, destination, INT64_MAX, error))
    return Failed("Decompression failed: " + error);
  return true;
}

// ------------------------------------------------------ whole files ----

namespace {

// Opens source to read and target afresh to write; false with the cause in
// error (and nothing left open) when either fails.
bool OpenSourceAndTarget(const wxString& source, const wxString& target, int& in, int& out,
                         wxString& error) {
  // Never through a link, never waiting on a FIFO, whichever end; the target
  // may be a device named as such (the full disk a test stands in with).
  in = OpenDataFile(source, "BZip", kMailFileLimit);
  if (in < 0) {
    error = RefusedFileText(source, errno, kMailFileLimit);
    return false;
  }
  // The target is created or truncated with mode 0600; O_NOFOLLOW refuses a symbolic link as the
  // last component, and O_NONBLOCK keeps the open from waiting on a FIFO with no reader.
  out = ::open(PathBytes(target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  // With the file open, blocking is restored so later writes wait rather than return short.
  if (out >= 0) fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
  if (out < 0) {
    error = wxString::Format("cannot create %s: %s", target, strerror(errno));
    ::close(in);
    return false;
  }
  return true;
}

// Closes both; a target that fails to close turns a success into a write error.
bool CloseSourceAndTarget(int in, int out, const wxString& target, bool ok, wxString& error) {
  ::close(in);
  // The target's close is checked because write errors can surface only there; it is reported only
  // when nothing failed earlier, so the first cause stays in error.
  if (::close(out) != 0 && ok) {
    error = wxString::Format("write error on %s: %s", target, strerror(errno));
    ok = false;
  }
  return ok;
}

}  // namespace


// True when the file ends in a bzip2 end mark. On false, errno holds the I/O cause or is 0 when
// the file was read but no mark was found. Nothing is decompressed, so a true result says the end
// survived, not that the data is sound.
bool BZipEndsWhole(const wxString& path) {
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  // The end mark (48 bits) and the check (32 bits) are the stream's last
  // bits, then padding to a whole byte: within its last 11 bytes.
  unsigned char tail[11];
  struct stat st;
  size_t n = 0;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno ? errno : EIO;
  } else {
    // A file shorter than 11 bytes is read whole; pread takes the last n bytes at offset size
    // minus n.
    n = (size_t)std::min<off_t>(st.st_size, (off_t)sizeof tail);
    const ssize_t r = n ? ::pread(fd, tail, n, st.st_size - (off_t)n) : 0;
    // A short read counts as EIO.
    if (r != (ssize_t)n) err = r < 0 ? (errno ? errno : EIO) : EIO;
  }
  ::close(fd);
  errno = err;
  if (err) return false;
  const uint64_t kEndMark = 0x177245385090ULL;
  const size_t bits = n * 8;
  auto bit = [&](size_t i) { return (tail[i / 8] >> (7 - i % 8)) & 1; };
  // The stream stops at an unknown bit of its last byte, so each pad of 0 to 7 bits is tried. The
  // mark must begin 80 plus pad bits before the end, with 32 check bits and pad zero bits after
  // it. With 11 bytes (88 bits) and pad 3, the mark starts at bit 5 and bits 85 to 87 must be
  // zero.
  for (size_t pad = 0; pad < 8; ++pad) {
    // Too few bits for this pad means no wider pad fits either.
    if (bits < 80 + pad) break;
    const size_t at = bits - pad - 80;
    uint64_t mark = 0;
    // Bits are taken most significant first within each byte.
    for (size_t i = 0; i < 48; ++i) mark = (mark << 1) | (uint64_t)bit(at + i);
    bool zeros = true;
    for (size_t i = bits - pad; i < bits; ++i) zeros = zeros && bit(i) == 0;
    if (mark == kEndMark && zeros) return true;
  }
  errno = 0;
  return false;
}

// Compresses a whole file at block size 9 in 64 KiB chunks. The abort flag is checked once per
// pass and a cancel is reported as "cancelled". A watch, when given, sees the descriptor, then
// every byte read, then the end.
bool BZipCompressFile(const wxString& source, const wxString& target, const std::atomic<bool>* abort,
                      wxString& error, CReadWatch* watch) {
  int in, out;
  if (!OpenSourceAndTarget(source, target, in, out, error)) return false;
  if (watch) watch->Opened(in);
  bz_stream bz;
  memset(&bz, 0, sizeof bz);
  bool ok = BZ2_bzCompressInit(&bz, 9, 0, 0) == BZ_OK;
  if (!ok) error = "could not initialize bzip compression engine";
  std::vector<char> inBuf(1 << 16), outBuf(1 << 16);
  bool eof = false;
  while (ok) {
    if (abort && *abort) {
      error = "cancelled";
      ok = false;
      break;
    }
    // New input is read only after the engine has drained the last chunk. At end of file the
    // action becomes BZ_FINISH, repeated with no input until BZ_STREAM_END.
    if (bz.avail_in == 0 && !eof) {
      ssize_t r = ReadSome(in, inBuf.data(), inBuf.size());
      if (r < 0) {
        error = wxString::Format("read error on %s: %s", source, strerror(errno));
        ok = false;
        break;
      }
      if (r == 0) eof = true;
      if (watch && r > 0) watch->Read(inBuf.data(), (size_t)r);
      if (watch && eof) watch->Ended(in);
      bz.next_in = inBuf.data();
      bz.avail_in = (unsigned)r;
    }
    bz.next_out = outBuf.data();
    bz.avail_out = (unsigned)outBuf.size();
    int rc = BZ2_bzCompress(&bz, eof ? BZ_FINISH : BZ_RUN);
    bool done = rc == BZ_STREAM_END;
    if (!done && rc != BZ_RUN_OK && rc != BZ_FINISH_OK) {
      error = wxString::Format("bzip compression error %d", rc);
      ok = false;
      break;
    }
    size_t produced = outBuf.size() - bz.avail_out;
    if (produced && !WriteAll(out, outBuf.data(), produced)) {
      error = wxString::Format("write error on %s: %s", target, strerror(errno));
      ok = false;
      break;
    }
    if (done) break;
  }
  BZ2_bzCompressEnd(&bz);
  // The target is not removed on failure; it keeps whatever was written before the error.
  return CloseSourceAndTarget(in, out, target, ok, error);
}

// Decompresses a file that may hold several bzip2 streams back to back, writing their output in
// order. maxOut caps the total output. When writeFailure is given, a target write error does not
// stop the run: decoding goes on only to measure the full output size.
bool BZipDecompressFile(const wxString& source, const wxString& target, int64_t maxOut,
                             wxString& error, WriteFailure* writeFailure) {
  if (writeFailure) *writeFailure = WriteFailure();
  int in, out;
  if (!OpenSourceAndTarget(source, target, in, out, error)) return false;
  int writeErr = 0;  // the target failed: the rest is only measured
  std::vector<char> inBuf(1 << 16), outBuf(1 << 18);
  bz_stream bz;
  memset(&bz, 0, sizeof bz);
  bool inStream = false;  // a stream has begun and not yet ended
  bool anyStream = false;
  bool ok = true;
  bool eof = false;
  int64_t total = 0;
  for (;;) {
    if (bz.avail_in == 0 && !eof) {
      ssize_t r = ReadSome(in, inBuf.data(), inBuf.size());
      if (r < 0) {
        error = wxString::Format("read error on %s: %s", source, strerror(errno));
        ok = false;
        break;
      }
      if (r == 0) eof = true;
      bz.next_in = inBuf.data();
      bz.avail_in = (unsigned)r;
    }
    // Each stream gets a fresh engine. The pending input pointer and count are saved across the
    // memset that wipes them, so bytes left after one stream's end begin the next.
    if (!inStream) {
      if (bz.avail_in == 0 && eof) {
        // A clean end between streams; with no stream at all there was
        // nothing to decompress, which is no success.
        if (!anyStream) {
          error = wxString::Format("%s holds no compressed data", source);
          ok = false;
        }
        break;
      }
      char* next = bz.next_in;
      unsigned avail = bz.avail_in;
      memset(&bz, 0, sizeof bz);
      if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
        error = "could not initialize bzip decompression engine";
        ok = false;
        break;
      }
      bz.next_in = next;
      bz.avail_in = avail;
      inStream = true;
      anyStream = true;
    }
    bz.next_out = outBuf.data();
    bz.avail_out = (unsigned)outBuf.size();
    unsigned availBefore = bz.avail_in;
    int rc = BZ2_bzDecompress(&bz);
    size_t produced = outBuf.size() - bz.avail_out;
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      error = wxString::Format("damaged compressed data (bzip error %d)", rc);
      ok = false;
      break;
    }
    total += (int64_t)produced;
    // The cap is checked before writing, so a chunk that crosses it is never written: with maxOut
    // 1000 and total 900, a further 256 KiB chunk fails with nothing written.
    if (total > maxOut) {
      error = "decompressed data larger than allowed";
      ok = false;
      break;
    }
    // After the first write error writeErr is nonzero, so no further writes are tried while the
    // size is still counted.
    if (produced && !writeErr && !WriteAll(out, outBuf.data(), produced)) {
      writeErr = errno ? errno : EIO;
      error = wxString::Format("write error on %s: %s", target, strerror(writeErr));
      if (!writeFailure) {
        ok = false;
        break;
      }
    }
    // The engine is ended at once; leftover input then starts another stream, or the loop ends
    // cleanly between streams.
    if (rc == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&bz);
      inStream = false;
      continue;
    }
    // Cut short only when the input is exhausted and the call neither took nor produced anything.
    // Requiring availBefore of 0 lets one call with empty input flush buffered output first.
    if (eof && bz.avail_in == 0 && produced == 0 && availBefore == 0) {
      error = "compressed data ends before the end of its stream";
      ok = false;
      break;
    }
  }
  if (inStream) BZ2_bzDecompressEnd(&bz);
  // Reached with writeErr set only when writeFailure was given. When decoding itself failed, that
  // cause is reported instead, and needed is the full decompressed size.
  if (writeErr && ok) {
    // Sound data that found no room: the caller learns how much it needs.
    writeFailure->err = writeErr;
    writeFailure->needed = total;
    ok = false;
  }
  return CloseSourceAndTarget(in, out, target, ok, error);
}

