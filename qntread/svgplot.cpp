// The SVG chart: what a variable holds is first gathered into panels and checked, so that a
// refusal writes nothing; then each line of a panel is reduced to the minimum and maximum of
// every pixel column, and the reductions give the panel's vertical range (past a memory budget a
// pass of its own finds it), so the values are read once.
#include "qntread/svgplot.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Layout of one panel, in pixels from its top-left corner.
constexpr double CHART_TITLE_BAND = 32;  // above the first panel
constexpr double PLOT_LEFT = 72;         // tick labels of the vertical axis
constexpr double PLOT_RIGHT_MARGIN = 32; // half of a long tick label under the right edge
constexpr double PLOT_TOP = 28;          // the panel title
constexpr double PLOT_BOTTOM = 40;       // tick labels and the label of the horizontal axis
constexpr double X_TICK_SPACING = 90;
constexpr double Y_TICK_SPACING = 40;
constexpr double LEGEND_ROW = 16;
constexpr double LEGEND_CHAR_WIDTH = 6.5;   // a rough width of one character at font size 11
constexpr size_t MAX_TEXT_CHARACTERS = 120; // longer labels from the file are cut with "..."
constexpr size_t REDUCTION_BUDGET = size_t{16} << 20; // bytes of pixel-column reductions a panel

// A categorical palette of ten well-separated colours; the imaginary part of a column takes
// its real part's colour, dashed.
const char *const COLOURS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr size_t NUM_COLOURS = sizeof COLOURS / sizeof COLOURS[0];

bool isNumeric(const QntMatrix *m) {
  return m->arrayClass != QNT_CLASS_STRUCT && m->arrayClass != QNT_CLASS_CHAR;
}

// ---- Text: everything from the file or the command line becomes valid, escaped UTF-8.

// A code point as XML allows it in text; controls, surrogates and non-characters become U+FFFD,
// line breaks and tabs a space.
uint32_t xmlCharacter(uint32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return ' ';
  if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF ||
      c > 0x10FFFF)
    return 0xFFFD;
  return c;
}

void appendUtf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Bytes given on the command line: valid UTF-8 is kept, every other byte becomes U+FFFD.
std::string textFromBytes(const char *bytes) {
  std::string out;
  const auto *s = reinterpret_cast<const unsigned char *>(bytes);
  size_t characters = 0;
  while (*s && characters++ < MAX_TEXT_CHARACTERS) {
    uint32_t c = *s;
    int length = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (length > 1) {
      c &= 0x7Fu >> length;
      for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
          length = 0;
          break;
        }
        c = c << 6 | (s[i] & 0x3Fu);
      }
      // Overlong forms are not UTF-8.
      const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      if (length > 1 && c < least) length = 0;
    }
    if (length == 0) {
      appendUtf8(out, 0xFFFD);
      ++s;
      continue;
    }
    appendUtf8(out, xmlCharacter(c));
    s += length;
  }
  if (*s) out += "...";
  return out;
}

// A character matrix's text, row after row, each unit a code point (as the listing shows it).
std::string textFromMatrix(const QntMatrix *m) {
  std::string out;
  if (m == nullptr || m->arrayClass != QNT_CLASS_CHAR || m->numElements == 0) return out;
  const uint64_t rows = m->dims[0];
  const uint64_t columns = m->numElements / rows;
  size_t characters = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    if (r) out += ' ';
    for (uint64_t c = 0; c < columns; ++c) {
      if (characters++ == MAX_TEXT_CHARACTERS) return out + "...";
      const uint64_t unit = sx_QntGetBits(m, 0, c * rows + r);
      appendUtf8(out, xmlCharacter(unit > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(unit)));
    }
  }
  return out;
}

size_t codePoints(const std::string &s) {
  size_t n = 0;
  for (char c : s)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// ---- Output, with the first write error kept.

struct Svg {
  FILE *out;
  void put(const char *s) { std::fputs(s, out); }
  void printf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out, format, arguments);
    va_end(arguments);
  }
  void escaped(const std::string &s) {
    for (char c : s) {
      switch (c) {
      case '&':
        put("&amp;");
        break;
      case '<':
        put("&lt;");
        break;
      case '>':
        put("&gt;");
        break;
      case '"':
        put("&quot;");
        break;
      case '\'':
        put("&apos;");
        break;
      default:
        std::fputc(c, out);
      }
    }
  }
  // A text element whose attributes are given as written.
  void text(const char *attributes, const std::string &content) {
    printf("<text %s>", attributes);
    escaped(content);
    put("</text>\n");
  }
};

