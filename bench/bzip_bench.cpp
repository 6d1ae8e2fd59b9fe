// Compression throughput: CBZip against the bzip2 command (-9) on the same
// 50 MB mail-like file. Run by hand: bzip_bench [size-in-MB] [folder].
#include "BenchUtil.h"
#include "core/BZip.h"

#include <wx/filename.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Mail-like text with varying headers, quoted bodies and some 8-bit bytes.
void MakeMailFile(const std::string& path, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A linear congruential step with a fixed seed, so every run writes the same file and both
  // compressors get identical input.
  unsigned seed = 12345;
  size_t written = 0;
  // The loop stops only once a whole mail pushes `written` to `size` or past it, so the file ends
  // on a mail boundary and can exceed `size` by up to one mail.
  for (unsigned i = 0; written < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string m = "From: crew" + std::to_string(seed % 97) + "@vessel.example\r\n"
                    "To: family" + std::to_string((seed >> 8) % 511) + "@example.org\r\n"
                    "Subject: Noon report " + std::to_string(i) + "\r\n"
                    "Message-ID: <" + std::to_string(seed) + "." + std::to_string(i) + "@vessel>\r\n\r\n";
    // Each mail gets 8 to 27 body lines, since seed % 20 runs from 0 to 19, and the seed advances
    // again for every line.
    for (unsigned l = 0; l < 8 + seed % 20; ++l) {
      seed = seed * 1103515245u + 12345u;
      m += "Lat " + std::to_string(seed % 90) + "\xB0" + std::to_string((seed >> 7) % 60) +
           "' wind " + std::to_string((seed >> 3) % 40) + " kn, sea state " +
           std::to_string((seed >> 11) % 9) + ", all well on board. Caf\xE9 at eight.\r\n";
    }
    m += ".\r\n";
    out.write(m.data(), static_cast<std::streamsize>(m.size()));
    written += m.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer init;
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  std::string plain = dir + "/tallora-bench.txt";
  MakeMailFile(plain, mb * 1024 * 1024);
  // Sizes and rates use decimal megabytes: the default 50 * 1024 * 1024 = 52,428,800 bytes prints
  // as about 52.4 MB.
  double size = static_cast<double>(wxFileName::GetSize(plain).ToDouble()) / 1e6;

  CBZip bz;
  auto t0 = std::chrono::steady_clock::now();
  bool okc = bz.Compress(plain, plain + ".ours.bz2");
  double tc = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  bool okd = bz.Decompress(plain + ".ours.bz2", plain + ".ours.out");
  double td = Seconds(t0);

  t0 = std::chrono::steady_clock::now();
  // -k keeps the input for the later steps and the removal below, and -f overwrites leftovers of
  // an earlier run; the output lands at plain + ".bz2".
  int rc1 = RunProgram({"bzip2", "-9", "-k", "-f", plain});
  double tc2 = Seconds(t0);
  // The rename lets the decompress below write plain + ".tool" instead of overwriting the input
  // file.
  std::rename((plain + ".bz2").c_str(), (plain + ".tool.bz2").c_str());
  t0 = std::chrono::steady_clock::now();
  int rc2 = RunProgram({"bzip2", "-d", "-k", "-f", plain + ".tool.bz2"});
  double td2 = Seconds(t0);

  double zs = wxFileName::GetSize(plain + ".ours.bz2").ToDouble() / 1e6;
  double zs2 = wxFileName::GetSize(plain + ".tool.bz2").ToDouble() / 1e6;
  printf("input: %.1f MB mail-like text\n", size);
  printf("%-12s %12s %12s %14s\n", "", "compress", "decompress", "compressed");
  printf("%-12s %8.1f MB/s %8.1f MB/s %11.2f MB %s\n", "CBZip", size / tc, size / td, zs,
         okc && okd ? "" : "(FAILED)");
  printf("%-12s %8.1f MB/s %8.1f MB/s %11.2f MB %s\n", "bzip2 -9", size / tc2, size / td2, zs2,
         rc1 == 0 && rc2 == 0 ? "" : "(FAILED)");
  for (const char* suffix : {"", ".ours.bz2", ".ours.out", ".tool.bz2", ".tool"})
    std::remove((plain + suffix).c_str());
  // Only CBZip's round trip sets the exit status; the bzip2 results only mark their printed line.
  return okc && okd ? 0 : 1;
}
