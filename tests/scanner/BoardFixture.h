#pragma once
// One board built directly over an idle controller, with its DAQmx tasks numbered in the
// order the board creates them (6211 and 6343: 1 counter, 2 galvo output, 3 square wave,
// 4 digital line, 5 DC output).

#include <memory>
#include <string>

#include "tests/scanner/Outcome.h"
#include "tests/scanner/ScannerFixture.h"

namespace zolvo::test {

class BoardFixture : public ScannerFixture {
protected:
    static constexpr uint64_t kCounterTask = 1;
    static constexpr uint64_t kGalvoTask = 2;

    void SetUp() override {
        ScannerFixture::SetUp();
        StartIdleController();
    }

    void Build(const std::string& product) {
        board.reset();
        nicaiu::ResetAll();
        nicaiu::Plug(product, "Dev1", 4242);
        board = MakeDAQmxDevice(*controller, DeviceInfo{product, "Dev1", 4242});
        nicaiu::ClearCalls();
    }

    void TearDown() override {
        board.reset();  // a board calls through its controller's library to the end
        ScannerFixture::TearDown();
    }

    nicaiu::TaskSnapshot TaskState(uint64_t id) { return nicaiu::Task(id).value(); }

    std::shared_ptr<ZoDAQmxDevice> board;
};

}  // namespace zolvo::test