// ---- Axes: round steps of 1, 2 or 5 x 10^k.

struct Step {
  double size;
  int exponent; // size = mantissa x 10^exponent
};

// The smallest round step that divides span into at most about target intervals.
Step roundStep(double span, double target) {
  const double raw = span / target;
  double exponent = std::floor(std::log10(raw));
  double power = std::pow(10.0, exponent);
  const double fraction = raw / power;
  double mantissa = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
  if (mantissa == 10) {
    mantissa = 1;
    exponent += 1;
    power = std::pow(10.0, exponent);
  }
  // |exponent| stays within about 330 for any finite, non-zero span.
  return Step{mantissa * power, static_cast<int>(exponent)};
}

// A range that is too narrow to divide (one value, or rounding noise around one) is widened.
void widen(double &lo, double &hi) {
  const double magnitude = std::fmax(std::fabs(lo), std::fabs(hi));
  if (hi - lo > magnitude * 1e-12 && hi - lo > 1e-290) return;
  const double half = magnitude > 1e-290 ? magnitude * 0.1 : 1.0;
  lo = std::fmax(lo - half, -DBL_MAX); // not beyond the largest double
  hi = std::fmin(hi + half, DBL_MAX);
}

// The text of a tick value k x step: fixed notation when it is short, else d.ddde-n.
void formatTick(double value, const Step &step, char *text, size_t size) {
  if (value == 0) {
    std::snprintf(text, size, "0");
    return;
  }
  const double magnitude = std::fabs(value);
  if (step.exponent >= -6 && magnitude >= 1e-6 && magnitude < 1e9) {
    const int written =
        std::snprintf(text, size, "%.*f", step.exponent < 0 ? -step.exponent : 0, value);
    // 0.010 -> 0.01: the step's decimals, without trailing zeros
    if (step.exponent < 0 && written > 0 && static_cast<size_t>(written) < size) {
      size_t end = static_cast<size_t>(written);
      while (text[end - 1] == '0')
        --end;
      if (text[end - 1] == '.') --end;
      text[end] = '\0';
    }
    return;
  }
  const double valueExponent = std::floor(std::log10(magnitude));
  const double digits = valueExponent - step.exponent;
  const int precision = digits > 0 ? (digits < 16 ? static_cast<int>(digits) : 16) : 0;
  char raw[64];
  std::snprintf(raw, sizeof raw, "%.*e", precision, value);
  // 2.50e-09 -> 2.5e-9, 3e+12 -> 3e12
  char *e = std::strchr(raw, 'e');
  const char *mantissaEnd = e;
  if (std::strchr(raw, '.')) {
    while (mantissaEnd[-1] == '0')
      --mantissaEnd;
    if (mantissaEnd[-1] == '.') --mantissaEnd;
  }
  size_t at = 0;
  for (const char *p = raw; p < mantissaEnd && at + 1 < size; ++p)
    text[at++] = *p;
  if (at + 1 < size) text[at++] = 'e';
  const char *p = e + 1;
  if (*p == '-' && at + 1 < size) text[at++] = *p;
  if (*p == '+' || *p == '-') ++p;
  while (*p == '0' && p[1] != '\0')
    ++p;
  while (*p && at + 1 < size)
    text[at++] = *p++;
  text[at] = '\0';
}

// One horizontal axis: the values of x (a time vector, or the row numbers 1 ... rows), where the
// plot area's pixel columns start in the rows, and the mapping to pixels.
struct Axis {
  const QntMatrix *time; // null: row numbers
  std::string name;
  uint64_t rows;
  double lo, hi;
  // Plot width + 1 entries: pixel column c holds rows [columnStart[c], columnStart[c + 1]).
  std::vector<uint64_t> columnStart;
};

double axisValue(const Axis &axis, uint64_t row) {
  return axis.time ? sx_QntGetDouble(axis.time, 0, row) : static_cast<double>(row) + 1;
}

