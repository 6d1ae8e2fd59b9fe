/*
 * Shifts a fixed port by a positive offset from the environment: "100" turns 3020 into 3120. A bad
 * offset leaves the port unchanged.
 */
#include "app/LocalPorts.h"

#include <cstdlib>

int LocalPort(int fixedPort) {
  const char* offset = std::getenv("TALLORA_TEST_PORT_OFFSET");
  if (!offset || !*offset) return fixedPort;
  char* end = nullptr;
  long value = std::strtol(offset, &end, 10);
  if (*end != '\0' || value <= 0 || fixedPort + value > 65535) return fixedPort;
  return fixedPort + (int)value;
}
