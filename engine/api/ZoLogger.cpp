/*
 * Assembles a capture session and takes it apart again. Construction installs a JPEG codec, then
 * the image buffer whose class follows the session kind, then the picture writer; a capture
 * interface comes later through SelectInterface and gets a plain pointer to that buffer. The
 * getters hand out these parts by reference and throw when one is absent or of another class. The
 * active JPEG codec is shared between sessions, so this one withdraws it only while it is still
 * its own.
 */
#include "engine/api/ZoLogger.h"

#include "auxdaq/AqDAQ.h"
#include "auxdaq/AqImageBuffer.h"
#include "core/TurboJpegCodec.h"
#include "core/ZoErrorMessage.h"
#include "engine/buffer/OpenCvImageWriter.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "engine/capture/PCIeDevice.h"
#include "engine/capture/ZoPCIe.h"
#include "engine/capture/ZoPcap.h"
#include "platform/LibraryNames.h"

namespace zolvo {

namespace {

constexpr const char* kEthernetRefusedText =
    "Ethernet interface cannot be used with this Capture Session.  Call zoStartSession() first.";

std::unique_ptr<ImageBuffer> MakeImageBuffer(ZoLogger* session, double megabytes, SessionKind kind) {
    if (kind == SESSION_AUX_DAQ) return std::make_unique<AqImageBuffer>(session, megabytes);
    return std::make_unique<ZoImageBuffer>(session, megabytes);
}

}  // namespace

ZoLogger::ZoLogger(double megabytes, SessionKind kind, const std::string& jpeg_library) : session_kind(kind) {
    // If the body throws, the destructor does not run, so Stop cannot take the new codec out
    // again. The previous one is kept here for the catch block to put back.
    std::shared_ptr<TurboJpegCodec> previous = ActiveJpegCodec();
    CreateJpegCodec(jpeg_library);
    try {
        image_buffer = MakeImageBuffer(this, megabytes, kind);
        image_buffer->AttachDisplay(&display);
    } catch (...) {
        // A failed start leaves decoding as it was before it.
        if (jpeg_codec && ActiveJpegCodec() == jpeg_codec) SetActiveJpegCodec(previous);
        throw;
    }
    CreateImageWriter();
}

ZoLogger::~ZoLogger() { Stop(); }

// When the library fails to load, SetActiveJpegCodec is not reached and the codec active until
// then stays in use.
void ZoLogger::CreateJpegCodec(const std::string& library) {
    try {
        jpeg_codec = std::make_shared<TurboJpegCodec>(library);
        SetActiveJpegCodec(jpeg_codec);
    } catch (...) {
        // The session runs without JPEG decoding; zoGetMessage says so.
        jpeg_codec.reset();
    }
}

void ZoLogger::CreateImageWriter() {
    try {
        if (const ZoErr version = CheckOpenCvVersion(); version != NO_ERROR) throw version;
        image_writer = std::make_shared<const OpenCvImageWriter>();
    } catch (...) {
        // Exports then fall back to the codec, and PNG and video are unavailable.
        image_writer.reset();
    }
}

void ZoLogger::WithdrawJpegCodec() {
    // Only this session's own codec is withdrawn: another open session keeps decoding.
    if (jpeg_codec && ActiveJpegCodec() == jpeg_codec) SetActiveJpegCodec(nullptr);
}

void ZoLogger::Stop() {
    if (image_buffer) image_buffer->StopCallbackThread();
    WithdrawJpegCodec();
    status_text.clear();
    // Must go before the buffer, because the interface was built with a plain pointer to it.
    capture_interface.reset();
    image_buffer.reset();
    image_writer.reset();
    jpeg_codec.reset();  // a decode still running keeps its own reference
    // Last: every render thread is joined and every window destroyed.
    display.Close();
}

bool ZoLogger::OnCallbackThread() const { return image_buffer && image_buffer->OnCallbackThread(); }

// The text is set before an interface is built, so a constructor that throws leaves no interface
// and a text that says so. A number other than the two handled, such as 2, ends the same way but
// without an error.
void ZoLogger::SelectInterface(int32_t n) {
    capture_interface.reset();
    status_text = kNoInterfaceText;
    if (n == INTERFACE_ETHERNET) {
        // The refusal is not thrown: the call returns normally and only the status text tells of
        // it.
        if (session_kind == SESSION_AUX_DAQ) {
            status_text = kEthernetRefusedText;
            return;
        }
        ZoImageBuffer& buffer = GetZoImageBuffer();
        // Held locally until the text is complete, so an exception in between frees it and the
        // session stays without an interface.
        auto pcap = std::make_unique<ZoPcap>(&buffer, this, &buffer.Intake());
        status_text = "Session is setup for capture from Zolvo DAQ on Ethernet network interface (" +
                      pcap->GetDescription() + ").";
        capture_interface = std::move(pcap);
    } else if (n == INTERFACE_PCIE) {
        if (session_kind == SESSION_AUX_DAQ) {
            auto daq = std::make_unique<AqDAQ>(&dynamic_cast<AqImageBuffer&>(GetImageBuffer()), this);
            status_text = "Session is setup for capture from auxiliary DAQ on PCIe interface (" +
                          daq->GetDescription() + ").";
            capture_interface = std::move(daq);
            return;
        }
        ZoImageBuffer& buffer = GetZoImageBuffer();
        auto pcie = std::make_unique<ZoPCIe>(&buffer, this, &buffer.Intake());
        status_text = "Session is setup for capture from Zolvo DAQ (v" + pcie->Device().FpgaVersionText() +
                      ") on PCIe interface (" + PCIeKitApi::kLibraryName + ").";
        capture_interface = std::move(pcie);
    }
}

void ZoLogger::ReplaceCaptureInterface(std::unique_ptr<CaptureInterface> next) {
    // Clearing first destroys the old interface before the new one is stored; move assignment
    // alone would store first and destroy afterwards. The status text is left unchanged.
    capture_interface.reset();
    capture_interface = std::move(next);
}

// An interface that is not a ZoPcap counts as PCIe, including the auxiliary DAQ.
InterfaceType ZoLogger::SelectedInterface() const {
    if (!capture_interface) return INTERFACE_NONE;
    return dynamic_cast<ZoPcap*>(capture_interface.get()) ? INTERFACE_ETHERNET : INTERFACE_PCIE;
}

std::string ZoLogger::Message() const {
    return jpeg_codec ? status_text : status_text + " JPEG decompression disabled.";
}

ImageBuffer& ZoLogger::GetImageBuffer() const {
    if (!image_buffer) throw ZoErrorMessage(BUFFER_UNINITIALIZED, "", 0);
    return *image_buffer;
}

// A released buffer throws BUFFER_UNINITIALIZED before the cast; the buffer of an auxiliary
// session fails the cast.
ZoImageBuffer& ZoLogger::GetZoImageBuffer() const {
    auto* buffer = dynamic_cast<ZoImageBuffer*>(&GetImageBuffer());
    if (!buffer) throw ZoErrorMessage(CAPABILITY_NOT_SUPPORTED, "", 0);
    return *buffer;
}

PCIeDevice& ZoLogger::GetPCIeDevice() const {
    auto* device = capture_interface ? dynamic_cast<PCIeDevice*>(&capture_interface->GetDevice()) : nullptr;
    if (!device) throw ZoErrorMessage(PCIE_NOT_SETUP, "", 0);
    return *device;
}

ZoPCIe& ZoLogger::GetZoPCIe() const {
    if (!capture_interface) throw ZoErrorMessage(PCIE_NOT_SETUP, "", 0);
    auto* pcie = dynamic_cast<ZoPCIe*>(capture_interface.get());
    if (!pcie) throw ZOception::capability_not_supported("PCIe DAQ is not an Zolvo device.");
    return *pcie;
}

ZoPCIeDevice& ZoLogger::GetZoPCIeDevice() const { return GetZoPCIe().Device(); }

}  // namespace zolvo
