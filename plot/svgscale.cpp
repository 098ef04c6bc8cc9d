// Scales of the SVG chart: round steps for the ticks, ranges widened until they can be divided,
// tick values as short texts, and the vertical scale of a plot area.
#include "plot/private/svgscale.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qntsvg {
namespace {

constexpr double Y_TICK_SPACING = 40; // pixels between ticks of the vertical axis, about

// value in fixed notation with the step's decimals, without trailing zeros: 0.010 -> 0.01.
void formatFixed(double value, const Step &step, char *text, size_t size) {
  const int written =
      std::snprintf(text, size, "%.*f", step.exponent < 0 ? -step.exponent : 0, value);
  if (step.exponent < 0 && written > 0 && static_cast<size_t>(written) < size) {
    size_t end = static_cast<size_t>(written);
    while (text[end - 1] == '0')
      --end;
    if (text[end - 1] == '.') --end;
    text[end] = '\0';
  }
}

// value as d.ddde-n with the digits the step needs: 2.50e-09 -> 2.5e-9, 3e+12 -> 3e12.
void formatExponent(double value, const Step &step, char *text, size_t size) {
  const double valueExponent = std::floor(std::log10(std::fabs(value)));
  const double digits = valueExponent - step.exponent;
  const int precision = digits > 0 ? (digits < 16 ? static_cast<int>(digits) : 16) : 0;
  char raw[64];
  std::snprintf(raw, sizeof raw, "%.*e", precision, value);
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

} // namespace

// The smallest round step that divides span into at most about target intervals.
Step roundStep(double span, double target) {
  // An axis shorter than one tick interval asks more than the span: beyond the largest double for
  // a span near it, where the largest round double is the step.
  const double raw = std::fmin(span / target, 1e308);
  double exponent = std::floor(std::log10(raw));
  double power = std::pow(10.0, exponent);
  const double fraction = raw / power;
  double mantissa = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
  if (mantissa == 10) {
    mantissa = 1;
    exponent += 1;
    power = std::pow(10.0, exponent);
  }
  // The exponent stays within about -330 ... 308 for any finite, non-zero span.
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

void formatTick(double value, const Step &step, char *text, size_t size) {
  if (value == 0) {
    std::snprintf(text, size, "0");
    return;
  }
  const double magnitude = std::fabs(value);
  if (step.exponent >= -6 && magnitude >= 1e-6 && magnitude < 1e9)
    formatFixed(value, step, text, size);
  else
    formatExponent(value, step, text, size);
}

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

} // namespace qntsvg
