// The ode3 solver on its own, linked against a test model whose derivative each test chooses
// and which records every call the solver makes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "model/ode3.h"

namespace {

// A snapshot of the model at one call from the solver. Time and state are copied, so later stages
// cannot change them; derivs keeps only the address, which is enough to tell which stage array was
// in place.
struct ModelCall {
  char function; // 'S' for ModelStep, 'D' for ModelDerivatives
  double time;
  double state;
  int32_t stepKind;
  const double *derivs;
};

// What the solver reaches through its SolverInfo: the test model's own record, named as the
// model's is.
struct TestModel {
  SolverInfo solverInfo;
  double *contStates;
  double *derivs;
  double odeY[1];
  double odeF0[1];
  double odeF1[1];
  double odeF2[1];
  double *odeWork[4];
  double stepSize;
  int32_t stepKind;
  double *timePtr;
  double taskTime[1];
};

// Global because ModelStep and ModelDerivatives take no arguments and have no other way to reach
// the record.
TestModel testModel;
double testState[1];
// Must be set before Ode3Update runs, since ModelDerivatives calls it without a null check; step()
// does so.
double (*testDerivative)(double time, double state) = nullptr;
std::vector<ModelCall> calls;

// Reads through timePtr, contStates and derivs rather than from the arrays behind them, so a
// pointer redirected by the solver shows up in the record.
void recordCall(char function) {
  calls.push_back({function, *testModel.timePtr, testModel.contStates[0], testModel.stepKind,
                   testModel.derivs});
}

} // namespace

// The test model: it only records, and its derivative is the chosen function.
void ModelStep() {
  recordCall('S');
}
void ModelDerivatives() {
  // Recording comes first, so the entry holds the inputs of the derivative. The result then goes
  // to whichever array derivs points at during this call.
  recordCall('D');
  testModel.derivs[0] = testDerivative(*testModel.timePtr, testModel.contStates[0]);
}

namespace {

constexpr double h = 0.0001;

// Comparing patterns demands the same rounding to the last bit, and unlike == it tells 0.0 from
// -0.0.
uint64_t bitsOf(double value) {
  return std::bit_cast<uint64_t>(value);
}

double one(double, double) {
  return 1.0;
}
double timeItself(double time, double) {
  return time;
}
double stateItself(double, double state) {
  return state;
}
double timeTimesState(double time, double state) {
  return time * state;
}

// The step written out from the method's tables: stage times A × h + t, sums grouped left to
// right.
struct ExpectedStep {
  double stageTimes[3];
  double stageStates[3];
  double stageDerivatives[3];
  double newState;
};

// Each coefficient is multiplied by h before it meets a derivative, because another order may
// round differently and the tests compare bits. For f = x, t = 0, x = 1 the stage states are 1,
// 1.00005 and 1 + 0.000075 * 1.00005 = 1.00007500375.
ExpectedStep expectedStep(double (*f)(double, double), double t, double x) {
  ExpectedStep e{};
  e.stageTimes[0] = t;
  e.stageStates[0] = x;
  e.stageDerivatives[0] = f(t, x);
  e.stageTimes[1] = 0.5 * h + t;
  e.stageStates[1] = (0.5 * h) * e.stageDerivatives[0] + x;
  e.stageDerivatives[1] = f(e.stageTimes[1], e.stageStates[1]);
  e.stageTimes[2] = 0.75 * h + t;
  e.stageStates[2] = ((0.0 * h) * e.stageDerivatives[0] + (0.75 * h) * e.stageDerivatives[1]) + x;
  e.stageDerivatives[2] = f(e.stageTimes[2], e.stageStates[2]);
  // The three small products are summed first and x is added last. Adding x earlier would round at
  // the size of x each time and could change the final bits.
  e.newState = (((0.2222222222222222 * h) * e.stageDerivatives[0] +
                 (0.3333333333333333 * h) * e.stageDerivatives[1]) +
                (0.4444444444444444 * h) * e.stageDerivatives[2]) +
               x;
  return e;
}

class Ode3Test : public testing::Test {
protected:
  void SetUp() override {
    // The reset must come before the wiring below, because the pointers lead into testModel itself
    // and a later assignment would clear them.
    testModel = TestModel{};
    SolverInfo &solver = testModel.solverInfo;
    solver.stepKindPtr = &testModel.stepKind;
    solver.timePtrPtr = &testModel.timePtr;
    solver.stepSizePtr = &testModel.stepSize;
    solver.derivsPtr = &testModel.derivs;
    solver.statesPtr = &testModel.contStates;
    // The order matters: slot 0 receives the state at the start of the step, slots 1 to 3 the
    // derivatives of the three stages.
    testModel.odeWork[0] = testModel.odeY;
    testModel.odeWork[1] = testModel.odeF0;
    testModel.odeWork[2] = testModel.odeF1;
    testModel.odeWork[3] = testModel.odeF2;
    solver.work = testModel.odeWork;
    solver.solverName = "ode3";
    testModel.contStates = testState;
    testModel.timePtr = testModel.taskTime;
    testModel.stepSize = h;
    testModel.stepKind = MAJOR_STEP;
    calls.clear();
  }

