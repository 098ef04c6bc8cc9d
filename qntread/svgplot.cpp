// The SVG chart: what a variable holds is first gathered into panels and checked, so that a
// refusal writes nothing; then each line of a panel is reduced to the minimum and maximum of
// every pixel column, and the reductions give the panel's vertical range (past a memory budget
// the lines are reduced once for the range and again to be drawn). A sparse matrix is reduced
// from its nonzeros, the zeros between them taken as level runs, so the cost follows the data.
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
constexpr double LEGEND_ROW = 16;           // the legend sits above the plot area, never on it
constexpr double LEGEND_GAP = 6;            // between the legend and the plot area
constexpr double LEGEND_SWATCH = 28;        // a legend entry's line and the space after it
constexpr double LEGEND_SPACING = 14;       // between entries of one legend row
constexpr double LEGEND_CHAR_WIDTH = 6.5;   // a rough width of one character at font size 11
constexpr double MARKER_SIZE = 5;           // the dot of a sample with no neighbour, across
constexpr size_t MAX_TEXT_CHARACTERS = 120; // longer labels from the file are cut with "..."
constexpr size_t REDUCTION_BUDGET = size_t{16} << 20; // bytes of pixel-column reductions a panel

// A categorical palette of ten well-separated colours; the imaginary part of a column takes
// its real part's colour, dashed.
const char *const COLOURS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr size_t NUM_COLOURS = sizeof COLOURS / sizeof COLOURS[0];

// Why the values of m cannot be drawn as lines; empty when they can: a numeric or sparse matrix
// whose values were read.
std::string undrawable(const QntMatrix *m) {
  if (!m->isSupported)
    return "it is of array class " + std::to_string(m->arrayClass) +
           ", which qntdump does not read";
  switch (m->arrayClass) {
  case QNT_CLASS_CHAR:
    return "it is text (a char array)";
  case QNT_CLASS_CELL:
    return "it is a cell array";
  case QNT_CLASS_STRUCT:
    return "it is a structure";
  default:
    break;
  }
  if (m->numElements > 0 && !m->hasValues) return "its values were not read";
  return "";
}

bool isTimeVector(const QntMatrix *m) {
  return undrawable(m).empty() && !m->isComplex;
}

// "1 row", "2 rows".
std::string counted(uint64_t n, const char *noun) {
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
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

// The first characters of s, up to limit code points, cut with "..." when longer.
std::string cutText(const std::string &s, size_t limit) {
  if (codePoints(s) <= limit) return s;
  const size_t keep = limit > 3 ? limit - 3 : 0;
  size_t at = 0;
  for (size_t n = 0; at < s.size(); ++at)
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80 && n++ == keep) break;
  return s.substr(0, at) + "...";
}

// ---- Sparse values: the nonzeros of a line, with the zeros between them as level runs.

// A value at a row: a nonzero of a sparse line, an extreme of a run.
struct Sample {
  uint64_t row;
  double value;
};

// The nonzeros of the value indices base ... base + count - 1 of a sparse matrix, by their
// position 0 ... count - 1: one column, or the columns of a 1 x n row. Of a row stored twice in
// a column the first one counts, as element access reads it.
std::vector<Sample> sparseNonzeros(const QntMatrix *m, uint8_t imaginary, uint64_t base,
                                   uint64_t count) {
  std::vector<Sample> out;
  const auto *values = reinterpret_cast<const double *>(imaginary ? m->imagData : m->realData);
  if (values == nullptr || m->columnStarts == nullptr || count == 0) return out;
  const uint64_t rows = m->dims[0];
  if (rows == 1) {
    for (uint64_t r = 0; r < count; ++r) {
      const uint32_t k = m->columnStarts[base + r];
      if (k < m->columnStarts[base + r + 1]) out.push_back({r, values[k]});
    }
    return out;
  }
  const uint64_t column = base / rows;
  for (uint32_t k = m->columnStarts[column]; k < m->columnStarts[column + 1]; ++k)
    out.push_back({m->rowIndices[k], values[k]});
  if (!m->rowsAscending) {
    const auto byRow = [](const Sample &a, const Sample &b) { return a.row < b.row; };
    const auto sameRow = [](const Sample &a, const Sample &b) { return a.row == b.row; };
    std::stable_sort(out.begin(), out.end(), byRow);
    out.erase(std::unique(out.begin(), out.end(), sameRow), out.end());
  }
  return out;
}

// Calls level(row, count, value) for rows 0 ... rows - 1 in order: each nonzero alone, the zeros
// between them as one run.
template <typename Level>
void forEachLevel(const std::vector<Sample> &nonzeros, uint64_t rows, Level &&level) {
  uint64_t row = 0;
  for (const Sample &n : nonzeros) {
    if (n.row > row) level(row, n.row - row, 0.0);
    level(n.row, uint64_t{1}, n.value);
    row = n.row + 1;
  }
  if (row < rows) level(row, rows - row, 0.0);
}

