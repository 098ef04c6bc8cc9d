// qntdump: lists the variables of an array file, prints one of them as text or CSV, draws one
// as an SVG chart, checks the file against the strict form this system writes, or compares two
// files (qntdiff.h).
//
// The folder: this is the command; it parses the command line and hands each mode to the
// library beside it: the listing, printing and CSV (qntshow.cpp), the comparison (qntdiff.cpp),
// the progress line (qntprogress.cpp), the charts (plot/) and the reader (qntread/); --recover
// and --list of a journal go to the writer's recovery (arrayfile/recover.h).
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "arrayfile/recover.h"
#include "plot/svgplot.h"
#include "qntdump/qntdiff.h"
#include "qntdump/qntprogress.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"

namespace {

constexpr int EXIT_OK = 0;
// One rule: 1 for a file or variable that cannot be shown (unreadable or malformed file, no
// such variable, one that --csv or --svg cannot show, failed output), 2 for a malformed command
// line (a malformed path included).
constexpr int EXIT_BAD_FILE = 1;
constexpr int EXIT_USAGE = 2;

const char HELP[] =
    "usage: qntdump [--csv [--dense]] FILE [NAME]\n"
    "       qntdump --svg [--time TIME] [--size WxH] FILE NAME > plot.svg\n"
    "       qntdump --check FILE\n"
    "       qntdump --diff [--abs X] [--rel Y] [--count N] [--brief] [--time TIME]\n"
    "               A B [PATH]\n"
    "       qntdump --recover JOURNAL [OUT]\n"
    "       qntdump --list JOURNAL\n"
    "\n"
    "Shows what a Level-5 array file holds, or what differs between two.\n"
    "\n"
    "  qntdump FILE         list every variable: name, class, dimensions, and\n"
    "                       \"complex\" or \"logical\"; structure fields and cells are\n"
    "                       indented under their variable, \"(k).field\" for element k\n"
    "                       of a structure array, \"{k}\" for cell k\n"
    "  qntdump FILE NAME    print one variable; members by path, as in\n"
    "                       sx_xout.signals(2).values or c{2}.field (numbers from 1)\n"
    "  --csv                print the numeric matrix NAME as comma-separated values:\n"
    "                       one line per row (per index of the last dimension when\n"
    "                       there are more than two), a complex value as two columns;\n"
    "                       a sparse matrix as one line per stored entry, column by\n"
    "                       column: row,column,value (row and column from 1;\n"
    "                       row,column,real,imaginary when complex), no header line\n"
    "  --dense              with --csv, a sparse matrix in full, every cell, as a\n"
    "                       numeric matrix; refused beyond 100000000 cells\n"
    "  --svg                draw NAME as an SVG line chart: a numeric matrix one line\n"
    "                       per column against the row number, a structure log one\n"
    "                       panel per signal against the log's time\n"
    "  --time TIME          with --svg, the variable TIME as the horizontal axis,\n"
    "                       read in the same pass (FILE may be a pipe); a NAME that\n"
    "                       comes before TIME in FILE waits in an unnamed temporary\n"
    "                       file in $TMPDIR (else /tmp), gone when qntdump ends;\n"
    "                       with --diff, TIME in A gives the time of each row shown\n"
    "                       (default: a structure log's own time field)\n"
    "  --size WxH           with --svg, the size of each panel (default 800x400)\n"
    "  --check              report every deviation from the form protomod writes, each\n"
    "                       with its offset; exit status 0 when there is none\n"
    "  --diff A B [PATH]    compare file A with file B (or the variable or member\n"
    "                       at PATH in both) and print only what differs: each\n"
    "                       path once, then its class, dimensions, complexity,\n"
    "                       logical flag or storage where they differ, and the\n"
    "                       count of differing values with the largest absolute\n"
    "                       and relative difference and the first of them;\n"
    "                       variables and fields match by name, elements and\n"
    "                       cells by index, a structure log's signals by label;\n"
    "                       A or B may be a pipe; values wait in unnamed\n"
    "                       temporary files in $TMPDIR (else /tmp)\n"
    "  --abs X, --rel Y     with --diff, numbers a and b are equal when\n"
    "                       |a-b| <= X + Y*max(|a|,|b|) (default 0: exact); NaN\n"
    "                       equals NaN\n"
    "  --count N            with --diff, the differing values shown per matrix\n"
    "                       (default 10, at most 1000000; each is held until the\n"
    "                       end)\n"
    "  --brief              with --diff, only the paths that differ\n"
    "  --recover            write the file of a run that ended without its stop\n"
    "                       (killed, crashed) from the journal it left beside its\n"
    "                       file: every step it completed, as its stop would have\n"
    "                       written them, the final states as last logged; OUT\n"
    "                       defaults to the run's own file name beside the journal.\n"
    "                       The journal is removed once the file is in place; one\n"
    "                       that cannot be read is refused and left as it is\n"
    "  --list               show the variables a journal holds and their rows\n"
    "  --help               show this text\n"
    "\n"
    "--check and --diff show their progress on standard error when it is a terminal\n"
    "and the work takes more than a second.\n"
    "\n"
    "NaN, Inf and -Inf stand for the values without digits; control characters in\n"
    "names and text are shown as \\n, \\t, \\r or \\xNN, a backslash as \\\\.\n"
    "\n"
    "Exit status: 0 on success; 1 for a file or variable that cannot be shown: a\n"
    "file that cannot be read or is malformed, a NAME or TIME that is not in it or\n"
    "that --csv or --svg cannot show, a deviation found by --check, or output or a\n"
    "temporary file that cannot be written (a file-size limit included);\n"
    "2 for a malformed command line: an unknown option, a missing or extra\n"
    "argument, or a NAME or TIME that is not a well-formed path.\n"
    "A listing inflates a compressed variable only as far as its line needs, so a\n"
    "fault past that (a broken stream, a damaged checksum) is found by --check and\n"
    "by printing the variable, not by the listing.\n"
    "With --diff, as diff and cmp: 0 when the files are equal, 1 when they differ,\n"
    "2 for trouble (a file that cannot be read, a PATH in neither file, a malformed\n"
    "command line).\n";

enum class Mode { List, Print, Csv, Svg, Check, Diff, Recover, ListJournal };

void printJournalNote(void *, const char *text) {
  std::fprintf(stderr, "qntdump: note: %s\n", text);
}

// qntdump --recover and --list of a journal.
int journal(Mode mode, const char *path, const char *out) {
  const JournalOutcome outcome = mode == Mode::Recover
                                     ? sx_RecoverJournal(path, out, printJournalNote, nullptr)
                                     : sx_ListJournal(path, stdout, printJournalNote, nullptr);
  if (outcome.failed) {
    std::fprintf(stderr, "qntdump: %s: %s\n", out && outcome.outputName[0] ? out : path,
                 outcome.reason);
    return EXIT_BAD_FILE;
  }
  if (mode == Mode::Recover) {
    if (outcome.steps >= 0)
      std::printf("recovered %lld steps into %s\n", static_cast<long long>(outcome.steps),
                  outcome.outputName);
    else
      std::printf("recovered into %s\n", outcome.outputName);
  }
  return EXIT_OK;
}

// What --svg draws beside the variable, and how --csv writes a sparse one.
struct SvgChoice {
  const char *timePath;
  uint32_t panelWidth;
  uint32_t panelHeight;
  bool dense; // --dense, which goes with --csv
};

// A test control, inert unless QNTDUMP_FAIL_ALLOCATION=N is set: the N-th request to the reader's
// allocator fails, and blocks still live at the end are reported, so a test can fail every one
// in turn.
struct FaultControl {
  unsigned long failAt = 0;
  unsigned long requests = 0;
  long live = 0;
};
FaultControl faults;

void *reallocateWithFaults(void *context, void *block, size_t size) {
  auto &control = *static_cast<FaultControl *>(context);
  if (size == 0) {
    if (block) --control.live;
    std::free(block);
    return nullptr;
  }
  if (++control.requests == control.failAt) return nullptr;
  void *result = std::realloc(block, size);
  if (result && !block) ++control.live;
  return result;
}

// The options every open starts from: the test control's allocator when it is set.
QntOptions baseOptions() {
  QntOptions options{};
  if (faults.failAt) options.allocator = {reallocateWithFaults, &faults};
  options.passMalformed = 1; // one malformed variable hides none of the others
  return options;
}

int usageError(const char *problem, const char *argument) {
  std::fprintf(stderr, "qntdump: %s%s\nTry 'qntdump --help'.\n", problem, argument);
  return EXIT_USAGE;
}

// Every command ends here: output that could not be written fails the run.
int finish(int status) {
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status != EXIT_USAGE) {
    std::perror("qntdump: writing the output");
    return EXIT_BAD_FILE;
  }
  return status;
}

