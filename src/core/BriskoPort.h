// The web proxy's port for each compression level ([Brisko] compression). Header
// only: the router's firewall rules in the connection layer use the same numbers.
#pragma once

#include "core/Registry.h"

// 0 maximum 3119, 1 standard 3120, 2 minimum 3121, 3 none -1 (no proxy), other 0.
inline int BriskoPortNum(int compression) {
  switch (compression) {
    case BRISKO_MAXIMUM: return 3119;
    case BRISKO_STANDARD: return 3120;
    case BRISKO_MINIMUM: return 3121;
    case BRISKO_NONE: return -1;
    default: return 0;
  }
}
