// qntdump: lists the variables of an array file, or prints one of them as text or CSV.
#include <cstdio>
#include <cstring>

#include "qntread/qntread.h"
#include "qntread/qntshow.h"
#include "qntread/svgplot.h"

namespace {

// Turns a command line into one action on one array file: listing its variables, or writing a
// single variable as text, CSV or an SVG chart. main settles every argument before it reads the
// file, looks the name up in what was read, and hands the matrix found to one of the output calls.
// Results go to stdout and complaints to stderr, so redirected output holds results only. Once the
// file is read, branches set a status instead of returning, so that the file is freed and stdout
// flushed on each of those ways out.
constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD_FILE = 1; // unreadable or malformed file, or no such variable
constexpr int EXIT_USAGE = 2;

// The default panel size is spelled out here, while main takes it from QNT_SVG_DEFAULT_WIDTH and
// QNT_SVG_DEFAULT_HEIGHT; a change to those needs one here.
const char HELP[] =
    "usage: qntdump [--csv] FILE [NAME]\n"
    "       qntdump --svg [--time TIME] [--size WxH] FILE NAME > plot.svg\n"
    "\n"
    "Shows what a Level-5 array file holds.\n"
    "\n"
    "  qntdump FILE         list every variable: name, class, dimensions, and\n"
    "                       \"complex\" or \"logical\"; structure fields are indented\n"
    "                       under their structure, \"(k).field\" for element k of a\n"
    "                       structure array\n"
    "  qntdump FILE NAME    print one variable; members of structures by path,\n"
    "                       as in sx_xout.signals(2).values (element numbers from 1)\n"
    "  --csv                print the numeric matrix NAME as comma-separated values:\n"
    "                       one line per row (per index of the last dimension when\n"
    "                       there are more than two), a complex value as two columns\n"
    "  --svg                draw NAME as an SVG line chart: a numeric matrix one line\n"
    "                       per column against the row number, a structure log one\n"
    "                       panel per signal against the log's time\n"
    "  --time TIME          with --svg, the variable TIME as the horizontal axis\n"
    "  --size WxH           with --svg, the size of each panel (default 800x400)\n"
    "  --help               show this text\n"
    "\n"
    "Exit status: 0 on success, 1 for a file that cannot be read or is malformed or\n"
    "a NAME that is not in it (or that --svg cannot draw), 2 for a usage error.\n";

// Returns the usage status so that a caller can report and leave in one statement; argument is
// printed right after problem, and is "" when there is nothing to quote.
int usageError(const char *problem, const char *argument) {
  std::fprintf(stderr, "qntdump: %s%s\nTry 'qntdump --help'.\n", problem, argument);
  return EXIT_USAGE;
}

// qntdump --svg: the chart of matrix, against the variable at request.timeName when given.
int drawSvg(const QntFile *file, const char *path, const QntMatrix *matrix, QntSvgRequest request) {
  char message[QNT_MESSAGE_SIZE + 64];
  // request is a copy, so the time matrix found here is filled in for this chart only.
  if (request.timeName) {
    uint64_t element = QNT_WHOLE;
    const int32_t found =
        sx_QntFindPath(file, request.timeName, &request.time, &element, message, sizeof message);
    if (found != 0 || element != QNT_WHOLE) {
      std::fprintf(stderr, "qntdump: %s: %s\n", path,
                   found ? message : "--time needs a vector, not a structure element");
      // A path that resolves to a structure element leaves found at 0 and so ends with status 1;
      // only a lookup result of 2 counts as a usage error.
      return found == 2 ? EXIT_USAGE : EXIT_BAD_FILE;
    }
  }
  if (sx_QntWriteSvg(matrix, &request, stdout, message, sizeof message) != 0) {
    std::fprintf(stderr, "qntdump: %s\n", message);
    return EXIT_BAD_FILE;
  }
  return EXIT_OK;
}

} // namespace