struct CheckCount {
  unsigned long deviations = 0;
  QntProgress progress;
};

void printDeviation(void *context, const char *message) {
  ++static_cast<CheckCount *>(context)->deviations;
  sx_QntPutText(message, std::strlen(message), stdout); // names quoted from the file
  std::fputc('\n', stdout);
}

// Each variable as the check reaches it moves the progress line on a terminal.
int32_t showCheckProgress(void *context, const QntMatrix *matrix, const QntPlace *place) {
  if (place->depth == 0)
    sx_QntProgressAt(&static_cast<CheckCount *>(context)->progress, matrix->offset);
  return 0;
}

int check(const char *path) {
  CheckCount count;
  sx_QntProgressStart(&count.progress, sx_QntFileSize(path), stderr, isatty(STDERR_FILENO));
  QntOptions options = baseOptions();
  options.note = printDeviation;
  options.visit = showCheckProgress;
  options.context = &count;
  options.keep = QNT_KEEP_NONE; // nothing but the notes is needed
  QntFile file;
  const int32_t opened = sx_QntOpen(path, &file, &options);
  sx_QntProgressEnd(&count.progress);
  if (opened != 0) {
    std::fprintf(stderr, "qntdump: %s: %s\n", path, file.message);
    return EXIT_BAD_FILE;
  }
  sx_QntClose(&file);
  return count.deviations == 0 ? EXIT_OK : EXIT_BAD_FILE;
}

