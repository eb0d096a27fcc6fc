#pragma once
// The process-wide scanner controller: none until the first scanner call creates it, then
// live until DestroyScanner (which zoStopSession sends) or the process ends, and never again
// after that. A failed creation leaves "none", so the next call tries again.
//
// Callers hold a share of the controller while they use it, so a destroy on another thread
// never frees it under them: it stops the watcher at once and the last share frees it. At
// process exit (or when the library is unloaded) the controller is destroyed by an exit
// handler registered after its creation, so that it runs before the DAQmx library and the
// threading libraries it uses are torn down.

#include <memory>

#include "scanner/ScannerController.h"

namespace zolvo {

// The controller, created on first use (-9000, -9001 and the thread library's errors);
// SCANNER_SESSION_DESTROYED after DestroyScanner.
std::shared_ptr<ScannerController> AcquireScanner();
// Ends the controller for the rest of the process; nothing when none was created.
void DestroyScanner();

// For tests: the settings of the next creation, and a return to "none" (destroying a live
// controller first) so that one process can go through the whole life again.
void SetScannerSettingsForTesting(const ScannerSettings& settings);
void ResetScannerForTesting();

}  // namespace zolvo