// ---- The horizontal axis.

// The values of x (a time vector, or the row numbers 1 ... rows), where the plot area's pixel
// columns start in the rows, and the mapping to pixels.
struct Axis {
  const QntMatrix *time;          // null: row numbers
  std::vector<Sample> sparseTime; // a sparse time's nonzeros, looked up by bisection
  std::string name;
  uint64_t rows;
  double lo, hi;
  // Plot width + 1 entries: pixel column c holds rows [columnStart[c], columnStart[c + 1]).
  std::vector<uint64_t> columnStart;
};

double axisValue(const Axis &axis, uint64_t row) {
  if (axis.time == nullptr) return static_cast<double>(row) + 1;
  if (axis.time->arrayClass != QNT_CLASS_SPARSE) return sx_QntGetDouble(axis.time, 0, row);
  const auto at = std::lower_bound(axis.sparseTime.begin(), axis.sparseTime.end(), row,
                                   [](const Sample &n, uint64_t r) { return n.row < r; });
  return at != axis.sparseTime.end() && at->row == row ? at->value : 0;
}

// Position within [lo, hi] as a fraction; halves keep the difference of extreme values finite.
double fraction(double value, double lo, double hi) {
  return (value / 2 - lo / 2) / (hi / 2 - lo / 2);
}