// qntdump --svg: the chart of what NAME found, against the variable at choice.timePath when
// given, read in the same pass of the file (so a pipe works too).
int drawSvg(const QntFile &file, const char *path, const char *name, const QntMatrix *matrix,
            uint64_t element, const SvgChoice &choice, QntSvgPass *pass) {
  QntSvgRequest request{
      name, element, nullptr, choice.timePath, choice.panelWidth, choice.panelHeight};
  std::vector<char> message(2 * std::strlen(name) + 2 * QNT_MESSAGE_SIZE);
  int status = EXIT_OK;
  if (choice.timePath) {
    uint64_t timeElement = QNT_WHOLE;
    const int32_t found = sx_QntFindPath(&file, choice.timePath, &request.time, &timeElement,
                                         message.data(), message.size());
    if (found != 0 || timeElement != QNT_WHOLE) {
      std::fprintf(stderr, "qntdump: %s: %s\n", path,
                   found ? message.data() : "--time needs a vector, not a structure element");
      status = found == 2 ? EXIT_USAGE : EXIT_BAD_FILE;
    }
  }
  if (status == EXIT_OK &&
      (pass ? sx_QntSvgPassWrite(pass, matrix, &request, stdout, message.data(), message.size())
            : sx_QntWriteSvg(matrix, &request, stdout, message.data(), message.size())) != 0) {
    // Output that could not be written is reported once, by finish(), as for every command.
    if (!std::ferror(stdout)) std::fprintf(stderr, "qntdump: %s\n", message.data());
    status = EXIT_BAD_FILE;
  }
  return status;
}

