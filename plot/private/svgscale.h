// Scales of the SVG chart: round steps of 1, 2 or 5 x 10^k, ranges widened to whole steps, the
// texts of tick values, and positions within a range.
#pragma once
#include <cstddef>

namespace qntsvg {

struct Step {
  double size;
  int exponent; // size = mantissa x 10^exponent
};

// The smallest round step that divides span into at most about target intervals.
Step roundStep(double span, double target);

// A range that is too narrow to divide (one value, or rounding noise around one) is widened.
void widen(double &lo, double &hi);

// The text of a tick value k x step: fixed notation when it is short, else d.ddde-n.
void formatTick(double value, const Step &step, char *text, size_t size);

// Position within [lo, hi] as a fraction; halves keep the difference of extreme values finite.
inline double fraction(double value, double lo, double hi) {
  return (value / 2 - lo / 2) / (hi / 2 - lo / 2);
}

// The vertical range widened to whole round steps.
struct ValueScale {
  double lo, hi;
  Step step;
};

// The scale of values within [lo, hi] over height pixels; lo > hi (no finite value) gives -1 to 1.
ValueScale valueScale(double lo, double hi, double height);

} // namespace qntsvg
