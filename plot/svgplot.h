// Drawing a variable of an array file as an SVG line chart: a numeric matrix one line per column,
// a structure log one panel per signal against the log's time. Long signals are reduced to the
// minimum and maximum of each pixel column, so the picture's size follows its width, not the rows.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qntread/qntread.h"

#ifdef __cplusplus
extern "C" {
#endif

// The size of one panel in pixels; a structure log stacks one panel per signal under the title.
enum {
  QNT_SVG_DEFAULT_WIDTH = 800,
  QNT_SVG_DEFAULT_HEIGHT = 400,
  QNT_SVG_MIN_WIDTH = 200,  // room for the tick labels and a plot area
  QNT_SVG_MIN_HEIGHT = 120, // room for the panel title and the time axis
  QNT_SVG_MAX_SIZE = 10000, // either side; keeps a picture within a few MB
  QNT_SVG_MAX_LINES = 256   // lines of one panel (a complex column draws two)
};

typedef struct QntSvgRequest QntSvgRequest;
struct QntSvgRequest {
  const char *title;     // the variable's path: the chart's title
  uint64_t element;      // QNT_WHOLE, or the one element of a structure array to draw
  const QntMatrix *time; // the horizontal axis of every line instead of its own, or null
  const char *timeName;  // the path of time, for its axis label and messages
  uint32_t panelWidth;
  uint32_t panelHeight;
};

// Reads "WxH" (decimal, within the limits above). Returns 0, or 1 with width and height untouched.
int32_t sx_QntParseSvgSize(const char *text, uint32_t *width, uint32_t *height);

// Writes the chart of variable to out. Returns 0 when it is written; 1 when the variable cannot
// be drawn (text, a cell array, a class the reader does not read, empty, a structure without
// numeric signals, a time that does not fit it), with the reason in message and nothing
// written; 1 also when out refuses the writes, and when memory runs out ("out of memory while
// drawing the chart"; what was written by then is the start of the chart). No exception leaves
// it.
int32_t sx_QntWriteSvg(const QntMatrix *variable, const QntSvgRequest *request, FILE *out,
                       char *message, size_t messageSize);

// A chart drawn in the pass that reads the file, with no time axis or a time axis read in the
// same pass: the values of the variable QntOptions.values names are handed over as they are read
// (QntOptions.valueSink) where it is a numeric matrix, so that they are not held. Without a time,
// or when the time comes first in the file, only the lines' reduction is kept. When the time
// comes after the values, a regular file opened by sx_QntSvgPassOpen has them passed over and
// read again from the same open file once the time is held; any other input has them wait in an
// unnamed temporary file (in $TMPDIR, else /tmp, gone when the pass ends) until it has been read.
// Other variables, and matrices whose reduction would take more memory than their values, are
// held and drawn as sx_QntWriteSvg draws them.
typedef struct QntSvgPass QntSvgPass;

// Starts a pass for request, whose time (request->timeName, or null) is not read yet, over the
// open of file with options, and sets options->valueSink. Where options->allocator is null it
// becomes the C library's with one difference: a new block of 2 MiB or more is advised to the
// kernel for huge pages, so that a held time of 10^7 rows is not faulted in 4 KiB at a time
// (sx_QntClose releases the blocks without the pass). Null when memory runs out.
QntSvgPass *sx_QntSvgPassStart(const QntSvgRequest *request, QntFile *file, QntOptions *options);
// sx_QntOpen for the pass: a regular file stays open in the pass, to be read again, until
// sx_QntSvgPassEnd.
int32_t sx_QntSvgPassOpen(QntSvgPass *pass, const char *path, QntFile *file,
                          const QntOptions *options);
// Why the open failed when the pass stopped it: its temporary file could not be made or written
// ("cannot hold the signal in a temporary file: " and the reason), or memory ran out while
// drawing; null when the open's own message says why. A file-size limit gives "File too large"
// where the process ignores SIGXFSZ (qntdump does); otherwise the signal ends the process.
const char *sx_QntSvgPassFault(const QntSvgPass *pass);
// After the open: sx_QntWriteSvg for variable and request (with its time found), drawn from the
// values the pass was handed where it was (variable->isStreamed).
int32_t sx_QntSvgPassWrite(QntSvgPass *pass, const QntMatrix *variable,
                           const QntSvgRequest *request, FILE *out, char *message,
                           size_t messageSize);
void sx_QntSvgPassEnd(QntSvgPass *pass);

#ifdef __cplusplus
}
#endif
