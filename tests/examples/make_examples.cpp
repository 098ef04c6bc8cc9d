// Writes the example files of the README into the directory named on the command line:
// run.qnt, a structure log of three signals and two matrices logged through the library over a
// run of a driven, damped spring, damped.qnt, the same run with the spring damped twice as much,
// and other.qnt, a file as another writer might make it (a
// compressed element holding a complex double stored as int16), built by the tests' assembler.
// The README's qntdump examples read these files; tests/qntdump/examples_test.cpp checks that
// the committed copies are what this program writes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "arrayfile/stoplogging.h"
#include "logging/append.h"
#include "logging/datalogger.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "numeric/nonfinite.h"
#include "qntread/compressed.h"
#include "support/file_bytes.h"
#include "support/logging_config.h"
#include "support/signal_info.h"

namespace {

// The run: 4 s in steps of 10 ms, the drive switching between +1 and -1 every 1.5 s.
constexpr int STEPS = 401;
constexpr int STEPS_PER_SWITCH = 150;
constexpr double STEP = 0.01;
constexpr double FINAL_TIME = (STEPS - 1) * STEP;
// The spring's natural frequency (rad/s) and damping ratio; the second run damps it more.
constexpr double OMEGA = 10.0;
constexpr double DAMPING = 0.15;
constexpr double MORE_DAMPING = 0.3;
// The limit the overshoot flag watches.
constexpr double LIMIT = 1.0;

// The spring, stepped by semi-implicit Euler: the velocity first, then the position with the
// new velocity. Only products and sums, so the values are the same on every machine.
struct Spring {
  double damping = DAMPING;
  double position = 0;
  double velocity = 0;
  void step(double drive) {
    velocity += STEP * (OMEGA * OMEGA * (drive - position) - 2 * damping * OMEGA * velocity);
    position += STEP * velocity;
  }
};

double driveAt(int step) {
  return (step / STEPS_PER_SWITCH) % 2 == 0 ? 1.0 : -1.0;
}

// The logged run; false after a failure, which the library has reported.
bool writeRun(const std::string &path, double damping) {
  sx_InitNonFinites();
  // One output of three signals: the drive, the response (position and velocity / OMEGA, on one
  // scale) and the energy stored in the spring and the motion, relative to the drive.
  support::Signals output({1, 2, 1});
  output.labels({"drive", "response", "energy"});
  double drive = 0;
  double response[2] = {0, 0};
  double energy = 0;
  const void *outputPointers[3] = {&drive, response, &energy};
  LoggingConfig config = support::Config{.outputSignalPtrs = outputPointers,
                                         .format = LOG_FORMAT_STRUCT_WITH_TIME,
                                         .timeVarName = "",
                                         .stateVarName = "",
                                         .finalStateVarName = "",
                                         .outputVarNames = "yout",
                                         .outputSignalInfo = &output.info};
  const char *status = nullptr;
  if (sx_BeginDataLoggingAt(&config, 0.0, FINAL_TIME, STEP, &status) != nullptr) return false;
  // Two matrices beside it: whether the position is beyond the limit (logical), and the
  // position and scaled velocity as one complex number.
  const int32_t one[] = {1};
  LogVariable *beyond =
      sx_NewPlainLogVariable(&config, 0.0, FINAL_TIME, STEP, &status, "beyond", BUILTIN_BOOLEAN, 0,
                             0, 1, 1, one, 0, nullptr, nullptr, 0, 1, STEP, 1);
  LogVariable *phasor =
      sx_NewPlainLogVariable(&config, 0.0, FINAL_TIME, STEP, &status, "phasor", BUILTIN_DOUBLE, 1,
                             0, 1, 1, one, 0, nullptr, nullptr, 0, 1, STEP, 1);
  if (!beyond || !phasor) return false;

  Spring spring;
  spring.damping = damping;
  for (int k = 0; k < STEPS; ++k) {
    if (k > 0) spring.step(driveAt(k - 1));
    drive = driveAt(k);
    response[0] = spring.position;
    response[1] = spring.velocity / OMEGA;
    const double stretch = spring.position - drive;
    energy = 0.5 * (spring.velocity * spring.velocity + OMEGA * OMEGA * stretch * stretch);
    const uint8_t isBeyond = spring.position > LIMIT || spring.position < -LIMIT;
    const double parts[2] = {response[0], response[1]};
    const double time = k * STEP;
    if (sx_UpdateLogs(&config, &time) != nullptr) return false;
    sx_AppendToLogVar(beyond, &isBeyond, 0);
    sx_AppendToLogVar(phasor, parts, 0);
  }
  return !sx_StopDataLoggingResult(path.c_str(), &config, 1).failed;
}

// One variable z = 3 - 4i, its parts stored as int16, in a compressed element.
support::Bytes otherFile() {
  using namespace support;
  const Bytes z = numeric(DOUBLE_FLAGS | COMPLEX, {1, 1}, "z", INT16, values<int16_t>({3}), false,
                          values<int16_t>({-4}));
  return header() + compressed(z, false);
}

bool writeBytes(const std::string &path, const support::Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  if (!writeRun(directory + "/run.qnt", DAMPING)) {
    std::fprintf(stderr, "make_examples: %s/run.qnt was not written\n", directory.c_str());
    return 1;
  }
  if (!writeRun(directory + "/damped.qnt", MORE_DAMPING)) {
    std::fprintf(stderr, "make_examples: %s/damped.qnt was not written\n", directory.c_str());
    return 1;
  }
  if (!writeBytes(directory + "/other.qnt", otherFile())) {
    std::fprintf(stderr, "make_examples: %s/other.qnt was not written\n", directory.c_str());
    return 1;
  }
  return 0;
}