// The pixel column of row; it never decreases along the rows, as x does not.
uint64_t pixelColumn(const Axis &axis, uint64_t row, uint64_t columns) {
  const double count = static_cast<double>(columns);
  double c = std::floor(fraction(axisValue(axis, row), axis.lo, axis.hi) * count);
  c = c < 0 ? 0 : c > count - 1 ? count - 1 : c;
  return static_cast<uint64_t>(c);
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

// A time that is finite and never decreasing; otherwise refused, naming its first fault.
int32_t checkTime(Plan &plan, const Axis &axis, const std::string &timeName) {
  uint64_t bad = axis.rows;
  double badValue = 0, previous = -INFINITY;
  const auto level = [&](uint64_t row, uint64_t, double x) {
    if (bad == axis.rows && (!std::isfinite(x) || x < previous)) {
      bad = row;
      badValue = x;
    }
    previous = x;
  };
  if (axis.time->arrayClass == QNT_CLASS_SPARSE)
    forEachLevel(axis.sparseTime, axis.rows, level);
  else
    for (uint64_t row = 0; row < axis.rows && bad == axis.rows; ++row)
      level(row, 1, sx_QntGetDouble(axis.time, 0, row));
  if (bad == axis.rows) return 0;
  return refuse(plan, "%s cannot be the time axis: value %llu (%g) is %s", timeName.c_str(),
                static_cast<unsigned long long>(bad + 1), badValue,
                std::isfinite(badValue) ? "less than the one before it" : "not finite");
}

// The axis for rows values against time (null: row numbers), shared by panels that agree.
int32_t findAxis(Plan &plan, const QntMatrix *time, const std::string &timeName,
                 const std::string &valuesName, uint64_t rows, size_t *axisIndex) {
  for (size_t i = 0; i < plan.axes.size(); ++i)
    if (plan.axes[i].time == time && plan.axes[i].rows == rows) {
      *axisIndex = i;
      return 0;
    }
  Axis axis{time, {}, time ? timeName : std::string("row"), rows, 1, static_cast<double>(rows), {}};
  if (time) {
    if (!isTimeVector(time))
      return refuse(plan, "%s cannot be the time axis: it is not a real numeric vector",
                    timeName.c_str());
    if (time->numElements != rows)
      return refuse(plan, "%s cannot be the time axis of %s: it has %s, %s has %s",
                    timeName.c_str(), valuesName.c_str(),
                    counted(time->numElements, "value").c_str(), valuesName.c_str(),
                    counted(rows, "row").c_str());
    if (time->arrayClass == QNT_CLASS_SPARSE) axis.sparseTime = sparseNonzeros(time, 0, 0, rows);
    if (checkTime(plan, axis, timeName) != 0) return 1;
    axis.lo = axisValue(axis, 0);
    axis.hi = axisValue(axis, rows - 1);
  }
  widen(axis.lo, axis.hi);
  // Column c starts at the first row of column c or more, found by bisection from the start
  // of the column before it.
  axis.columnStart.assign(plan.plotColumns + 1, rows);
  axis.columnStart[0] = 0;
  for (uint64_t c = 1; c < plan.plotColumns; ++c) {
    uint64_t low = axis.columnStart[c - 1], high = rows;
    while (low < high) {
      const uint64_t middle = low + (high - low) / 2;
      if (pixelColumn(axis, middle, plan.plotColumns) < c)
        low = middle + 1;
      else
        high = middle;
    }
    axis.columnStart[c] = low;
  }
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
// title and blockName): one panel titled with its label, or title, and block name. Values that
// cannot be drawn refuse the chart.
int32_t addSignal(Plan &plan, const QntMatrix *signals, uint64_t element, const std::string &path,
                  const std::string &outerBlockName, const QntMatrix *time,
                  const std::string &timeName) {
  const QntMatrix *values = field(signals, element, "values");
  if (values == nullptr) return 0;
  const std::string why = undrawable(values);
  if (!why.empty()) return refuse(plan, "cannot draw %s.values: %s", path.c_str(), why.c_str());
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
  // Without a field of signals or values no element has anything to draw, however many
  // elements the structure claims.
  if (sx_QntFindField(variable, "signals") < 0 && sx_QntFindField(variable, "values") < 0)
    return refuse(plan, "cannot draw %s: a structure without numeric signals", path.c_str());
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
  if (request->time && !isTimeVector(request->time))
    return refuse(plan, "%s cannot be the time axis: it is not a real numeric vector",
                  textFromBytes(request->timeName ? request->timeName : "time").c_str());
  if (variable->arrayClass == QNT_CLASS_STRUCT) {
    if (addStructure(plan, variable) != 0) return 1;
  } else {
    const std::string why = undrawable(variable);
    if (!why.empty()) return refuse(plan, "cannot draw %s: %s", path.c_str(), why.c_str());
    const std::string timeName = textFromBytes(request->timeName ? request->timeName : "time");
    if (addPanel(plan, variable, "", path, request->time, timeName, true) != 0) return 1;
  }
  for (const Panel &panel : plan.panels)
    if (panel.rows > 0 && !panel.lines.empty()) return 0;
  return refuse(plan, "cannot draw %s: it is empty, with no values", path.c_str());
}

// ---- Reduction: each line to the extent of its samples in every pixel column.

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
  // The extremes in the order of their rows (the same sample twice when they are one).
  Sample first() const { return minRow <= maxRow ? Sample{minRow, min} : Sample{maxRow, max}; }
  Sample second() const { return minRow <= maxRow ? Sample{maxRow, max} : Sample{minRow, min}; }
  bool operator==(const Run &) const = default;
};

// One pixel column of a line. The samples up to the first gap (a non-finite value) continue
// the line, those after the last gap start a new piece, and those between are drawn as one
// standalone stroke of their extent: at most six points a column, two without gaps. The lone
// samples (no finite neighbour on either side) are also counted and their extremes kept, to be
// drawn as dots.
struct ColumnReduction {
  Run head, inner, tail, lone;
  uint64_t loneCount = 0;
  bool gap = false;
  bool operator==(const ColumnReduction &) const = default;
};

// Told of every lone sample of a line, in row order, when a line is reduced again to draw them
// all: (context, pixel column, row, value).
struct LoneListener {
  void (*take)(void *context, uint64_t column, uint64_t row, double value);
  void *context;
};

// Takes a line's samples in row order into its pixel columns. Whether a sample is lone is known
// at the sample after it.
class LineReducer {
public:
  LineReducer(ColumnReduction *columns, const LoneListener *listener)
      : columns(columns), listener(listener) {}
  // count samples of value v, the rows from row on, all in pixel column c.
  void level(uint64_t c, uint64_t row, uint64_t count, double v) {
    ColumnReduction &column = columns[c];
    if (!std::isfinite(v)) {
      if (column.gap) column.inner.merge(column.tail);
      column.tail = Run{};
      column.gap = true;
      settle(true);
      previousFinite = false;
      return;
    }
    (column.gap ? column.tail : column.head).add(v, row);
    settle(false);
    if (count == 1 && !previousFinite) {
      pending = true;
      pendingColumn = c;
      pendingRow = row;
      pendingValue = v;
    }
    previousFinite = true;
  }
  // Two or more samples, all finite, that fill pixel column c: the line runs through.
  void through(uint64_t c, const Run &extent) {
    columns[c].head = extent;
    settle(false);
    previousFinite = true;
  }
  void finish() { settle(true); }

private:
  ColumnReduction *columns;
  const LoneListener *listener;
  bool previousFinite = false;
  bool pending = false; // a finite sample after a gap or at the start, lone if a gap follows
  uint64_t pendingColumn = 0, pendingRow = 0;
  double pendingValue = 0;
  void settle(bool lone) {
    if (pending && lone) {
      columns[pendingColumn].lone.add(pendingValue, pendingRow);
      ++columns[pendingColumn].loneCount;
      if (listener) listener->take(listener->context, pendingColumn, pendingRow, pendingValue);
    }
    pending = false;
  }
};

// Two doubles in one register (a vector type of GCC and clang): the values of a block are
// compared in two independent pairs of lanes.
typedef double Pair __attribute__((vector_size(16)));
constexpr uint64_t BLOCK = 64;

struct BlockExtent {
  double lo, hi;
  bool finite;
};

// The extremes of BLOCK values, and whether all are finite: v - v is 0 for a finite v and NaN
// for any other, and a sum keeps a NaN.
BlockExtent blockExtent(const double *q) {
  Pair lo0, lo1, hi0, hi1, check0 = {0, 0}, check1 = {0, 0};
  std::memcpy(&lo0, q, sizeof lo0);
  lo1 = hi0 = hi1 = lo0;
  for (uint64_t i = 0; i < BLOCK; i += 4) {
    Pair a, b;
    std::memcpy(&a, q + i, sizeof a);
    std::memcpy(&b, q + i + 2, sizeof b);
    lo0 = a < lo0 ? a : lo0;
    lo1 = b < lo1 ? b : lo1;
    hi0 = a > hi0 ? a : hi0;
    hi1 = b > hi1 ? b : hi1;
    check0 += a - a;
    check1 += b - b;
  }
  const Pair check = check0 + check1;
  const double los[] = {lo0[0], lo0[1], lo1[0], lo1[1]}, his[] = {hi0[0], hi0[1], hi1[0], hi1[1]};
  BlockExtent e{los[0], his[0], check[0] + check[1] == 0};
  for (int k = 1; k < 4; ++k) {
    e.lo = los[k] < e.lo ? los[k] : e.lo;
    e.hi = his[k] > e.hi ? his[k] : e.hi;
  }
  return e;
}

// The same for the m < BLOCK values at the end of a column.
BlockExtent partialExtent(const double *q, uint64_t m) {
  BlockExtent e{q[0], q[0], true};
  double check = 0;
  for (uint64_t i = 0; i < m; ++i) {
    e.lo = q[i] < e.lo ? q[i] : e.lo;
    e.hi = q[i] > e.hi ? q[i] : e.hi;
    check += q[i] - q[i];
  }
  e.finite = check == 0;
  return e;
}

// The extent of n values (n >= 1, from row firstRow on) when all are finite; false otherwise.
// The first row of each extreme is sought only in the first block that reached it.
bool finiteExtent(const double *p, uint64_t n, uint64_t firstRow, Run &run) {
  double lo = p[0], hi = p[0];
  uint64_t loBlock = 0, hiBlock = 0;
  for (uint64_t b = 0; b < n; b += BLOCK) {
    const BlockExtent e = n - b >= BLOCK ? blockExtent(p + b) : partialExtent(p + b, n - b);
    if (!e.finite) return false;
    if (e.lo < lo) {
      lo = e.lo;
      loBlock = b;
    }
    if (e.hi > hi) {
      hi = e.hi;
      hiBlock = b;
    }
  }
  uint64_t loAt = loBlock, hiAt = hiBlock;
  while (p[loAt] != lo)
    ++loAt;
  while (p[hiAt] != hi)
    ++hiAt;
  run = Run{p[loAt], p[hiAt], firstRow + loAt, firstRow + hiAt, false};
  return true;
}

void reduceDense(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                 const LoneListener *listener) {
  const QntMatrix *values = panel.values;
  const uint64_t base = line.column * panel.columnStride;
  const uint8_t *data = line.imaginary ? values->imagData : values->realData;
  // Doubles next to each other are read directly, the rest through element access.
  const double *direct = values->arrayClass == QNT_CLASS_DOUBLE && panel.rowStride == 1 && data
                             ? reinterpret_cast<const double *>(data) + base
                             : nullptr;
  LineReducer reducer(columns, listener);
  for (size_t c = 0; c + 1 < axis.columnStart.size(); ++c) {
    columns[c] = ColumnReduction{};
    const uint64_t start = axis.columnStart[c], end = axis.columnStart[c + 1];
    Run extent;
    if (direct && end - start >= 2 && finiteExtent(direct + start, end - start, start, extent)) {
      reducer.through(c, extent);
      continue;
    }
    for (uint64_t row = start; row < end; ++row)
      reducer.level(c, row, 1,
                    sx_QntGetDouble(values, line.imaginary, base + row * panel.rowStride));
  }
  reducer.finish();
}

void reduceSparse(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                  const LoneListener *listener) {
  std::fill(columns, columns + axis.columnStart.size() - 1, ColumnReduction{});
  LineReducer reducer(columns, listener);
  uint64_t c = 0;
  const auto level = [&](uint64_t row, uint64_t count, double v) {
    const uint64_t end = row + count;
    while (row < end) { // a run of zeros may cross pixel columns
      while (axis.columnStart[c + 1] <= row)
        ++c;
      const uint64_t upTo = std::min(end, axis.columnStart[c + 1]);
      reducer.level(c, row, upTo - row, v);
      row = upTo;
    }
  };
  forEachLevel(
      sparseNonzeros(panel.values, line.imaginary, line.column * panel.columnStride, panel.rows),
      panel.rows, level);
  reducer.finish();
}

void reduceLine(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                const LoneListener *listener = nullptr) {
  if (panel.values->arrayClass == QNT_CLASS_SPARSE)
    reduceSparse(panel, axis, line, columns, listener);
  else
    reduceDense(panel, axis, line, columns, listener);
}

// A 64-bit FNV-1a of a line's reduction: lines with equal reductions are drawn on the same points.
uint64_t signatureOf(const ColumnReduction *columns, size_t count) {
  uint64_t hash = 14695981039346656037u;
  const auto mix = [&hash](uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (word >> (8 * i)) & 0xFF;
      hash *= 1099511628211u;
    }
  };
  for (size_t c = 0; c < count; ++c) {
    mix(columns[c].gap);
    mix(columns[c].loneCount);
    for (const Run *run :
         {&columns[c].head, &columns[c].inner, &columns[c].tail, &columns[c].lone}) {
      mix(run->empty);
      if (run->empty) continue;
      uint64_t bits;
      std::memcpy(&bits, &run->min, 8);
      mix(bits);
      std::memcpy(&bits, &run->max, 8);
      mix(bits);
      mix(run->minRow);
      mix(run->maxRow);
    }
  }
  return hash;
}