int main(int argc, char **argv) {
  const char *positional[2] = {nullptr, nullptr};
  int numPositional = 0;
  bool csv = false;
  bool svg = false;
  const char *timePath = nullptr;
  const char *sizeText = nullptr;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char *argument = argv[i];
    // A lone "-" and an empty string fall through to the positional arguments, as does everything
    // after "--", so a NAME may start with a dash.
    if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
      if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        std::fputs(HELP, stdout);
        return EXIT_OK;
      }
      if (std::strcmp(argument, "--csv") == 0)
        csv = true;
      else if (std::strcmp(argument, "--svg") == 0)
        svg = true;
      else if (std::strcmp(argument, "--time") == 0 || std::strcmp(argument, "--size") == 0) {
        // The third character tells the two options apart: 't' in --time, 's' in --size. The next
        // argument is taken whatever it looks like, and a repeated option keeps its last value.
        if (i + 1 == argc) return usageError("missing value after ", argument);
        (argument[2] == 't' ? timePath : sizeText) = argv[++i];
      } else if (std::strcmp(argument, "--") == 0)
        optionsEnded = true;
      else
        return usageError("unknown option ", argument);
      continue;
    }
    if (numPositional == 2) return usageError("too many arguments: ", argument);
    positional[numPositional++] = argument;
  }
  if (numPositional == 0) return usageError("no FILE given", "");
  // At least FILE is present from here on, so a count below 2 means that NAME is missing.
  if (csv && numPositional < 2) return usageError("--csv needs a variable NAME", "");
  if (svg && csv) return usageError("--svg and --csv exclude each other", "");
  if (svg && numPositional < 2) return usageError("--svg needs a variable NAME", "");
  if (!svg && (timePath || sizeText)) return usageError("--time and --size go with --svg", "");
  uint32_t panelWidth = QNT_SVG_DEFAULT_WIDTH, panelHeight = QNT_SVG_DEFAULT_HEIGHT;
  if (sizeText && sx_QntParseSvgSize(sizeText, &panelWidth, &panelHeight) != 0)
    return usageError("--size needs WxH from 200x120 to 10000x10000, not ", sizeText);

  const char *path = positional[0];
  QntFile file;
  if (sx_QntReadFile(path, &file) != 0) {
    std::fprintf(stderr, "qntdump: %s: %s\n", path, file.message);
    return EXIT_BAD_FILE;
  }
  int status = EXIT_OK;
  if (numPositional == 1) {
    sx_QntList(&file, stdout);
  } else {
    const QntMatrix *matrix = nullptr;
    uint64_t element = QNT_WHOLE;
    char message[QNT_MESSAGE_SIZE + 64];
    const int32_t found =
        sx_QntFindPath(&file, positional[1], &matrix, &element, message, sizeof message);
    if (found != 0) {
      std::fprintf(stderr, "qntdump: %s: %s\n", path, message);
      status = found == 2 ? EXIT_USAGE : EXIT_BAD_FILE;
    } else if (svg) {
      const QntSvgRequest request{positional[1], element,    nullptr,
                                  timePath,      panelWidth, panelHeight};
      status = drawSvg(&file, path, matrix, request);
    } else if (csv) {
      // The element test comes first, so a structure element is refused before anything is
      // printed.
      if (element != QNT_WHOLE || sx_QntPrintCsv(matrix, stdout) != 0) {
        if (element != QNT_WHOLE)
          std::fprintf(stderr, "qntdump: --csv needs a numeric matrix; %s is a structure element\n",
                       positional[1]);
        else
          std::fprintf(stderr, "qntdump: --csv needs a numeric matrix; %s is a %s array\n",
                       positional[1], sx_QntClassName(matrix->arrayClass));
        // A variable without a CSV form is a usage error (2), whereas one that --svg cannot draw
        // gives 1.
        status = EXIT_USAGE;
      }
    } else {
      sx_QntPrint(matrix, element, positional[1], stdout);
    }
  }
  // matrix belongs to file, so its last use must come before this call.
  sx_QntFree(&file);
  // Buffered output may fail only when flushed, for instance on a full disk. An earlier failure
  // keeps its own status: a 2 stays 2.
  if (std::fflush(stdout) != 0 && status == EXIT_OK) {
    std::perror("qntdump: writing the output");
    status = EXIT_BAD_FILE;
  }
  return status;
}