// qntdump --csv: a sparse matrix as its stored entries, or with dense every cell of it, within
// a bound, since a few bytes of a file can claim any number of cells.
int printCsv(const char *name, const QntMatrix *matrix, uint64_t element, bool dense) {
  if (element != QNT_WHOLE) {
    std::fprintf(stderr, "qntdump: --csv needs a numeric matrix; %s is a structure element\n",
                 name);
    return EXIT_BAD_FILE;
  }
  const int32_t status =
      dense ? sx_QntPrintDenseCsv(matrix, stdout) : sx_QntPrintCsv(matrix, stdout);
  if (status == 2) {
    std::fprintf(stderr,
                 "qntdump: --dense writes at most %d cells; %s is %" PRIu32 "x%" PRIu32 " (%" PRIu64
                 " cells); --csv alone writes its %" PRIu64 " stored %s\n",
                 QNT_CSV_DENSE_CELLS, name, matrix->dims[0], matrix->dims[1], matrix->numElements,
                 matrix->numNonzeros, matrix->numNonzeros == 1 ? "entry" : "entries");
    return EXIT_BAD_FILE;
  }
  if (status != 0) {
    std::fprintf(stderr, "qntdump: --csv needs a numeric matrix; %s is a %s array\n", name,
                 sx_QntClassName(matrix->arrayClass));
    return EXIT_BAD_FILE;
  }
  return EXIT_OK;
}

// Prints what NAME finds, as text or CSV, or draws it.
int show(const QntFile &file, const char *path, const char *name, Mode mode,
         const SvgChoice &choice, QntSvgPass *pass) {
  const QntMatrix *matrix = nullptr;
  uint64_t element = QNT_WHOLE;
  // A message quotes the path up to twice.
  std::vector<char> message(2 * std::strlen(name) + QNT_MESSAGE_SIZE);
  const int32_t found =
      sx_QntFindPath(&file, name, &matrix, &element, message.data(), message.size());
  if (found != 0) {
    std::fprintf(stderr, "qntdump: %s: %s\n", path, message.data());
    return found == 2 ? EXIT_USAGE : EXIT_BAD_FILE;
  }
  if (!matrix->isSupported) {
    std::fprintf(stderr, "qntdump: %s: %s is of array class %d, which qntdump does not read\n",
                 path, name, static_cast<int>(matrix->arrayClass));
    return EXIT_BAD_FILE;
  }
  if (mode == Mode::Svg) return drawSvg(file, path, name, matrix, element, choice, pass);
  if (mode == Mode::Csv) return printCsv(name, matrix, element, choice.dense);
  if (sx_QntPrint(matrix, element, name, stdout) != 0) { // cannot happen: its values were read
    std::fprintf(stderr, "qntdump: %s: the values of %s were not read\n", path, name);
    return EXIT_BAD_FILE;
  }
  return EXIT_OK;
}

// Whether a chart of name, against time if given, is drawn in the pass that reads the file:
// name is a whole variable, and time lies in another one.
bool drawnInThePass(const char *name, const char *time) {
  const size_t length = sx_QntPathNameLength(name);
  return length == std::strlen(name) &&
         !(time && sx_QntPathNameLength(time) == length && std::memcmp(name, time, length) == 0);
}

// Parses --diff's own options; returns 0, 1 when argument is not one of them, 2 for a malformed
// value (the usage error is written).
int parseDiffOption(int argc, char **argv, int &i, QntDiffOptions &diff, bool &given) {
  const char *argument = argv[i];
  if (std::strcmp(argument, "--brief") == 0) {
    diff.brief = 1;
    given = true;
    return 0;
  }
  const bool abs = std::strcmp(argument, "--abs") == 0;
  const bool rel = std::strcmp(argument, "--rel") == 0;
  if (!abs && !rel && std::strcmp(argument, "--count") != 0) return 1;
  if (i + 1 == argc) return usageError("missing value after ", argument);
  const char *value = argv[++i];
  given = true;
  if (abs || rel) {
    if (sx_QntParseTolerance(value, abs ? &diff.absolute : &diff.relative) != 0)
      return usageError("a tolerance needs a finite number, 0 or more, not ", value);
    return 0;
  }
  char *end = nullptr;
  const unsigned long long count = std::strtoull(value, &end, 10);
  if (value[0] < '0' || value[0] > '9' || *end != '\0' || count > 1000000)
    return usageError("--count needs a number from 0 to 1000000, not ", value);
  diff.count = count;
  return 0;
}