// The lines of a panel reduced: all reductions held when they fit in REDUCTION_BUDGET (else
// only the last, and the lines are reduced again to be drawn), the extent of their finite
// values, and for each line the first line drawn on the same points (itself when none).
struct ReducedLines {
  bool held;
  std::vector<ColumnReduction> reductions;
  double lo = INFINITY, hi = -INFINITY;
  std::vector<size_t> sameAs;
};

ReducedLines reduceLines(const Plan &plan, const Panel &panel) {
  const Axis &axis = plan.axes[panel.axis];
  const size_t perLine = static_cast<size_t>(plan.plotColumns);
  ReducedLines out;
  out.held = panel.lines.size() * perLine * sizeof(ColumnReduction) <= REDUCTION_BUDGET;
  out.reductions.resize((out.held ? panel.lines.size() : 1) * perLine);
  std::vector<uint64_t> signatures;
  for (size_t i = 0; i < panel.lines.size(); ++i) {
    const ColumnReduction *columns = &out.reductions[out.held ? i * perLine : 0];
    reduceLine(panel, axis, panel.lines[i], &out.reductions[out.held ? i * perLine : 0]);
    for (size_t c = 0; c < perLine; ++c)
      for (const Run *run : {&columns[c].head, &columns[c].inner, &columns[c].tail})
        if (!run->empty) {
          out.lo = std::fmin(out.lo, run->min);
          out.hi = std::fmax(out.hi, run->max);
        }
    signatures.push_back(signatureOf(columns, perLine));
    size_t same = i;
    for (size_t j = 0; j < i && same == i; ++j)
      if (out.sameAs[j] == j && signatures[j] == signatures[i] &&
          (!out.held || std::equal(columns, columns + perLine, &out.reductions[j * perLine])))
        same = j;
    out.sameAs.push_back(same);
  }
  return out;
}

