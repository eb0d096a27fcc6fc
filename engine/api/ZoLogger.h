#pragma once
// The session object a host opens to work with one DAQ. It owns the image buffer that holds
// the captured data, the capture interface that feeds it, the JPEG codec and the export's
// picture writer, and keeps the
// status text the host reads with zoGetMessage. It runs on the host threads that call the
// session exports and has no thread of its own. It takes no lock: the session registry runs
// a selection alone and a stop only once the other calls on the session have returned.

#include <memory>
#include <stop_token>
#include <string>

#include "core/BkgndThreadWithTaskQueue.h"
#include "display/SessionDisplay.h"

namespace zolvo {

class CaptureInterface;
class ImageBuffer;
class OpenCvImageWriter;
class PCIeDevice;
class TurboJpegCodec;
class ZoImageBuffer;
class ZoPCIe;
class ZoPCIeDevice;

enum InterfaceType : int32_t { INTERFACE_ETHERNET = 0, INTERFACE_PCIE = 1, INTERFACE_NONE = 2 };
enum SessionKind : int32_t { SESSION_MAIN_DAQ = 0, SESSION_AUX_DAQ = 1 };

class ZoLogger final : public BkgndThreadWithTaskQueue {
public:
    static constexpr const char* kNoInterfaceText =
        "No capture interfaces are setup. Session supports only loading of previously saved data.";

    // Only the image buffer's failure fails construction; a missing TurboJPEG leaves the
    // session without a codec. `jpeg_library` lets tests load another codec library.
    ZoLogger(double megabytes, SessionKind kind, const std::string& jpeg_library = "turbojpeg.dll");
    ~ZoLogger() override;

    // Replaces the capture interface; the old one is gone even when the new one fails.
    void SelectInterface(int32_t n);
    InterfaceType SelectedInterface() const;
    // Puts `next` in place of the capture interface, the old one going first as in
    // SelectInterface; for interfaces made outside the session (test doubles of devices).
    void ReplaceCaptureInterface(std::unique_ptr<CaptureInterface> next);
    // The status text, with the JPEG note when the session has no codec.
    std::string Message() const;

    // The stop sequence of zoStopSession: callbacks still queued are dropped, the capture
    // interface and the buffer are stopped and released. Must not run on the callback thread.
    void Stop();
    bool OnCallbackThread() const;

    ImageBuffer& GetImageBuffer() const;
    ZoImageBuffer& GetZoImageBuffer() const;
    PCIeDevice& GetPCIeDevice() const;
    // The PCIe interface and its board: PCIE_NOT_SETUP without an interface,
    // CAPABILITY_NOT_SUPPORTED "PCIe DAQ is not an Zolvo device." with another.
    ZoPCIe& GetZoPCIe() const;
    ZoPCIeDevice& GetZoPCIeDevice() const;
    CaptureInterface* GetCaptureInterface() const { return capture_interface.get(); }
    // What an export may write with: either may be missing.
    std::shared_ptr<const OpenCvImageWriter> ImageWriter() const { return image_writer; }
    std::shared_ptr<TurboJpegCodec> JpegCodec() const { return jpeg_codec; }
    SessionKind Kind() const { return session_kind; }
    // The display windows (zoSetupDisplay) and the lookup of every display export and
    // display-mode request.
    SessionDisplay& Display() { return display; }

private:
    void Run(std::stop_token) override {}  // the session's worker is never started
    void CreateJpegCodec(const std::string& library);
    void WithdrawJpegCodec();
    void CreateImageWriter();

    // Before the buffer, which shows images through it: it is destroyed after the buffer.
    SessionDisplay display{this};
    std::shared_ptr<TurboJpegCodec> jpeg_codec;
    std::shared_ptr<const OpenCvImageWriter> image_writer;  // null unless OpenCV is the version built with
    std::unique_ptr<ImageBuffer> image_buffer;
    std::unique_ptr<CaptureInterface> capture_interface;
    std::string status_text = kNoInterfaceText;
    const SessionKind session_kind;
};

}  // namespace zolvo