// Position within [lo, hi] as a fraction; halves keep the difference of extreme values finite.
double fraction(double value, double lo, double hi) {
  return (value / 2 - lo / 2) / (hi / 2 - lo / 2);
}

// ---- What is drawn.

struct Line {
  uint64_t column;
  uint8_t imaginary;
  size_t colour;
  std::string label;
};

struct Panel {
  std::string title;
  const QntMatrix *values;
  uint64_t rows;
  uint64_t rowStride, columnStride; // value index = row x rowStride + column x columnStride
  size_t axis;
  std::vector<Line> lines;
};

struct Plan {
  const QntSvgRequest *request;
  char *message;
  size_t messageSize;
  std::vector<Axis> axes;
  std::vector<Panel> panels;
  double panelWidth, panelHeight;
  uint64_t plotColumns; // pixel columns of each plot area
};

int32_t refuse(Plan &plan, const char *format, ...) __attribute__((format(printf, 2, 3)));
int32_t refuse(Plan &plan, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(plan.message, plan.messageSize, format, arguments);
  va_end(arguments);
  return 1;
}

// The axis for rows values against time (null: row numbers), shared by panels that agree.
int32_t findAxis(Plan &plan, const QntMatrix *time, const std::string &timeName,
                 const std::string &valuesName, uint64_t rows, size_t *axisIndex) {
  for (size_t i = 0; i < plan.axes.size(); ++i)
    if (plan.axes[i].time == time && plan.axes[i].rows == rows) {
      *axisIndex = i;
      return 0;
    }
  Axis axis{time, time ? timeName : std::string("row"), rows, 1, static_cast<double>(rows), {}};
  if (time) {
    if (!isNumeric(time) || time->isComplex)
      return refuse(plan, "%s cannot be the time axis: it is not a real numeric vector",
                    timeName.c_str());
    if (time->numElements != rows)
      return refuse(plan, "%s cannot be the time axis of %s: it has %llu values, %s has %llu rows",
                    timeName.c_str(), valuesName.c_str(),
                    static_cast<unsigned long long>(time->numElements), valuesName.c_str(),
                    static_cast<unsigned long long>(rows));
    axis.lo = sx_QntGetDouble(time, 0, 0);
    axis.hi = sx_QntGetDouble(time, 0, rows - 1);
  }
  widen(axis.lo, axis.hi);
  axis.columnStart.resize(plan.plotColumns + 1);
  const double columns = static_cast<double>(plan.plotColumns);
  uint64_t next = 0; // the next column whose first row is not known yet
  double previous = -INFINITY;
  for (uint64_t row = 0; row < rows; ++row) {
    const double x = axisValue(axis, row);
    if (!std::isfinite(x) || x < previous)
      return refuse(plan, "%s cannot be the time axis: value %llu (%g) is %s", timeName.c_str(),
                    static_cast<unsigned long long>(row + 1), x,
                    std::isfinite(x) ? "less than the one before it" : "not finite");
    previous = x;
    double c = std::floor(fraction(x, axis.lo, axis.hi) * columns);
    c = c < 0 ? 0 : c > columns - 1 ? columns - 1 : c;
    const uint64_t column = static_cast<uint64_t>(c);
    while (next <= column)
      axis.columnStart[next++] = row;
  }
  while (next <= plan.plotColumns)
    axis.columnStart[next++] = rows;
  plan.axes.push_back(std::move(axis));
  *axisIndex = plan.axes.size() - 1;
  return 0;
}

// The index text of column j of a sample with the leading dimensions of values: (i,j,...).
std::string sampleIndex(const QntMatrix *values, uint64_t column) {
  std::string out = "(";
  for (uint32_t d = 0; d + 1 < values->nDims; ++d) {
    if (d) out += ',';
    out += std::to_string(column % values->dims[d] + 1);
    column /= values->dims[d];
  }
  return out + ")";
}

