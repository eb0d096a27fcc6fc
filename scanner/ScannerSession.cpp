#include "scanner/ScannerSession.h"

#include <cstdlib>
#include <mutex>

namespace zolvo {

namespace {

enum class ScannerState { NONE, LIVE, DESTROYED };

struct ScannerProcess {
    std::mutex mutex;
    ScannerState state = ScannerState::NONE;
    std::shared_ptr<ScannerController> instance;
    ScannerSettings settings;
    bool exit_handler_registered = false;
};

// Never destroyed: the exit handler and late callers may still use it while other statics
// are being torn down.
ScannerProcess& Process() {
    static ScannerProcess* process = new ScannerProcess;
    return *process;
}

void DestroyScannerAtExit() { DestroyScanner(); }

}  // namespace

std::shared_ptr<ScannerController> AcquireScanner() {
    ScannerProcess& process = Process();
    std::lock_guard lock(process.mutex);
    if (process.state == ScannerState::DESTROYED) throw SCANNER_SESSION_DESTROYED;
    if (process.state == ScannerState::NONE) {
        process.instance = std::make_shared<ScannerController>(process.settings);
        process.state = ScannerState::LIVE;
        // Registered now, after DAQmx was loaded and the event loop made: exit handlers run in
        // reverse order, so this one runs before whatever those registered.
        if (!process.exit_handler_registered) process.exit_handler_registered = std::atexit(DestroyScannerAtExit) == 0;
    }
    return process.instance;
}

void DestroyScanner() {
    std::shared_ptr<ScannerController> controller;
    {
        ScannerProcess& process = Process();
        std::lock_guard lock(process.mutex);
        if (process.state != ScannerState::LIVE) return;
        controller = std::move(process.instance);
        process.state = ScannerState::DESTROYED;
    }
    controller->Shutdown();
}

void SetScannerSettingsForTesting(const ScannerSettings& settings) {
    ScannerProcess& process = Process();
    std::lock_guard lock(process.mutex);
    process.settings = settings;
}

void ResetScannerForTesting() {
    DestroyScanner();
    ScannerProcess& process = Process();
    std::lock_guard lock(process.mutex);
    process.state = ScannerState::NONE;
}

}  // namespace zolvo
