// Writes the assembled files of the reader's corpus (tests/qntread/assembled_corpus.h) into the
// directory named on the command line; the corpus test checks that the committed copies in
// tests/qntread/corpus are what this program writes.
#include <cstdio>
#include <fstream>
#include <string>

#include "qntread/assembled_corpus.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIRECTORY\n");
    return 2;
  }
  for (const support::AssembledFile &file : support::assembledCorpus()) {
    const std::string path = std::string(argv[1]) + "/" + file.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "make_corpus: %s was not written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