// ---- Drawing.

struct PlotArea {
  double left, top, width, height;
};

// The vertical range widened to whole round steps.
struct ValueScale {
  double lo, hi;
  Step step;
};

ValueScale valueScale(double lo, double hi, double height) {
  if (!(lo <= hi)) { // no finite value at all
    lo = -1;
    hi = 1;
  }
  widen(lo, hi);
  const Step step = roundStep(hi / 2 - lo / 2, std::fmax(1, height / Y_TICK_SPACING) / 2);
  const double roundedLo = std::floor(lo / step.size) * step.size;
  const double roundedHi = std::ceil(hi / step.size) * step.size;
  if (std::isfinite(roundedLo)) lo = roundedLo;
  if (std::isfinite(roundedHi)) hi = roundedHi;
  return ValueScale{lo, hi, step};
}

// A grid line and a label at every multiple of step from lo to hi, along the vertical axis or
// the horizontal one. The ends are taken within a billionth of a step, so a tick on an end is
// kept whatever the sign of its value.
void drawTicks(Svg &svg, const PlotArea &area, double lo, double hi, const Step &step,
               bool vertical) {
  const double first = std::ceil(lo / step.size - 1e-9);
  const double last = std::floor(hi / step.size + 1e-9);
  char label[80], attributes[160];
  for (double k = first; k <= last && k - first <= 100; ++k) {
    const double value = k * step.size;
    if (!std::isfinite(value)) continue;
    const double at = fraction(value, lo, hi);
    formatTick(value, step, label, sizeof label);
    if (vertical) {
      const double y = area.top + (1 - at) * area.height;
      svg.printf("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                 "stroke=\"#ddd\"/>\n",
                 area.left, y, area.left + area.width, y);
      std::snprintf(attributes, sizeof attributes,
                    "class=\"ytick\" x=\"%.1f\" y=\"%.1f\" dy=\"0.35em\" text-anchor=\"end\"",
                    area.left - 6, y);
    } else {
      const double x = area.left + at * area.width;
      svg.printf("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                 "stroke=\"#ddd\"/>\n",
                 x, area.top, x, area.top + area.height);
      std::snprintf(attributes, sizeof attributes,
                    "class=\"xtick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\"", x,
                    area.top + area.height + 15);
    }
    svg.text(attributes, label);
  }
}

