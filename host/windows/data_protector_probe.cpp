// A console tool for a real Windows account: protects a key with the system's data protection,
// reads it back and tells whether both steps worked.
#ifdef _WIN32

#include <cstdio>
#include <string>

#include "lumvane/protection/data_protector.h"

int main() {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  const auto protector = lumvane::createSystemDataProtector();
  auto [stored, error] = protector->protect(key);
  if (!stored) {
    std::printf("protect failed: %s\n", error->format().c_str());
    return 1;
  }
  auto [back, backError] = protector->unprotect(*stored);
  if (!back || *back != key || lumvane::isPlainHexKey(*stored)) {
    std::printf("unprotect failed: %s\n", backError ? backError->format().c_str() : "other key");
    return 1;
  }
  std::printf("protected as %s\n", stored->c_str());
  return 0;
}

#endif
