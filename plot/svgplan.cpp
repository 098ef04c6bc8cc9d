// The plan of an SVG chart and its refusals: a numeric matrix becomes one panel of lines, a
// structure log one panel per signal; every axis is checked and mapped to pixel columns before
// anything is written. Sparse values are read here as their nonzeros.
#include "plot/private/svgplan.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "plot/private/svgreduce.h"
#include "plot/private/svgscale.h"
#include "plot/private/svgtext.h"

namespace qntsvg {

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

double axisValue(const Axis &axis, uint64_t row) {
  if (axis.time == nullptr) return static_cast<double>(row) + 1;
  if (axis.time->arrayClass != QNT_CLASS_SPARSE) return sx_QntGetDouble(axis.time, 0, row);
  const auto at = std::lower_bound(axis.sparseTime.begin(), axis.sparseTime.end(), row,
                                   [](const Sample &n, uint64_t r) { return n.row < r; });
  return at != axis.sparseTime.end() && at->row == row ? at->value : 0;
}

int32_t refuse(Plan &plan, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(plan.message, plan.messageSize, format, arguments);
  va_end(arguments);
  return 1;
}

namespace {

// Why the values of m cannot be drawn as lines; empty when they can: a numeric or sparse matrix
// whose values were read, or are to be handed over (pushed).
std::string undrawable(const QntMatrix *m, bool pushed = false) {
  if (m->malformed) return std::string("it is malformed: ") + m->malformed;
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
  if (m->numElements > 0 && !m->hasValues && !pushed) return "its values were not read";
  return "";
}

bool isTimeVector(const QntMatrix *m) {
  return undrawable(m).empty() && !m->isComplex;
}

// The pixel column of row; it never decreases along the rows, as x does not.
uint64_t pixelColumn(const Axis &axis, uint64_t row, uint64_t columns) {
  const double count = static_cast<double>(columns);
  double c = std::floor(fraction(axisValue(axis, row), axis.lo, axis.hi) * count);
  c = c < 0 ? 0 : c > count - 1 ? count - 1 : c;
  return static_cast<uint64_t>(c);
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
  if (axis.time->arrayClass == QNT_CLASS_SPARSE) {
    forEachLevel(axis.sparseTime, axis.rows, level);
  } else if (axis.time->arrayClass == QNT_CLASS_DOUBLE && axis.time->realData) {
    const auto *x = reinterpret_cast<const double *>(axis.time->realData);
    bad = firstOutOfOrder(x, axis.rows);
    if (bad < axis.rows) badValue = x[bad];
  } else {
    for (uint64_t row = 0; row < axis.rows && bad == axis.rows; ++row)
      level(row, 1, sx_QntGetDouble(axis.time, 0, row));
  }
  if (bad == axis.rows) return 0;
  return refuse(plan, "%s cannot be the time axis: value %llu (%g) is %s", timeName.c_str(),
                static_cast<unsigned long long>(bad + 1), badValue,
                std::isfinite(badValue) ? "less than the one before it" : "not finite");
}

// Column c starts at the first row of column c or more, found by bisection from the start of
// the column before it.
void findColumnStarts(Axis &axis, uint64_t plotColumns) {
  const uint64_t rows = axis.rows;
  axis.columnStart.assign(plotColumns + 1, rows);
  axis.columnStart[0] = 0;
  for (uint64_t c = 1; c < plotColumns; ++c) {
    uint64_t low = axis.columnStart[c - 1], high = rows;
    while (low < high) {
      const uint64_t middle = low + (high - low) / 2;
      if (pixelColumn(axis, middle, plotColumns) < c)
        low = middle + 1;
      else
        high = middle;
    }
    axis.columnStart[c] = low;
  }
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
  findColumnStarts(axis, plan.plotColumns);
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

// The rows of a panel of values and their strides; returns the columns, each a line. A matrix
// of more than two dimensions has its rows along the last one, as a logged signal does.
uint64_t shapePanel(Panel &panel, bool rowVectorIsOneLine) {
  const QntMatrix *values = panel.values;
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
  return columns;
}

// The lines of columns of the panel's values, both parts of complex ones, with their labels.
void addLines(Panel &panel, uint64_t columns) {
  const QntMatrix *values = panel.values;
  const uint64_t parts = values->isComplex ? 2 : 1;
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
}

// A panel of the numeric matrix values: columns as lines, rows along time (or row numbers).
int32_t addPanel(Plan &plan, const QntMatrix *values, const std::string &title,
                 const std::string &valuesName, const QntMatrix *time, const std::string &timeName,
                 bool rowVectorIsOneLine) {
  Panel panel{title, values, 0, 1, 0, 0, {}};
  const uint64_t columns = shapePanel(panel, rowVectorIsOneLine);
  const uint64_t parts = values->isComplex ? 2 : 1;
  if (columns > QNT_SVG_MAX_LINES / parts)
    return refuse(plan,
                  "cannot draw %s: its %llu%s columns are more than the %u lines of one panel",
                  valuesName.c_str(), static_cast<unsigned long long>(columns),
                  values->isComplex ? " complex" : "", QNT_SVG_MAX_LINES);
  addLines(panel, columns);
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
      // Nor does a signal without values, however many signals the structure claims.
      if (sx_QntFindField(signals, "values") < 0) continue;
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

} // namespace

int32_t planChart(Plan &plan, const QntMatrix *variable) {
  const QntSvgRequest *request = plan.request;
  const std::string path = textFromBytes(request->title ? request->title : "");
  if (request->time && !isTimeVector(request->time))
    return refuse(plan, "%s cannot be the time axis: it is not a real numeric vector",
                  textFromBytes(request->timeName ? request->timeName : "time").c_str());
  if (variable->arrayClass == QNT_CLASS_STRUCT) {
    if (addStructure(plan, variable) != 0) return 1;
  } else {
    const std::string why = undrawable(variable, plan.pushed);
    if (!why.empty()) return refuse(plan, "cannot draw %s: %s", path.c_str(), why.c_str());
    const std::string timeName = textFromBytes(request->timeName ? request->timeName : "time");
    if (addPanel(plan, variable, "", path, request->time, timeName, true) != 0) return 1;
  }
  for (const Panel &panel : plan.panels)
    if (panel.rows > 0 && !panel.lines.empty()) return 0;
  return refuse(plan, "cannot draw %s: it is empty, with no values", path.c_str());
}

uint64_t countLines(const QntMatrix *values) {
  Panel panel{"", values, 0, 1, 0, 0, {}};
  return shapePanel(panel, true) * (values->isComplex ? 2 : 1);
}

} // namespace qntsvg