// The frame of the plot area, drawn over the grid lines.
void drawFrame(Svg &svg, const PlotArea &area) {
  svg.printf("<rect class=\"plot\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
             "fill=\"none\" stroke=\"#444\"/>\n",
             area.left, area.top, area.width, area.height);
}

void drawTimeAxis(Svg &svg, const PlotArea &area, const Axis &axis) {
  const Step step =
      roundStep(axis.hi / 2 - axis.lo / 2, std::fmax(1, area.width / X_TICK_SPACING) / 2);
  drawTicks(svg, area, axis.lo, axis.hi, step, false);
  char attributes[160];
  std::snprintf(attributes, sizeof attributes,
                "class=\"xlabel\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\"",
                area.left + area.width / 2, area.top + area.height + 32);
  svg.text(attributes, axis.name);
}

struct PathWriter {
  Svg &svg;
  const Axis &axis;
  const PlotArea &area;
  const ValueScale &scale;
  bool penDown = false;
  uint64_t subpathPoints = 0;

  double y(double value) const {
    return area.top + (1 - fraction(value, scale.lo, scale.hi)) * area.height;
  }
  void moveOrLine(uint64_t row, double value, bool move) {
    const double x = area.left + fraction(axisValue(axis, row), axis.lo, axis.hi) * area.width;
    svg.printf(move ? "M%.1f %.1f" : "L%.1f %.1f", x, y(value));
  }
  void point(uint64_t row, double value, bool move) {
    if (move) endSubpath();
    moveOrLine(row, value, move);
    subpathPoints = move ? 1 : subpathPoints + 1;
  }
  // A subpath of one point is given a length of zero, which a round cap draws as a dot.
  void endSubpath() {
    if (subpathPoints == 1) svg.put("h0");
    subpathPoints = 0;
  }
  // The run's minimum and maximum in the order they came; the first joins the line drawn so
  // far unless startNew.
  void run(const Run &r, bool startNew) {
    if (r.empty) return;
    point(r.first().row, r.first().value, startNew || !penDown);
    if (r.minRow != r.maxRow) point(r.second().row, r.second().value, false);
    penDown = true;
  }
  void dot(uint64_t row, double value) {
    moveOrLine(row, value, true);
    svg.put("h0");
  }
};

// The dots of every lone sample of a line, in row order, one for each pixel row of a pixel
// column (a dot is wider than a pixel, so one stands for all the samples it covers).
struct LoneDots {
  PathWriter &writer;
  uint64_t column = UINT64_MAX;
  std::vector<uint8_t> taken; // the pixel rows of column that have a dot
  std::vector<size_t> marked;

  static void take(void *context, uint64_t column, uint64_t row, double value) {
    static_cast<LoneDots *>(context)->add(column, row, value);
  }
  void add(uint64_t c, uint64_t row, double value) {
    if (c != column) {
      for (size_t at : marked)
        taken[at] = 0;
      marked.clear();
      column = c;
    }
    const double y = std::round(writer.y(value) - writer.area.top);
    const size_t at = y < 0 ? 0 : y >= double(taken.size()) ? taken.size() - 1 : size_t(y);
    if (taken[at]) return;
    taken[at] = 1;
    marked.push_back(at);
    writer.dot(row, value);
  }
};