  // stepEndTime is passed separately from t, so that a test can choose an end that differs from t
  // + h in its last bits.
  void step(double (*f)(double, double), double t, double x, double stepEndTime) {
    testDerivative = f;
    testModel.taskTime[0] = t;
    testState[0] = x;
    testModel.solverInfo.stepEndTime = stepEndTime;
    Ode3Update(&testModel.solverInfo);
  }

  // One full step gives "DSDSD": the first stage needs only the derivative, while the second and
  // third each run the model step before it.
  static std::string callSequence() {
    std::string sequence;
    for (const ModelCall &call : calls)
      sequence += call.function;
    return sequence;
  }
};

TEST_F(Ode3Test, UnitDerivativeGivesOneStepExactly) {
  step(one, 0.0, 0.0, 0.0001);
  EXPECT_EQ(bitsOf(testState[0]), bitsOf(0.0001));
}

TEST_F(Ode3Test, StageTimesFromTheStartOfTheStep) {
  step(timeItself, 0.0001, 0.0, 0.0002);
  ASSERT_EQ(callSequence(), "DSDSD");
  EXPECT_EQ(bitsOf(calls[0].time), bitsOf(0.0001));
  EXPECT_EQ(bitsOf(calls[1].time), bitsOf(0.00015000000000000001));
  EXPECT_EQ(bitsOf(calls[2].time), bitsOf(0.00015000000000000001));
  EXPECT_EQ(bitsOf(calls[3].time), bitsOf(0.00017500000000000003));
  EXPECT_EQ(bitsOf(calls[4].time), bitsOf(0.00017500000000000003));
}

struct DerivativeCase {
  const char *what;
  double (*f)(double, double);
  double t;
  double x;
};

const DerivativeCase derivativeCases[] = {
    {"f = 1", one, 0.0, 0.0},
    {"f = t", timeItself, 0.0001, 0.0},
    {"f = t late in time, where the grouping of the sum shows", timeItself, 3.7, 0.0},
    {"f = x", stateItself, 0.0, 1.0},
    {"f = t x", timeTimesState, 0.0123, -3.75},
};

// Every call the solver makes, with the time, state and stage array it hands the model, and
// what it leaves behind.
TEST_F(Ode3Test, StagesAndNewStateByTable) {
  for (const DerivativeCase &testCase : derivativeCases) {
    // The framework runs SetUp once per test, not per table row. Without this call the second row
    // would see ten recorded calls instead of five.
    SetUp();
    const ExpectedStep e = expectedStep(testCase.f, testCase.t, testCase.x);
    const double stepEndTime = testCase.t + 0.0001;
    step(testCase.f, testCase.t, testCase.x, stepEndTime);

    ASSERT_EQ(callSequence(), "DSDSD") << testCase.what;
    const double *stageArray[3] = {testModel.odeF0, testModel.odeF1, testModel.odeF2};
    // Call 0 is the lone derivative of stage 0; calls 1 and 2 are the step and derivative of stage
    // 1, calls 3 and 4 those of stage 2.
    const int stageOfCall[5] = {0, 1, 1, 2, 2};
    for (int c = 0; c < 5; c++) {
      const int stage = stageOfCall[c];
      EXPECT_EQ(bitsOf(calls[c].time), bitsOf(e.stageTimes[stage])) << testCase.what << c;
      EXPECT_EQ(bitsOf(calls[c].state), bitsOf(e.stageStates[stage])) << testCase.what << c;
      EXPECT_EQ(calls[c].stepKind, MINOR_STEP) << testCase.what << c;
      EXPECT_EQ(calls[c].derivs, stageArray[stage]) << testCase.what << c;
    }

    EXPECT_EQ(bitsOf(testState[0]), bitsOf(e.newState)) << testCase.what;
    EXPECT_EQ(bitsOf(testModel.taskTime[0]), bitsOf(stepEndTime)) << testCase.what;
    EXPECT_EQ(testModel.stepKind, MAJOR_STEP) << testCase.what;
    // The solver leaves derivs at the last stage's array and does not restore it, while the work
    // copy in odeY still holds the state from before the step.
    EXPECT_EQ(testModel.derivs, testModel.odeF2) << testCase.what;
    EXPECT_EQ(bitsOf(testModel.odeY[0]), bitsOf(testCase.x)) << testCase.what;
    for (int stage = 0; stage < 3; stage++) {
      EXPECT_EQ(bitsOf(stageArray[stage][0]), bitsOf(e.stageDerivatives[stage]))
          << testCase.what << stage;
    }
  }
}

TEST_F(Ode3Test, EndTimeIsTheStepEndTimeNotTPlusH) {
  const double t = 6.0 * h;
  const double stepEndTime = 7.0 * h;
  ASSERT_NE(t + h, stepEndTime); // the case where adding would drift
  step(one, t, 0.0, stepEndTime);
  EXPECT_EQ(bitsOf(testModel.taskTime[0]), bitsOf(stepEndTime));
  // The stage times still come from t.
  ASSERT_EQ(calls.size(), 5U);
  EXPECT_EQ(bitsOf(calls[4].time), bitsOf(0.75 * h + t));
}

} // namespace
