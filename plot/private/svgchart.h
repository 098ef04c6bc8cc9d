// The steps of an SVG chart that a chart drawn from values handed over shares with one drawn from
// held values: the plan of a request, and the writing of a planned chart.
#pragma once
#include <cstdint>
#include <cstdio>

#include "plot/private/svgplan.h"
#include "plot/private/svgreduce.h"

namespace qntsvg {

// Checks the request's panel size and gathers the panels of variable into plan; 0, or the
// refusal with its reason.
int32_t planRequest(Plan &plan, const QntMatrix *variable);

// Writes the planned chart to out and checks that it was written; pushed: the reduced lines of
// its only panel, else null. 0, or 1 with the reason.
int32_t writePlanned(Plan &plan, FILE *out, ReducedLines *pushed);

} // namespace qntsvg
