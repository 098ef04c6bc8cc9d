// Timing a subject beside its raw twin: both run in every iteration, the subject's time is the
// benchmark's manual time, and the ratio subject / twin is reported as the counter "ratio".
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>

template <typename Setup, typename Subject, typename Twin>
void runBesideTwin(benchmark::State &state, Setup setup, Subject subject, Twin twin,
                   double bytesPerIteration = 0.0) {
  using Clock = std::chrono::steady_clock;
  double subjectSeconds = 0.0, twinSeconds = 0.0;
  for (auto _ : state) {
    setup();
    auto t0 = Clock::now();
    twin();
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    subject();
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    double subjectTime = std::chrono::duration<double>(t2 - t1).count();
    twinSeconds += std::chrono::duration<double>(t1 - t0).count();
    subjectSeconds += subjectTime;
    state.SetIterationTime(subjectTime);
  }
  state.counters["ratio"] = twinSeconds > 0 ? subjectSeconds / twinSeconds : 0.0;
  if (bytesPerIteration > 0) {
    state.counters["subject_GBps"] =
        benchmark::Counter(bytesPerIteration * state.iterations() / subjectSeconds / 1e9);
    state.counters["twin_GBps"] =
        benchmark::Counter(bytesPerIteration * state.iterations() / twinSeconds / 1e9);
  }
}
