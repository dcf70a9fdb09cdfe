/*
 * Reads a file from a byte offset to its end, opening it anew each time; reading the whole file is
 * the same from offset 0.
 */
#include "common/testing/log_file.h"

#include <fstream>
#include <sstream>

namespace common {

std::string readWholeFile(const std::string& path) {
  std::size_t offset = 0;
  return readNewText(path, offset);
}

std::string readNewText(const std::string& path, std::size_t& offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::stringstream text;
  text << in.rdbuf();
  std::string fresh = text.str();
  offset += fresh.size();
  return fresh;
}

}  // namespace common