// A line, then the dots of its lone samples on a path of their own: wider, and never dashed, so
// that they show. A pixel column with at most two lone samples holds them as its extremes; when
// one holds more, the line is reduced once again to be told of each.
void drawLine(Svg &svg, const Panel &panel, const Axis &axis, const Line &line,
              const ColumnReduction *columns, const PlotArea &area, const ValueScale &scale) {
  svg.printf("<path class=\"line\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
             "stroke-linejoin=\"round\" stroke-linecap=\"round\"%s d=\"",
             COLOURS[line.colour], line.imaginary ? " stroke-dasharray=\"6 3\"" : "");
  PathWriter writer{svg, axis, area, scale};
  uint64_t mostLone = 0;
  const size_t count = axis.columnStart.size() - 1;
  for (size_t c = 0; c < count; ++c) {
    const ColumnReduction &column = columns[c];
    mostLone = std::max(mostLone, column.loneCount);
    writer.run(column.head, false);
    if (!column.gap) continue;
    writer.penDown = false;
    writer.run(column.inner, true);
    writer.penDown = false;
    writer.run(column.tail, true);
  }
  writer.endSubpath();
  svg.put("\"/>\n");
  if (mostLone == 0) return;
  svg.printf("<path class=\"marker\" fill=\"none\" stroke=\"%s\" stroke-width=\"%.0f\" "
             "stroke-linecap=\"round\" d=\"",
             COLOURS[line.colour], MARKER_SIZE);
  if (mostLone <= 2) {
    for (size_t c = 0; c < count; ++c) {
      const Run &r = columns[c].lone;
      if (r.empty) continue;
      writer.dot(r.first().row, r.first().value);
      if (r.maxRow != r.minRow) writer.dot(r.second().row, r.second().value);
    }
  } else {
    LoneDots dots{writer, UINT64_MAX, std::vector<uint8_t>(size_t(area.height) + 2), {}};
    const LoneListener listener{LoneDots::take, &dots};
    std::vector<ColumnReduction> again(count);
    reduceLine(panel, axis, line, again.data(), &listener);
  }
  svg.put("\"/>\n");
}

// The legend: entries side by side in rows above the plot area, as many rows as a third of the
// plot's height holds, the last entry "and N more lines" when they do not all fit. A line drawn
// on the same points as an earlier one says so.
struct LegendEntry {
  const Line *line; // null: the count of lines not shown
  std::string text;
  double x;
  size_t row;
};

struct Legend {
  std::vector<LegendEntry> entries;
  double left = 0, top = 0, width = 0, height = 0; // height 0: no legend
};

double textWidth(const std::string &text) {
  return LEGEND_CHAR_WIDTH * static_cast<double>(codePoints(text));
}

double entryWidth(const LegendEntry &e) {
  return (e.line ? LEGEND_SWATCH : 0) + textWidth(e.text);
}

// Entries placed one after the other in rows of a given width, at most maxRows of them.
struct LegendFlow {
  double left, width;
  size_t maxRows;
  std::vector<LegendEntry> &entries;
  double x = left; // the next free place
  size_t row = 0;

  // Places e after the last entry, or at the start of the next row; false past the last row.
  bool place(LegendEntry e) {
    e.x = x;
    e.row = row;
    if (e.x > left && e.x + entryWidth(e) > left + width) {
      e.x = left;
      ++e.row;
    }
    if (e.row >= maxRows) return false;
    x = e.x + entryWidth(e) + LEGEND_SPACING;
    row = e.row;
    entries.push_back(std::move(e));
    return true;
  }
  // Takes the last entry back: its place is free again.
  void takeBack() {
    x = entries.back().x;
    row = entries.back().row;
    entries.pop_back();
  }
};

Legend layoutLegend(const Panel &panel, const std::vector<size_t> &sameAs, double left, double top,
                    double width, double plotHeight) {
  Legend legend;
  const size_t lines = panel.lines.size();
  if (lines < 2) return legend;
  LegendFlow flow{left, width, static_cast<size_t>(std::fmax(1, plotHeight / 3 / LEGEND_ROW)),
                  legend.entries};
  const size_t longest = static_cast<size_t>(
      std::fmax(4, (width - LEGEND_SWATCH - LEGEND_SPACING) / LEGEND_CHAR_WIDTH));
  size_t shown = 0;
  for (; shown < lines; ++shown) {
    const Line &line = panel.lines[shown];
    std::string text = line.label;
    if (sameAs[shown] != shown) text += " (same as " + panel.lines[sameAs[shown]].label + ")";
    if (!flow.place({&line, cutText(text, longest), 0, 0})) break;
  }
  // Entries give way from the end until the count of the lines not shown fits after them; in
  // the first place of the first row it always does.
  while (shown < lines) {
    const LegendEntry more{nullptr, "and " + counted(lines - legend.entries.size(), "more line"), 0,
                           0};
    if (flow.place(more)) break;
    flow.takeBack();
  }
  double right = left;
  for (const LegendEntry &e : legend.entries)
    right = std::fmax(right, e.x + entryWidth(e));
  legend.left = left;
  legend.top = top;
  legend.width = right - left;
  legend.height = LEGEND_ROW * static_cast<double>(legend.entries.back().row + 1);
  return legend;
}

