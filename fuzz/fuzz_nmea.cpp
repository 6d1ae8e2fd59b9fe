// The NMEA parser fed any bytes, in portions whose sizes the input chooses: no
// read or write may leave its fixed buffers, and every text stays terminated.
#include "position/NMEAParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the portion size (1 to 64 bytes, 0 = all at once).
  size_t step = data[0] % 65;
  ++data;
  --size;
  if (step == 0) step = size ? size : 1;

  CNMEAParser parser;
  for (size_t at = 0; at < size; at += step) {
    size_t n = size - at < step ? size - at : step;
    parser.ParseBuffer(data + at, (uint32_t)n);
    if (at / step == 3) parser.Reset();  // a reset between reads keeps the stream going
  }

  if (strnlen(parser.m_szRMBOriginWaypoint, sizeof parser.m_szRMBOriginWaypoint) >=
          sizeof parser.m_szRMBOriginWaypoint ||
      strnlen(parser.m_szRMBDestWaypoint, sizeof parser.m_szRMBDestWaypoint) >= sizeof parser.m_szRMBDestWaypoint)
    abort();
  if (parser.m_nState > CNMEAParser::stateChecksum2) abort();
  // The counters sit beside the buffers inside the object, where the sanitizer
  // does not look: a write past a buffer shows as a count that cannot be.
  size_t starts = 0;
  for (size_t i = 0; i < size; ++i) starts += data[i] == '$';
  uint64_t known = (uint64_t)parser.m_dwGGACount + parser.m_dwGSACount + parser.m_dwGSVCount +
                   parser.m_dwRMBCount + parser.m_dwRMCCount + parser.m_dwZDACount;
  if (parser.m_dwCommandCount > starts || known > parser.m_dwCommandCount) abort();

  // Field extraction straight from the input, at any field number and size.
  char text[300];
  size_t len = size < sizeof text - 1 ? size : sizeof text - 1;
  memcpy(text, data, len);
  text[len] = 0;
  char field[32];
  for (int n = 0; n < 20; ++n) {
    int dest = 1 + n % (int)sizeof field;
    if (parser.GetField(text, field, n, dest) && strnlen(field, dest) >= (size_t)dest) abort();
  }
  return 0;
}