// A panel of the numeric matrix values: columns as lines, rows along time (or row numbers).
// A matrix of more than two dimensions has its rows along the last one, as a logged signal does.
int32_t addPanel(Plan &plan, const QntMatrix *values, const std::string &title,
                 const std::string &valuesName, const QntMatrix *time, const std::string &timeName,
                 bool rowVectorIsOneLine) {
  Panel panel{title, values, 0, 1, 0, 0, {}};
  uint64_t columns = 0;
  if (values->numElements == 0) {
    columns = 0;
  } else if (values->nDims == 2) {
    panel.rows = values->dims[0];
    columns = values->dims[1];
    if (rowVectorIsOneLine && panel.rows == 1) {
      panel.rows = columns;
      columns = 1;
    }
    panel.rowStride = 1;
    panel.columnStride = panel.rows;
  } else {
    panel.rows = values->dims[values->nDims - 1];
    columns = values->numElements / panel.rows;
    panel.rowStride = columns;
    panel.columnStride = 1;
  }
  const uint64_t parts = values->isComplex ? 2 : 1;
  if (columns > QNT_SVG_MAX_LINES / parts)
    return refuse(plan,
                  "cannot draw %s: its %llu%s columns are more than the %u lines of one panel",
                  valuesName.c_str(), static_cast<unsigned long long>(columns),
                  values->isComplex ? " complex" : "", QNT_SVG_MAX_LINES);
  for (uint64_t column = 0; column < columns; ++column) {
    std::string name;
    if (columns > 1)
      name =
          values->nDims > 2 ? sampleIndex(values, column) : "column " + std::to_string(column + 1);
    for (uint8_t part = 0; part < parts; ++part) {
      std::string label = name;
      if (values->isComplex)
        label += name.empty() ? (part ? "imaginary" : "real") : (part ? " imaginary" : " real");
      panel.lines.push_back(Line{column, part, static_cast<size_t>(column % NUM_COLOURS), label});
    }
  }
  if (panel.rows > 0 && findAxis(plan, time, timeName, valuesName, panel.rows, &panel.axis) != 0)
    return 1;
  plan.panels.push_back(std::move(panel));
  return 0;
}

const QntMatrix *field(const QntMatrix *structure, uint64_t element, const char *name) {
  const int32_t f = sx_QntFindField(structure, name);
  return f < 0 ? nullptr : sx_QntFieldValue(structure, element, static_cast<uint32_t>(f));
}

// A selected element's path already ends in its index.
std::string elementPath(const std::string &path, const QntMatrix *structure, uint64_t element,
                        bool selected) {
  if (selected || structure->numElements == 1) return path;
  return path + "(" + std::to_string(element + 1) + ")";
}

// Element element of a structure that holds one signal (a "values" field, and optionally label,
// title and blockName): one panel titled with its label, or title, and block name.
int32_t addSignal(Plan &plan, const QntMatrix *signals, uint64_t element, const std::string &path,
                  const std::string &outerBlockName, const QntMatrix *time,
                  const std::string &timeName) {
  const QntMatrix *values = field(signals, element, "values");
  if (values == nullptr || !isNumeric(values)) return 0;
  std::string name = textFromMatrix(field(signals, element, "label"));
  if (name.empty()) name = textFromMatrix(field(signals, element, "title"));
  std::string block = textFromMatrix(field(signals, element, "blockName"));
  if (block.empty()) block = outerBlockName;
  std::string title = name;
  if (!block.empty()) title += (title.empty() ? "" : " \xE2\x80\x94 ") + block; // an em dash
  if (title.empty()) title = "signal " + std::to_string(element + 1);
  return addPanel(plan, values, title, path + ".values", time, timeName, false);
}

// A structure's time field as the axis: none, or an empty placeholder, gives row numbers.
const QntMatrix *ownTime(const QntMatrix *structure, uint64_t element, const std::string &path,
                         std::string &timeName) {
  const QntMatrix *time = field(structure, element, "time");
  if (time == nullptr || time->numElements == 0) return nullptr;
  timeName = path + ".time";
  return time;
}

