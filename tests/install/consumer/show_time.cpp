// Lists the file named by argv[1] through the installed inspector's library, or with "svg" as
// argv[2] draws its "sx_tout" through the installed chart library, as qntdump would.
#include <cstdio>
#include <cstring>

#include "plot/svgplot.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"

int main(int argc, char **argv) {
  if (argc != 2 && (argc != 3 || std::strcmp(argv[2], "svg") != 0)) return 2;
  QntFile file{};
  if (sx_QntReadFile(argv[1], &file) != 0) {
    std::fprintf(stderr, "%s\n", file.message);
    return 1;
  }
  int status = 0;
  if (argc == 2) {
    sx_QntList(&file, stdout);
  } else {
    const QntMatrix *matrix = nullptr;
    uint64_t element = 0;
    char message[QNT_MESSAGE_SIZE];
    status = sx_QntFindPath(&file, "sx_tout", &matrix, &element, message, sizeof message);
    const QntSvgRequest request{
        "sx_tout", QNT_WHOLE, nullptr, nullptr, QNT_SVG_DEFAULT_WIDTH, QNT_SVG_DEFAULT_HEIGHT};
    if (status == 0) status = sx_QntWriteSvg(matrix, &request, stdout, message, sizeof message);
    if (status != 0) std::fprintf(stderr, "%s\n", message);
  }
  sx_QntFree(&file);
  return status;
}