void drawLegend(Svg &svg, const Legend &legend) {
  if (legend.height == 0) return;
  svg.printf("<g class=\"legend\" font-size=\"11\">\n<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
             "height=\"%.1f\" fill=\"white\" stroke=\"none\"/>\n",
             legend.left, legend.top, legend.width, legend.height);
  char attributes[160];
  for (const LegendEntry &e : legend.entries) {
    const double y = legend.top + LEGEND_ROW * (static_cast<double>(e.row) + 0.5);
    double textX = e.x;
    if (e.line) {
      svg.printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                 "stroke-width=\"1.5\"%s/>\n",
                 e.x, y, e.x + LEGEND_SWATCH - 6, y, COLOURS[e.line->colour],
                 e.line->imaginary ? " stroke-dasharray=\"6 3\"" : "");
      textX += LEGEND_SWATCH;
    }
    std::snprintf(attributes, sizeof attributes, "x=\"%.1f\" y=\"%.1f\" dy=\"0.35em\"", textX, y);
    svg.text(attributes, e.text);
  }
  svg.put("</g>\n");
}

void drawPanelTitle(Svg &svg, const Panel &panel, double panelTop) {
  if (panel.title.empty()) return;
  char attributes[160];
  std::snprintf(attributes, sizeof attributes,
                "class=\"panel-title\" x=\"%.1f\" y=\"%.1f\" font-size=\"13\"", PLOT_LEFT,
                panelTop + 18);
  svg.text(attributes, panel.title);
}

// A panel whose signal has no rows: the frame, a default vertical axis and "no values".
void drawEmptyPlot(Svg &svg, const Plan &plan, double panelTop) {
  const PlotArea area{PLOT_LEFT, panelTop + PLOT_TOP, static_cast<double>(plan.plotColumns),
                      plan.panelHeight - PLOT_TOP - PLOT_BOTTOM};
  const ValueScale scale = valueScale(INFINITY, -INFINITY, area.height);
  drawTicks(svg, area, scale.lo, scale.hi, scale.step, true);
  char attributes[160];
  std::snprintf(attributes, sizeof attributes,
                "x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
                "fill=\"#777\"",
                area.left + area.width / 2, area.top + area.height / 2);
  svg.text(attributes, "no values");
  drawFrame(svg, area);
}

// The lines are reduced first: their extent gives the vertical scale, and which lines coincide
// goes into the legend, whose rows come off the top of the plot area.
void drawPlot(Svg &svg, const Plan &plan, const Panel &panel, double panelTop) {
  const Axis &axis = plan.axes[panel.axis];
  ReducedLines reduced = reduceLines(plan, panel);
  const double width = static_cast<double>(plan.plotColumns);
  const double fullHeight = plan.panelHeight - PLOT_TOP - PLOT_BOTTOM;
  const Legend legend =
      layoutLegend(panel, reduced.sameAs, PLOT_LEFT, panelTop + PLOT_TOP, width, fullHeight);
  const double band = legend.height > 0 ? legend.height + LEGEND_GAP : 0;
  const PlotArea area{PLOT_LEFT, panelTop + PLOT_TOP + band, width, fullHeight - band};
  const ValueScale scale = valueScale(reduced.lo, reduced.hi, area.height);
  drawTicks(svg, area, scale.lo, scale.hi, scale.step, true);
  drawTimeAxis(svg, area, axis);
  drawFrame(svg, area);
  const size_t perLine = static_cast<size_t>(plan.plotColumns);
  for (size_t i = 0; i < panel.lines.size(); ++i) {
    if (!reduced.held) reduceLine(panel, axis, panel.lines[i], reduced.reductions.data());
    drawLine(svg, panel, axis, panel.lines[i], &reduced.reductions[reduced.held ? i * perLine : 0],
             area, scale);
  }
  drawLegend(svg, legend);
}

void drawPanel(Svg &svg, const Plan &plan, const Panel &panel, double panelTop) {
  svg.put("<g class=\"panel\">\n");
  drawPanelTitle(svg, panel, panelTop);
  if (panel.rows == 0)
    drawEmptyPlot(svg, plan, panelTop);
  else
    drawPlot(svg, plan, panel, panelTop);
  svg.put("</g>\n");
}

} // namespace

int32_t sx_QntParseSvgSize(const char *text, uint32_t *width, uint32_t *height) {
  uint32_t parsed[2] = {0, 0};
  const char *p = text;
  for (int side = 0; side < 2; ++side) {
    // Each side needs a digit, so "x400", "800x" and "-800x400" are refused.
    if (*p < '0' || *p > '9') return 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
      parsed[side] = parsed[side] * 10 + static_cast<uint32_t>(*p - '0');
      // Tested after every digit, so the value before the next multiplication is at most 10000 and
      // cannot overflow 32 bits.
      if (parsed[side] > QNT_SVG_MAX_SIZE) return 1;
    }
    if (side == 0 && *p++ != 'x') return 1;
  }
  // The upper limit was kept digit by digit; trailing text, as in "800x400px", is refused here,
  // before either output is set.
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