int32_t addStructure(Plan &plan, const QntMatrix *variable) {
  const QntSvgRequest *request = plan.request;
  const std::string path = textFromBytes(request->title ? request->title : "");
  const bool selected = request->element != QNT_WHOLE;
  const uint64_t first = selected ? request->element : 0;
  const uint64_t last = selected ? request->element + 1 : variable->numElements;
  for (uint64_t e = first; e < last && e < variable->numElements; ++e) {
    const std::string here = elementPath(path, variable, e, selected);
    std::string timeName =
        request->time ? textFromBytes(request->timeName ? request->timeName : "time") : "";
    const QntMatrix *time = request->time ? request->time : ownTime(variable, e, here, timeName);
    const QntMatrix *signals = field(variable, e, "signals");
    if (signals != nullptr && signals->arrayClass == QNT_CLASS_STRUCT) {
      const std::string block = textFromMatrix(field(variable, e, "blockName"));
      for (uint64_t s = 0; s < signals->numElements; ++s) {
        std::string signalPath = here + ".signals";
        if (signals->numElements > 1) signalPath += '(' + std::to_string(s + 1) + ')';
        if (addSignal(plan, signals, s, signalPath, block, time, timeName) != 0) return 1;
      }
    } else if (addSignal(plan, variable, e, here, "", time, timeName) != 0) {
      return 1;
    }
  }
  if (plan.panels.empty())
    return refuse(plan, "cannot draw %s: a structure without numeric signals", path.c_str());
  return 0;
}

int32_t planChart(Plan &plan, const QntMatrix *variable) {
  const QntSvgRequest *request = plan.request;
  const std::string path = textFromBytes(request->title ? request->title : "");
  if (request->time && (!isNumeric(request->time) || request->time->isComplex))
    return refuse(plan, "%s cannot be the time axis: it is not a real numeric vector",
                  textFromBytes(request->timeName ? request->timeName : "time").c_str());
  if (variable->arrayClass == QNT_CLASS_CHAR)
    return refuse(plan, "cannot draw %s: it is text (a char array)", path.c_str());
  if (variable->arrayClass == QNT_CLASS_STRUCT) {
    if (addStructure(plan, variable) != 0) return 1;
  } else {
    const std::string timeName = textFromBytes(request->timeName ? request->timeName : "time");
    if (addPanel(plan, variable, "", path, request->time, timeName, true) != 0) return 1;
  }
  for (const Panel &panel : plan.panels)
    if (panel.rows > 0 && !panel.lines.empty()) return 0;
  return refuse(plan, "cannot draw %s: it is empty, with no values", path.c_str());
}

// ---- Drawing.

// The extent of a run of finite samples within one pixel column, with where it was reached.
struct Run {
  double min = 0, max = 0;
  uint64_t minRow = 0, maxRow = 0;
  bool empty = true;
  void add(double v, uint64_t row) {
    if (empty) {
      min = max = v;
      minRow = maxRow = row;
      empty = false;
      return;
    }
    if (v < min) {
      min = v;
      minRow = row;
    }
    if (v > max) {
      max = v;
      maxRow = row;
    }
  }
  void merge(const Run &other) {
    if (other.empty) return;
    add(other.min, other.minRow);
    add(other.max, other.maxRow);
  }
};

struct PathWriter {
  Svg &svg;
  const Axis &axis;
  double left, top, width, height, lo, hi;
  bool penDown = false;
  uint64_t subpathPoints = 0;

  void point(uint64_t row, double value, bool move) {
    const double x = left + fraction(axisValue(axis, row), axis.lo, axis.hi) * width;
    const double y = top + (1 - fraction(value, lo, hi)) * height;
    if (move) endSubpath();
    svg.printf(move ? "M%.1f %.1f" : "L%.1f %.1f", x, y);
    subpathPoints = move ? 1 : subpathPoints + 1;
  }
  // A lone sample between gaps is a subpath of one point: given a length of zero, the round cap
  // draws it as a dot.
  void endSubpath() {
    if (subpathPoints == 1) svg.put("h0");
    subpathPoints = 0;
  }
  // The run's minimum and maximum in the order they came; the first joins the line drawn so
  // far unless startNew.
  void run(const Run &r, bool startNew) {
    if (r.empty) return;
    const bool minFirst = r.minRow <= r.maxRow;
    point(minFirst ? r.minRow : r.maxRow, minFirst ? r.min : r.max, startNew || !penDown);
    if (r.minRow != r.maxRow)
      point(minFirst ? r.maxRow : r.minRow, minFirst ? r.max : r.min, false);
    penDown = true;
  }
};

// One pixel column of a line. The samples up to the first gap (a non-finite value) continue
// the line, those after the last gap start a new piece, and those between are drawn as one
// standalone stroke of their extent: at most six points a column, two without gaps.
struct ColumnReduction {
  Run head, inner, tail;
  bool gap = false;
};

