// The SVG chart's entry points: the panel size from its text, and the chart of a variable,
// planned first so that a refusal writes nothing, then drawn panel by panel under its title.
// No exception leaves them: a failed allocation is the chart's refusal with its reason.
//
// The folder, in the order a chart meets it: svgplot.h is the interface; a request is planned
// (svgplan.cpp), each panel's lines are reduced to pixel columns (svgreduce.cpp) and the panel
// drawn (svgpanel.cpp: scales from svgscale.cpp, the legend from svglegend.cpp), all texts and
// the output stream through svgtext.cpp. A chart drawn here is from held values; svgpass.cpp
// draws one in the pass that reads the file. private/svgchart.h is the plan and the writing
// both share.
#include "plot/svgplot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "plot/private/svgchart.h"
#include "plot/private/svgpanel.h"
#include "plot/private/svgplan.h"
#include "plot/private/svgtext.h"

namespace qntsvg {
namespace {

// The chart's header and title, then its panels one under the other.
void drawChart(Svg &svg, const Plan &plan, ReducedLines *pushed) {
  const QntSvgRequest *request = plan.request;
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
              CHART_TITLE_BAND + plan.panelHeight * static_cast<double>(i),
              i == 0 ? pushed : nullptr);
  svg.put("</svg>\n");
}

} // namespace

int32_t planRequest(Plan &plan, const QntMatrix *variable) {
  const QntSvgRequest *request = plan.request;
  uint32_t panelWidth = request->panelWidth, panelHeight = request->panelHeight;
  if (!panelSizeFits(panelWidth, panelHeight))
    return refuse(plan, "a panel of %ux%u is outside %ux%u to %ux%u", panelWidth, panelHeight,
                  QNT_SVG_MIN_WIDTH, QNT_SVG_MIN_HEIGHT, QNT_SVG_MAX_SIZE, QNT_SVG_MAX_SIZE);
  plan.panelWidth = panelWidth;
  plan.panelHeight = panelHeight;
  plan.plotColumns = plotColumnsOf(panelWidth);
  return planChart(plan, variable);
}

int32_t writePlanned(Plan &plan, FILE *out, ReducedLines *pushed) {
  Svg svg{out};
  drawChart(svg, plan, pushed);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    const int error = errno;
    return refuse(plan, "writing the output: %s", std::strerror(error));
  }
  return 0;
}

} // namespace qntsvg

namespace {

using namespace qntsvg;

int32_t writeSvg(const QntMatrix *variable, const QntSvgRequest *request, FILE *out, char *message,
                 size_t messageSize) {
  Plan plan{request, message, messageSize, {}, {}, 0, 0, 0, false};
  if (planRequest(plan, variable) != 0) return 1;
  return writePlanned(plan, out, nullptr);
}

// The refusal of a chart that could not be made, with its reason.
int32_t failed(char *message, size_t messageSize, const char *reason) {
  std::snprintf(message, messageSize, "%s", reason);
  return 1;
}

} // namespace

int32_t sx_QntParseSvgSize(const char *text, uint32_t *width, uint32_t *height) {
  uint32_t parsed[2] = {0, 0};
  const char *p = text;
  for (int side = 0; side < 2; ++side) {
    if (*p < '0' || *p > '9') return 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
      parsed[side] = parsed[side] * 10 + static_cast<uint32_t>(*p - '0');
      if (parsed[side] > QNT_SVG_MAX_SIZE) return 1; // too large already, before it overflows
    }
    if (side == 0 && *p++ != 'x') return 1;
  }
  if (*p != '\0' || !panelSizeFits(parsed[0], parsed[1])) return 1;
  *width = parsed[0];
  *height = parsed[1];
  return 0;
}

int32_t sx_QntWriteSvg(const QntMatrix *variable, const QntSvgRequest *request, FILE *out,
                       char *message, size_t messageSize) {
  try {
    return writeSvg(variable, request, out, message, messageSize);
  } catch (const std::bad_alloc &) {
    return failed(message, messageSize, "out of memory while drawing the chart");
  } catch (...) {
    return failed(message, messageSize, "an unexpected fault stopped the chart");
  }
}
