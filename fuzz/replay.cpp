// Runs the fuzz target over every file of the directories or files named,
// as libFuzzer would, for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "scan_target.h"

namespace {

int replay(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    std::exit(1);
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(f), {}};
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         bytes.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The target moves into a scratch directory: gather the inputs first.
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    const auto arg = std::filesystem::absolute(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        paths.push_back(entry.path());
      }
    } else {
      paths.push_back(arg);
    }
  }
  int inputs = 0;
  for (const auto& path : paths) {
    inputs += replay(path);
  }
  // stdout belongs to the tool under test: report on stderr.
  std::fprintf(stderr, "replayed %d inputs, every invariant held\n", inputs);
  return inputs > 0 ? 0 : 1;
}
