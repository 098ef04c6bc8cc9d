// Prints the dimensions and the last value of "sx_tout" in the file named by argv[1].
#include <cstdio>

#include "qntread/qntread.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  QntFile file{};
  if (sx_QntReadFile(argv[1], &file) != 0) {
    std::fprintf(stderr, "%s\n", file.message);
    return 1;
  }
  const QntMatrix *matrix = nullptr;
  uint64_t element = 0;
  char message[QNT_MESSAGE_SIZE];
  int status = sx_QntFindPath(&file, "sx_tout", &matrix, &element, message, sizeof message);
  if (status == 0)
    std::printf("%ux%u %.3f\n", matrix->dims[0], matrix->dims[1],
                sx_QntGetDouble(matrix, 0, matrix->numElements - 1));
  sx_QntFree(&file);
  return status;
}
