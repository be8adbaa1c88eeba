// Start-up.
#pragma once

namespace vz {

// Builds the application and runs it; returns the process exit code.
int run();

}  // namespace vz
