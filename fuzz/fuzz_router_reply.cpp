// The satellite router's replies as the dialler reads them: the 20-byte
// message header, the completion test of a reply collected over several
// messages, and the XML readers of router information, status and
// diagnostics. Any byte string must be read without a crash, a leak or a
// deep recursion.
#include "connection/IPDialCCPProto.h"
#include "core/XmlMarkup.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= CCP_HEADER_SIZE) {
    ReqRespHeader h = CCPHeaderFromBytes(data);
    // Round trip of the header as the dialler writes it.
    std::string again = CCPHeaderBytes(h);
    if (again.size() != CCP_HEADER_SIZE) __builtin_trap();
  }
  // The body as it is collected: bytes up to the first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  CCPReplyComplete(text);
  XmlNestingWithin(text, CCP_MAX_DEPTH);
  t_CCPRouterInfo info = CCPParseRouterInfo(text);
  if (info.ok) {
    int f1, f2, f3;
    CCPParseFirst(info.first, f1, f2, f3);
    CCPDefaultPassword(info.hwaddr);
    CCPCredentials(info.salt, info.hwaddr);
  }
  CCPParseStatus(text);
  int signal = 0;
  t_CarrierStatus carrier = CARRIER_DOWN;
  CCPParseDiags(text, signal, carrier);
  return 0;
}
