// Replays a fuzz target's corpus without libFuzzer: every file of the folders (or the files)
// named on the command line, in name order, goes once through LLVMFuzzerTestOneInput. A broken
// property aborts the run; otherwise it prints how many inputs it replayed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> fichiers;
  for (int i = 1; i < argc; ++i) {
    const fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) fichiers.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      fichiers.push_back(p);
    } else {
      std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(fichiers.begin(), fichiers.end());
  if (fichiers.empty()) {
    std::fprintf(stderr, "no input to replay\n");
    return 2;
  }

  std::uintmax_t octets = 0;
  for (const auto& f : fichiers) {
    std::ifstream flux(f, std::ios::binary);
    const std::string contenu{std::istreambuf_iterator<char>(flux), std::istreambuf_iterator<char>()};
    if (!flux.good() && !flux.eof()) {
      std::fprintf(stderr, "cannot read %s\n", f.string().c_str());
      return 2;
    }
    octets += contenu.size();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(contenu.data()), contenu.size());
  }
  std::printf("%zu inputs replayed (%ju bytes)\n", fichiers.size(), octets);
  return 0;
}
