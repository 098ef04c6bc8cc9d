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
// written; 1 also when out refuses the writes.
int32_t sx_QntWriteSvg(const QntMatrix *variable, const QntSvgRequest *request, FILE *out,
                       char *message, size_t messageSize);

#ifdef __cplusplus
}
#endif
