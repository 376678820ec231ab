// The headless screen and the null sound output that players in tests, fuzz targets and
// benchmarks show and play on.
#pragma once

namespace test_support {

// Starts both once for the process; whether they started.
bool StartHeadlessDevices();

} // namespace test_support