int run(int argc, char **argv) {
  const char *positional[3] = {nullptr, nullptr, nullptr};
  QntDiffOptions diff{0, 0, QNT_DIFF_DEFAULT_COUNT, 0, 0, nullptr, nullptr, {}, 0};
  bool diffOptionGiven = false;
  int numPositional = 0;
  Mode mode = Mode::List;
  SvgChoice choice{nullptr, QNT_SVG_DEFAULT_WIDTH, QNT_SVG_DEFAULT_HEIGHT, false};
  const char *sizeText = nullptr;
  bool csvAsked = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char *argument = argv[i];
    if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
      if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        std::fputs(HELP, stdout);
        return EXIT_OK;
      }
      if (std::strcmp(argument, "--csv") == 0) {
        csvAsked = true;
        if (mode != Mode::Svg && mode != Mode::Diff) mode = Mode::Csv;
      } else if (std::strcmp(argument, "--dense") == 0) {
        choice.dense = true;
      } else if (std::strcmp(argument, "--svg") == 0) {
        if (csvAsked) return usageError("--svg and --csv exclude each other", "");
        mode = Mode::Svg;
      } else if (std::strcmp(argument, "--time") == 0 || std::strcmp(argument, "--size") == 0) {
        if (i + 1 == argc) return usageError("missing value after ", argument);
        (argument[2] == 't' ? choice.timePath : sizeText) = argv[++i];
      } else if (std::strcmp(argument, "--check") == 0)
        mode = Mode::Check;
      else if (std::strcmp(argument, "--diff") == 0)
        mode = Mode::Diff;
      else if (std::strcmp(argument, "--recover") == 0)
        mode = Mode::Recover;
      else if (std::strcmp(argument, "--list") == 0)
        mode = Mode::ListJournal;
      else if (std::strcmp(argument, "--") == 0)
        optionsEnded = true;
      else if (const int parsed = parseDiffOption(argc, argv, i, diff, diffOptionGiven))
        return parsed == 1 ? usageError("unknown option ", argument) : EXIT_USAGE;
      continue;
    }
    if (numPositional == 3) return usageError("too many arguments: ", argument);
    positional[numPositional++] = argument;
  }
  if (numPositional == 0)
    return usageError(mode == Mode::Recover || mode == Mode::ListJournal ? "no JOURNAL given"
                                                                         : "no FILE given",
                      "");
  if (mode != Mode::Diff && numPositional == 3)
    return usageError("too many arguments: ", positional[2]);
  if (mode != Mode::Diff && diffOptionGiven)
    return usageError("--abs, --rel, --count and --brief go with --diff", "");
  if (mode == Mode::Diff) {
    if (numPositional < 2) return usageError("--diff needs two files A and B", "");
    if (sizeText) return usageError("--size goes with --svg", "");
    if (csvAsked) return usageError("--diff and --csv exclude each other", "");
    diff.path = positional[2];
    diff.timePath = choice.timePath;
    diff.progress = isatty(STDERR_FILENO) ? 1 : 0;
    diff.allocator = baseOptions().allocator;
    const int status = sx_QntDiff(positional[0], positional[1], &diff, stdout, stderr);
    // Output that cannot be written is trouble, not a difference.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::perror("qntdump: writing the output");
      return EXIT_USAGE;
    }
    return status;
  }
  if (mode == Mode::Csv && numPositional < 2) return usageError("--csv needs a variable NAME", "");
  if (mode == Mode::Svg && csvAsked) return usageError("--svg and --csv exclude each other", "");
  if (mode == Mode::Svg && numPositional < 2) return usageError("--svg needs a variable NAME", "");
  if (choice.dense && mode != Mode::Csv) return usageError("--dense goes with --csv", "");
  if (mode != Mode::Svg && (choice.timePath || sizeText))
    return usageError("--time and --size go with --svg", "");
  if (sizeText && sx_QntParseSvgSize(sizeText, &choice.panelWidth, &choice.panelHeight) != 0)
    return usageError("--size needs WxH from 200x120 to 10000x10000, not ", sizeText);
  if (mode == Mode::Check && numPositional > 1)
    return usageError("--check takes only a FILE: ", positional[1]);
  if (mode == Mode::ListJournal && numPositional > 1)
    return usageError("--list takes only a JOURNAL: ", positional[1]);
  if (mode == Mode::List && numPositional == 2) mode = Mode::Print;

  const char *path = positional[0];
  if (mode == Mode::Check) return check(path);
  if (mode == Mode::Recover || mode == Mode::ListJournal) return journal(mode, path, positional[1]);
  QntOptions options = baseOptions();
  QntFile file;
  if (mode == Mode::List) {
    // Listed as the file is walked, with no record kept.
    if (sx_QntListPath(path, stdout, &options, &file) != 0) {
      std::fprintf(stderr, "qntdump: %s: %s\n", path, file.message);
      return EXIT_BAD_FILE;
    }
    if (file.numMalformed == 0) return EXIT_OK;
    std::fprintf(stderr, "qntdump: %s: %llu malformed variable%s, marked in the listing\n", path,
                 static_cast<unsigned long long>(file.numMalformed),
                 file.numMalformed == 1 ? "" : "s");
    return EXIT_BAD_FILE;
  }
  // Only the variable asked for is kept, with its values, and the time axis of a plot.
  options.values = positional[1];
  options.moreValues = mode == Mode::Svg ? choice.timePath : nullptr;
  options.keep = QNT_KEEP_NAMED;
  QntSvgPass *pass = nullptr;
  if (mode == Mode::Svg && drawnInThePass(positional[1], choice.timePath)) {
    const QntSvgRequest request{positional[1],   QNT_WHOLE,         nullptr,
                                choice.timePath, choice.panelWidth, choice.panelHeight};
    pass = sx_QntSvgPassStart(&request, &file, &options);
    if (!pass) {
      std::fputs("qntdump: out of memory while drawing the chart\n", stderr);
      return EXIT_BAD_FILE;
    }
  }
  int status;
  if ((pass ? sx_QntSvgPassOpen(pass, path, &file, &options) : sx_QntOpen(path, &file, &options)) !=
      0) {
    // The pass's own fault is the chart's, as a refusal of the chart is told.
    if (const char *fault = pass ? sx_QntSvgPassFault(pass) : nullptr)
      std::fprintf(stderr, "qntdump: %s\n", fault);
    else
      std::fprintf(stderr, "qntdump: %s: %s\n", path, file.message);
    status = EXIT_BAD_FILE;
  } else {
    status = show(file, path, positional[1], mode, choice, pass);
    sx_QntClose(&file);
  }
  sx_QntSvgPassEnd(pass);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  // Printed values come in blocks of a page; written to a file or a pipe they go out 64 KiB at a
  // time. A terminal keeps its lines as they come.
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, size_t{1} << 16);
  // Under a file-size limit a write then fails with EFBIG and is refused with its reason, like
  // any write that fails, rather than the signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  if (const char *failAt = std::getenv("QNTDUMP_FAIL_ALLOCATION"))
    faults.failAt = std::strtoul(failAt, nullptr, 10);
  const int status = finish(run(argc, argv));
  if (faults.failAt && faults.live != 0) {
    std::fprintf(stderr, "qntdump: %ld blocks of the reader left allocated\n", faults.live);
    return 3;
  }
  return status;
}
