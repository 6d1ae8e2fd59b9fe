#include "core/BZip.h"
#include "core/MD5.h"
#include "core/Bytes.h"
#include "support/RunProgram.h"
#include "support/TestEnv.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Mail-like text: headers and body lines, with some 8-bit bytes.
std::string MailText(size_t n) {
  std::string s;
  unsigned i = 0;
  while (s.size() < n) {
    s += "From: sailor" + std::to_string(i % 17) + "@example.org\r\nSubject: position " +
         std::to_string(i) + "\r\n\r\nAll well aboard, wind NE 12 kn, caf\xE9 at noon.\r\n.\r\n";
    ++i;
  }
  s.resize(n);
  return s;
}

// The device whose every write fails for lack of space (wxFileExists sees
// regular files only).
bool HaveDevFull() { return ::access("/dev/full", W_OK) == 0; }

std::string BzipBuffer(const std::string& data) {
  std::vector<char> out(data.size() + data.size() / 100 + 700);
  unsigned len = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                           static_cast<unsigned>(data.size()), 9, 0, 0);
  return std::string(out.data(), len);
}

}  // namespace

TEST(BZip, RoundTripsAgreeWithTheBzip2Command) {
  TestEnv env(false);
  // Incompressible data whose compressed form is exactly two input buffers long.
  // The compressed size grows with the input: search for the input length.
  const size_t target = 2 * wxBZipInputStream::BUFFER_SIZE;
  size_t lo = 1000, hi = 20000;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (BzipBuffer(RandomBytes(mid, 7)).size() < target) lo = mid + 1; else hi = mid;
  }
  // Sizes are noisy around the trend: try nearby lengths and a few seeds.
  std::string exact;
  for (unsigned seed = 7; seed < 40 && exact.empty(); ++seed)
    for (size_t n = lo - 40; n < lo + 40 && exact.empty(); ++n)
      if (BzipBuffer(RandomBytes(n, seed)).size() == target) exact = RandomBytes(n, seed);
  ASSERT_FALSE(exact.empty());
  struct Case {
    const char* name;
    std::string data;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"one byte", "\xFF"},
      {"every byte value", RandomBytes(256 * 40, 1)},
      {"input a multiple of the buffer", MailText(5000 * 40)},
      {"compressed a multiple of the buffer", exact},
      {"incompressible 10000", RandomBytes(10000, 3)},
      {"more than one block", MailText(900000 * 2 + 777)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wxString plain = env.Path("plain"), ours = env.Path("ours.bz2"), back = env.Path("back");
    ASSERT_TRUE(WriteFileBytes(plain, c.data));
    CBZip bz;
    ASSERT_TRUE(bz.Compress(plain, ours));
    ASSERT_TRUE(bz.Decompress(ours, back));
    EXPECT_TRUE(ReadFileBytes(back) == c.data);
    // The standard tool reads ours ...
    wxString copy = env.Path("copy.bz2");
    WriteFileBytes(copy, ReadFileBytes(ours));
    ASSERT_EQ(RunProgram({"bzip2", "-d", "-f", std::string(copy.fn_str())}), 0);
    EXPECT_TRUE(ReadFileBytes(env.Path("copy")) == c.data);
    // ... and we read the standard tool's.
    WriteFileBytes(env.Path("tool"), c.data);
    ASSERT_EQ(RunProgram({"bzip2", "-9", "-f", std::string(env.Path("tool").fn_str())}), 0);
    ASSERT_TRUE(bz.Decompress(env.Path("tool.bz2"), back));
    EXPECT_TRUE(ReadFileBytes(back) == c.data);
  }
}