// Reduces a line into one entry per pixel column, widening [lo, hi] to its finite values.
void reduceLine(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                double &lo, double &hi) {
  const QntMatrix *values = panel.values;
  const uint64_t base = line.column * panel.columnStride;
  for (size_t c = 0; c + 1 < axis.columnStart.size(); ++c) {
    ColumnReduction &column = columns[c];
    column = ColumnReduction{};
    const uint64_t end = axis.columnStart[c + 1];
    for (uint64_t row = axis.columnStart[c]; row < end; ++row) {
      const double v = sx_QntGetDouble(values, line.imaginary, base + row * panel.rowStride);
      if (!std::isfinite(v)) {
        if (column.gap) column.inner.merge(column.tail);
        column.tail = Run{};
        column.gap = true;
        continue;
      }
      (column.gap ? column.tail : column.head).add(v, row);
    }
    for (const Run *run : {&column.head, &column.inner, &column.tail})
      if (!run->empty) {
        lo = std::fmin(lo, run->min);
        hi = std::fmax(hi, run->max);
      }
  }
}

void drawLine(Svg &svg, const Axis &axis, const Line &line, const ColumnReduction *columns,
              double left, double top, double width, double height, double lo, double hi) {
  svg.printf("<path class=\"line\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
             "stroke-linejoin=\"round\" stroke-linecap=\"round\"%s d=\"",
             COLOURS[line.colour], line.imaginary ? " stroke-dasharray=\"6 3\"" : "");
  PathWriter writer{svg, axis, left, top, width, height, lo, hi};
  for (size_t c = 0; c + 1 < axis.columnStart.size(); ++c) {
    const ColumnReduction &column = columns[c];
    writer.run(column.head, false);
    if (!column.gap) continue;
    writer.penDown = false;
    writer.run(column.inner, true);
    writer.penDown = false;
    writer.run(column.tail, true);
  }
  writer.endSubpath();
  svg.put("\"/>\n");
}

