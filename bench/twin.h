// Timing a subject beside its raw twin: both run in every iteration, the subject's time is the
// benchmark's manual time, and the ratio subject time / twin time is the counter "ratio".
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Seconds spent in the subject and in the twin over all iterations, and the medians over the
// iterations of subject time / twin time and of subject time - twin time, which one slow pair
// on a shared machine does not move.
struct TwinTimes {
  double subjectSeconds;
  double twinSeconds;
  double medianRatio;
  double medianExtraSeconds;
};

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// When setup runs: once an iteration, before both sides, or before each side, for work that
// uses up what setup made (a model run to its end).
enum class SetupRuns { onceAnIteration, beforeEachSide };

// setup runs untimed before each iteration (or before each side); the three are taken by reference,
// so that what setup changes is what the others see. The order alternates, twin first in the even
// iterations and subject first in the odd ones, so that neither side always finds the caches and
// the heap as the other leaves them; "median_ratio" is the median of the iterations' ratios. With
// bytesPerIteration set, each side's bandwidth is reported too, and "bandwidth" = subject
// bandwidth / twin bandwidth = 1 / ratio.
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
  TwinTimes times{0.0, 0.0, 0.0, 0.0};
  std::vector<double> ratios, extras;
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
    if (twinTime > 0) ratios.push_back(subjectTime / twinTime);
    extras.push_back(subjectTime - twinTime);
    state.SetIterationTime(subjectTime);
  }
  times.medianRatio = medianOf(ratios);
  times.medianExtraSeconds = medianOf(extras);
  state.counters["median_ratio"] = times.medianRatio;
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
