#pragma once

#include <fstream>
#include <string>

namespace bench {

// A kibibyte figure of /proc/self/status ("VmRSS", "VmHWM") in MiB; 0 when it is not there.
inline double statusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) {
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
  }
  return 0;
}

// Lets the peak resident memory ("VmHWM") start again from the current one.
inline bool resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

}  // namespace bench
