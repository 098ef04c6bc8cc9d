// The entry of the stop benchmark's fresh processes: the benchmark program started again with
// this first argument runs one side of one task and reports it on standard output.
#pragma once

constexpr const char *STOP_CHILD_ARGUMENT = "--stop-bench-child";

int RunStopBenchChild(int argc, char **argv);