void drawPanelContents(Svg &svg, const Plan &plan, const Panel &panel, double panelTop) {
  const double left = PLOT_LEFT;
  const double top = panelTop + PLOT_TOP;
  const double width = static_cast<double>(plan.plotColumns);
  const double height = plan.panelHeight - PLOT_TOP - PLOT_BOTTOM;
  const double bottom = top + height;
  char attributes[256];
  if (!panel.title.empty()) {
    std::snprintf(attributes, sizeof attributes,
                  "class=\"panel-title\" x=\"%.1f\" y=\"%.1f\" font-size=\"13\"", left,
                  panelTop + 18);
    svg.text(attributes, panel.title);
  }

  // The vertical range: every finite value of every line, widened to round ticks. When the
  // reductions of all lines fit in REDUCTION_BUDGET they are made first and give the range;
  // otherwise a pass of its own finds it and the lines are reduced one at a time.
  const Axis *reductionAxis = panel.rows > 0 ? &plan.axes[panel.axis] : nullptr;
  const size_t perLine = static_cast<size_t>(plan.plotColumns);
  const bool allAtOnce =
      reductionAxis && panel.lines.size() * perLine * sizeof(ColumnReduction) <= REDUCTION_BUDGET;
  std::vector<ColumnReduction> reductions(
      reductionAxis ? (allAtOnce ? panel.lines.size() : 1) * perLine : 0);
  double lo = INFINITY, hi = -INFINITY;
  if (allAtOnce)
    for (size_t i = 0; i < panel.lines.size(); ++i)
      reduceLine(panel, *reductionAxis, panel.lines[i], &reductions[i * perLine], lo, hi);
  for (const Line &line : panel.lines)
    for (uint64_t row = 0; !allAtOnce && row < panel.rows; ++row) {
      const double v = sx_QntGetDouble(panel.values, line.imaginary,
                                       line.column * panel.columnStride + row * panel.rowStride);
      if (std::isfinite(v)) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  if (!(lo <= hi)) { // no finite value at all
    lo = -1;
    hi = 1;
  }
  widen(lo, hi);
  const Step yStep = roundStep(hi / 2 - lo / 2, std::fmax(1, height / Y_TICK_SPACING) / 2);
  const double yLo = std::floor(lo / yStep.size) * yStep.size;
  const double yHi = std::ceil(hi / yStep.size) * yStep.size;
  if (std::isfinite(yLo)) lo = yLo;
  if (std::isfinite(yHi)) hi = yHi;

  // The frame of the plot area, drawn over the grid lines.
  auto frame = [&] {
    svg.printf("<rect class=\"plot\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
               "fill=\"none\" stroke=\"#444\"/>\n",
               left, top, width, height);
  };
  char label[80];
  // Vertical ticks: a grid line and a label at each.
  const double yFirst = std::ceil(lo / yStep.size);
  for (int i = 0; i <= 100; ++i) {
    const double value = (yFirst + i) * yStep.size;
    if (value > hi * (1 + 1e-12) + 1e-300 || !std::isfinite(value)) break;
    const double y = top + (1 - fraction(value, lo, hi)) * height;
    svg.printf("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
               "stroke=\"#ddd\"/>\n",
               left, y, left + width, y);
    formatTick(value, yStep, label, sizeof label);
    std::snprintf(attributes, sizeof attributes,
                  "class=\"ytick\" x=\"%.1f\" y=\"%.1f\" dy=\"0.35em\" text-anchor=\"end\"",
                  left - 6, y);
    svg.text(attributes, label);
  }
  if (panel.rows == 0) {
    std::snprintf(attributes, sizeof attributes,
                  "x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
                  "fill=\"#777\"",
                  left + width / 2, top + height / 2);
    svg.text(attributes, "no values");
    frame();
    return;
  }
  const Axis &axis = plan.axes[panel.axis];
  const Step xStep = roundStep(axis.hi / 2 - axis.lo / 2, std::fmax(1, width / X_TICK_SPACING) / 2);
  const double xFirst = std::ceil(axis.lo / xStep.size);
  for (int i = 0; i <= 100; ++i) {
    const double value = (xFirst + i) * xStep.size;
    if (value > axis.hi * (1 + 1e-12) + 1e-300 || !std::isfinite(value)) break;
    const double x = left + fraction(value, axis.lo, axis.hi) * width;
    svg.printf("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
               "stroke=\"#ddd\"/>\n",
               x, top, x, bottom);
    formatTick(value, xStep, label, sizeof label);
    std::snprintf(attributes, sizeof attributes,
                  "class=\"xtick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\"", x, bottom + 15);
    svg.text(attributes, label);
  }
  std::snprintf(attributes, sizeof attributes,
                "class=\"xlabel\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\"",
                left + width / 2, bottom + 32);
  svg.text(attributes, axis.name);
  frame();

  for (size_t i = 0; i < panel.lines.size(); ++i) {
    double unused = 0;
    if (!allAtOnce) reduceLine(panel, axis, panel.lines[i], reductions.data(), unused, unused);
    drawLine(svg, axis, panel.lines[i], &reductions[allAtOnce ? i * perLine : 0], left, top, width,
             height, lo, hi);
  }

  // The legend, inside the plot area's top right corner, when there is more than one line.
  if (panel.lines.size() < 2) return;
  const size_t fits = static_cast<size_t>(std::fmax(1, (height - 8) / LEGEND_ROW));
  const size_t shown = panel.lines.size() <= fits ? panel.lines.size() : fits - 1;
  const std::string more = shown < panel.lines.size()
                               ? "and " + std::to_string(panel.lines.size() - shown) + " more lines"
                               : std::string();
  size_t longest = codePoints(more);
  for (size_t i = 0; i < shown; ++i)
    longest = std::max(longest, codePoints(panel.lines[i].label));
  const double boxWidth = 36 + LEGEND_CHAR_WIDTH * static_cast<double>(longest);
  const double boxHeight = 6 + LEGEND_ROW * static_cast<double>(shown + (more.empty() ? 0 : 1));
  const double boxLeft = left + width - boxWidth - 6;
  const double boxTop = top + 6;
  svg.printf("<g class=\"legend\" font-size=\"11\">\n<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
             "height=\"%.1f\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"#bbb\"/>\n",
             boxLeft, boxTop, boxWidth, boxHeight);
  for (size_t i = 0; i <= shown; ++i) {
    const double y = boxTop + 3 + LEGEND_ROW * (static_cast<double>(i) + 0.5);
    if (i == shown) {
      if (more.empty()) break;
      std::snprintf(attributes, sizeof attributes, "x=\"%.1f\" y=\"%.1f\" dy=\"0.35em\"",
                    boxLeft + 6, y);
      svg.text(attributes, more);
      break;
    }
    const Line &line = panel.lines[i];
    svg.printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
               "stroke-width=\"1.5\"%s/>\n",
               boxLeft + 6, y, boxLeft + 28, y, COLOURS[line.colour],
               line.imaginary ? " stroke-dasharray=\"6 3\"" : "");
    std::snprintf(attributes, sizeof attributes, "x=\"%.1f\" y=\"%.1f\" dy=\"0.35em\"",
                  boxLeft + 32, y);
    svg.text(attributes, line.label);
  }
  svg.put("</g>\n");
}

