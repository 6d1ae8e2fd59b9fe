// The web-browsing session through the provider's compressing web proxy.
#pragma once

#include "clients/BriskoPort.h"

class CBrisko {
 public:
  // The proxy port of a compression level: 3119, 3120, 3121, -1 (no proxy), else 0.
  static int GetPortNum(t_brisko_compression_type level) { return BriskoPortNum(level); }
  static int GetPortNum(int level) { return BriskoPortNum(level); }
};
