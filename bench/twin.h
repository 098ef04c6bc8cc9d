// Timing a subject beside its raw twin: both run in every iteration, the subject's time is the
// benchmark's manual time, and the ratio subject time / twin time is the counter "ratio".
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>

// Seconds spent in the subject and in the twin over all iterations.
struct TwinTimes {
  double subjectSeconds;
  double twinSeconds;
};

// When setup runs: once an iteration, before both sides, or before each side, for work that
// uses up what setup made (a model run to its end).
enum class SetupRuns { onceAnIteration, beforeEachSide };

// setup runs untimed before each iteration (or before each side); the three are taken by reference,
// so that what setup changes is what the others see. The order alternates, twin first in the even
// iterations and subject first in the odd ones, so that neither side always finds the caches and
// the heap as the other leaves them. With bytesPerIteration set, each side's bandwidth is reported
// too, and "bandwidth" = subject bandwidth / twin bandwidth = 1 / ratio.
template <typename Setup, typename Subject, typename Twin>
TwinTimes runBesideTwin(benchmark::State &state, Setup &&setup, Subject &&subject, Twin &&twin,
                        double bytesPerIteration = 0.0,
                        SetupRuns setupRuns = SetupRuns::onceAnIteration) {
  using Clock = std::chrono::steady_clock;
  const bool setupEachSide = setupRuns == SetupRuns::beforeEachSide;
  auto secondsOf = [&](auto &work) {
    if (setupEachSide) setup();
    auto start = Clock::now();
    work();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  TwinTimes times{0.0, 0.0};
  bool twinFirst = true;
  for (auto _ : state) {
    if (!setupEachSide) setup();
    double subjectTime, twinTime;
    if (twinFirst) {
      twinTime = secondsOf(twin);
      subjectTime = secondsOf(subject);
    } else {
      subjectTime = secondsOf(subject);
      twinTime = secondsOf(twin);
    }
    twinFirst = !twinFirst;
    times.twinSeconds += twinTime;
    times.subjectSeconds += subjectTime;
    state.SetIterationTime(subjectTime);
  }
  bool timed = times.twinSeconds > 0 && times.subjectSeconds > 0;
  state.counters["ratio"] = timed ? times.subjectSeconds / times.twinSeconds : 0.0;
  if (bytesPerIteration > 0 && timed) {
    double bytes = bytesPerIteration * double(state.iterations());
    state.counters["bandwidth"] = times.twinSeconds / times.subjectSeconds;
    state.counters["subject_GBps"] = bytes / times.subjectSeconds / 1e9;
    state.counters["twin_GBps"] = bytes / times.twinSeconds / 1e9;
  }
  return times;
}
