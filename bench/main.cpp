// Benchmark entry point; started with the stop benchmark's child argument, one side of its task.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/fresh_child.h"

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], STOP_CHILD_ARGUMENT) == 0)
    return RunStopBenchChild(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
