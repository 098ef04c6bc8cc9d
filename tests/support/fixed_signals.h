// The former name of the signal-description builder, kept for the tests that still use it.
#pragma once
#include "support/signal_info.h"

namespace support {

using FixedSignals = Signals;

} // namespace support