TEST(BZip, DamagedOrShortDataIsAFailure) {
  TestEnv env(false);
  std::string data = MailText(300000);
  std::string good = BzipBuffer(data);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string compressed;
  };
  std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() - 10)},
      {"cut at half", good.substr(0, good.size() / 2)},
      {"damaged", flipped},
      {"not bzip2", "plain text, not compressed"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    WriteFileBytes(env.Path("in.bz2"), c.compressed);
    CBZip bz;
    EXPECT_FALSE(bz.Decompress(env.Path("in.bz2"), env.Path("out"))) << c.name;
    EXPECT_FALSE(bz.GetError().empty()) << c.name;
    EXPECT_FALSE(log.errors.empty()) << c.name;
  }
}

// Bytes after the end of the compressed stream are never dropped unseen: the
// output would be short of them and still reported whole.
TEST(BZip, DataAfterTheStreamIsNotSilentlyDropped) {
  TestEnv env(false);
  std::string a = MailText(30000), b = MailText(7000);
  struct Case {
    const char* name;
    std::string compressed;
  } cases[] = {
      {"two streams back to back", BzipBuffer(a) + BzipBuffer(b)},
      {"garbage after the stream", BzipBuffer(a) + "trailing"},
      {"one byte after the stream", BzipBuffer(a) + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    LogCapture log;
    WriteFileBytes(env.Path("in.bz2"), c.compressed);
    CBZip bz;
    bool ok = bz.Decompress(env.Path("in.bz2"), env.Path("out"));
    EXPECT_FALSE(ok && ReadFileBytes(env.Path("out")) == a) << c.name << ": reported whole, yet short";
  }
}

TEST(BZip, FilesThatCannotBeOpenedOrWrittenFail) {
  TestEnv env(false);
  WriteFileBytes(env.Path("plain"), MailText(50000));
  WriteFileBytes(env.Path("good.bz2"), BzipBuffer(MailText(50000)));
  LogCapture log;
  CBZip bz;
  EXPECT_FALSE(bz.Compress(env.Path("missing"), env.Path("x.bz2")));
  EXPECT_FALSE(bz.Compress(env.Path("plain"), env.Path("no/such/folder/x.bz2")));
  EXPECT_FALSE(bz.Decompress(env.Path("missing.bz2"), env.Path("x")));
  EXPECT_FALSE(bz.Decompress(env.Path("good.bz2"), env.Path("no/such/folder/x")));
  // A full disk: every short write is a failure, never success.
  if (HaveDevFull()) {
    EXPECT_FALSE(bz.Compress(env.Path("plain"), "/dev/full"));
    EXPECT_FALSE(bz.Decompress(env.Path("good.bz2"), "/dev/full"));
  }
}

// A target with no room is no damage of the data: the caller that asks learns
// the system's reason and how much room the whole output needs, measured by
// reading the data to its end; data that proves damaged on the way is damaged.
TEST(BZip, ATargetWithNoRoomIsToldFromDamagedData) {
  if (!HaveDevFull()) GTEST_SKIP() << "no /dev/full";
  TestEnv env(false);
  const std::string text = MailText(3000000);  // several bzip2 blocks
  const std::string whole = BzipBuffer(text);
  struct Case {
    const char* name;
    std::string compressed;
    int err;         // what the caller learns
    int64_t needed;
  } cases[] = {
      {"sound data", whole, ENOSPC, (int64_t)text.size()},
      {"data cut short after its first block", whole.substr(0, whole.size() * 2 / 3), 0, 0},
  };
  for (const Case& c : cases) {
    WriteFileBytes(env.Path("in.bz2"), c.compressed);
    wxString error;
    WriteFailure failure;
    failure.err = -1;
    EXPECT_FALSE(BZipDecompressFile(env.Path("in.bz2"), "/dev/full", INT64_MAX, error, &failure)) << c.name;
    EXPECT_EQ(failure.err, c.err) << c.name << ": " << error;
    EXPECT_EQ(failure.needed, c.needed) << c.name;
    EXPECT_EQ(error.Contains("No space left on device"), c.err != 0) << c.name << ": " << error;
  }
}

TEST(BZip, EachWriteOfTheFilterStreamIsOneWholeStream) {
  TestEnv env(false);
  std::string data = MailText(20000);
  wxMemoryOutputStream mem;
  {
    wxBZipOutputStream out(mem, 9);
    EXPECT_EQ(out.Write(data.data(), data.size()).LastWrite(), data.size());
    // A second write meets a finished stream: refused, reported, nothing written.
    size_t before = mem.GetLength();
    EXPECT_EQ(out.Write("more", 4).LastWrite(), 0u);
    EXPECT_EQ(mem.GetLength(), before);
    EXPECT_FALSE(out.IsOk());
  }
  std::vector<wxString> notices = env.ctx().Notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_TRUE(notices[0].StartsWith("BrokeC "));

  std::string compressed(mem.GetLength(), '\0');
  mem.CopyTo(&compressed[0], compressed.size());
  wxMemoryInputStream src(compressed.data(), compressed.size());
  wxBZipInputStream in(src, false);
  std::string back;
  char buf[777];  // an odd step size across the engine's buffers
  for (;;) {
    size_t n = in.Read(buf, sizeof buf).LastRead();
    back.append(buf, n);
    if (n == 0) break;
  }
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(in.IsStreamEnd());
  EXPECT_EQ(in.GetLastError(), wxSTREAM_EOF);
}

TEST(BZip, FactoryIsRegisteredUnderItsNames) {
  const wxFilterClassFactory* f = wxFilterClassFactory::Find("bzip2");
  ASSERT_EQ(f, &g_wxBZipClassFactory);
  EXPECT_EQ(wxFilterClassFactory::Find(".bz2", wxSTREAM_FILEEXT), f);
  EXPECT_EQ(wxFilterClassFactory::Find("application/x-bzip", wxSTREAM_MIMETYPE), f);
  wxMemoryOutputStream mem;
  {
    std::unique_ptr<wxFilterOutputStream> out(f->NewStream(&mem));
    out->Write("abc", 3);
  }
  // The target stays the caller's and holds a whole stream.
  EXPECT_GT(mem.GetLength(), 10);
}

TEST(MD5, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {std::string("\xE9\x00\xFF", 3), "b50f47464d700373b71c1c38b947531c"},
  };
  for (const Case& c : cases) {
    CMD5 bytes;
    bytes.Update(reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size());
    bytes.Finalize();
    EXPECT_EQ(bytes.HexDigest(), c.hex);
    // A string that carries the bytes gives the same digest.
    CMD5 text;
    text.Update(BytesToWx(c.input));
    text.Finalize();
    EXPECT_EQ(text.HexDigest(), c.hex);
  }
  // Fed in pieces, the digest is the same.
  CMD5 pieces;
  pieces.Update(std::string("message "));
  pieces.Update(std::string("digest"));
  pieces.Finalize();
  unsigned char d[16];
  pieces.Digest(d);
  EXPECT_EQ(d[0], 0xf9);
  EXPECT_EQ(d[15], 0xd0);
}

// An empty file holds no compressed data at all: decompressing it is a
// failure, never an empty success.
TEST(BZip, AnEmptyFileIsNoCompressedData) {
  TestEnv env(false);
  WriteFileBytes(env.Path("empty.bz2"), "");
  wxString error;
  EXPECT_FALSE(BZipDecompressFile(env.Path("empty.bz2"), env.Path("out"), INT64_MAX, error));
  EXPECT_NE(error.Find("holds no compressed data"), wxNOT_FOUND) << error;
  // An empty stream is compressed data: it gives an empty file.
  WriteFileBytes(env.Path("stream.bz2"), BzipBuffer(""));
  EXPECT_TRUE(BZipDecompressFile(env.Path("stream.bz2"), env.Path("out"), INT64_MAX, error)) << error;
  EXPECT_EQ(ReadFileBytes(env.Path("out")), "");
}