void drawPanel(Svg &svg, const Plan &plan, const Panel &panel, double panelTop) {
  svg.put("<g class=\"panel\">\n");
  drawPanelContents(svg, plan, panel, panelTop);
  svg.put("</g>\n");
}

} // namespace

int32_t sx_QntParseSvgSize(const char *text, uint32_t *width, uint32_t *height) {
  uint32_t parsed[2] = {0, 0};
  const char *p = text;
  for (int side = 0; side < 2; ++side) {
    if (*p < '0' || *p > '9') return 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
      parsed[side] = parsed[side] * 10 + static_cast<uint32_t>(*p - '0');
      if (parsed[side] > QNT_SVG_MAX_SIZE) return 1;
    }
    if (side == 0 && *p++ != 'x') return 1;
  }
  if (*p != '\0' || parsed[0] < QNT_SVG_MIN_WIDTH || parsed[1] < QNT_SVG_MIN_HEIGHT) return 1;
  *width = parsed[0];
  *height = parsed[1];
  return 0;
}

int32_t sx_QntWriteSvg(const QntMatrix *variable, const QntSvgRequest *request, FILE *out,
                       char *message, size_t messageSize) {
  Plan plan{request, message, messageSize, {}, {}, 0, 0, 0};
  uint32_t panelWidth = request->panelWidth, panelHeight = request->panelHeight;
  if (panelWidth < QNT_SVG_MIN_WIDTH || panelWidth > QNT_SVG_MAX_SIZE ||
      panelHeight < QNT_SVG_MIN_HEIGHT || panelHeight > QNT_SVG_MAX_SIZE)
    return refuse(plan, "a panel of %ux%u is outside %ux%u to %ux%u", panelWidth, panelHeight,
                  QNT_SVG_MIN_WIDTH, QNT_SVG_MIN_HEIGHT, QNT_SVG_MAX_SIZE, QNT_SVG_MAX_SIZE);
  plan.panelWidth = panelWidth;
  plan.panelHeight = panelHeight;
  plan.plotColumns = static_cast<uint64_t>(plan.panelWidth - PLOT_LEFT - PLOT_RIGHT_MARGIN);
  if (planChart(plan, variable) != 0) return 1;

  Svg svg{out};
  const double chartHeight =
      CHART_TITLE_BAND + plan.panelHeight * static_cast<double>(plan.panels.size());
  svg.printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
             "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"11\">\n"
             "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
             plan.panelWidth, chartHeight, plan.panelWidth, chartHeight);
  char attributes[160];
  std::snprintf(attributes, sizeof attributes,
                "class=\"title\" x=\"%.1f\" y=\"22\" text-anchor=\"middle\" font-size=\"16\" "
                "font-weight=\"bold\"",
                plan.panelWidth / 2);
  svg.text(attributes, textFromBytes(request->title ? request->title : ""));
  for (size_t i = 0; i < plan.panels.size(); ++i)
    drawPanel(svg, plan, plan.panels[i],
              CHART_TITLE_BAND + plan.panelHeight * static_cast<double>(i));
  svg.put("</svg>\n");
  if (std::fflush(out) != 0 || std::ferror(out)) {
    const int error = errno;
    return refuse(plan, "writing the output: %s", std::strerror(error));
  }
  return 0;
}
