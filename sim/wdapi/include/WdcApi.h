/*
 * The PCIe driver kit's C interface as the capture library uses it: a driver session, a PCI
 * scan, opening one board, 32-bit accesses to its register space and physically contiguous
 * DMA buffers the board writes into.
 *
 * Every function but Stat2Str returns a kit status, WDC_SUCCESS (0) or one of the WDC_ERR_
 * values; Stat2Str gives its text. Records are filled by the kit; the caller owns them. A
 * device handle is valid from WDC_PciDeviceOpen until WDC_PciDeviceClose, a DMA descriptor
 * from WDC_DMAContigBufLock until WDC_DMABufUnlock. The kit may be called from any thread.
 */
#ifndef WDC_API_H
#define WDC_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WDC_API __attribute__((visibility("default")))

typedef uint32_t WdcStatus;
typedef void* WdcDevice;

enum {
    WDC_SUCCESS = 0,
    WDC_ERR_FAILED = 0x5D0001,         /* the operation failed */
    WDC_ERR_NOT_OPEN = 0x5D0002,       /* no driver session */
    WDC_ERR_NO_DEVICE = 0x5D0003,      /* the scan found no matching board */
    WDC_ERR_INVALID_HANDLE = 0x5D0004, /* not an open device or a locked buffer */
    WDC_ERR_INVALID_ARGUMENT = 0x5D0005,
    WDC_ERR_OUT_OF_RANGE = 0x5D0006,   /* an access outside the address space */
    WDC_ERR_NO_RESOURCES = 0x5D0007,   /* no memory for a buffer */
    WDC_ERR_BUSY = 0x5D0008,           /* the board is open already */
    WDC_ERR_SETUP = 0x5D0009           /* the installation is unusable; Stat2Str says why */
};

#define WDC_MAX_BOARDS 8
#define WDC_MAX_SPACES 6

typedef struct WdcPciId {
    uint32_t vendor;
    uint32_t device;
} WdcPciId;

typedef struct WdcPciSlot {
    uint32_t domain;
    uint32_t bus;
    uint32_t slot;
    uint32_t function;
} WdcPciSlot;

/* Boards found by a scan, in the order the system lists them; `count` entries are valid. */
typedef struct WdcPciScanResult {
    uint32_t count;
    WdcPciId ids[WDC_MAX_BOARDS];
    WdcPciSlot slots[WDC_MAX_BOARDS];
} WdcPciScanResult;

/* One address space (BAR) of a board. */
typedef struct WdcAddressSpace {
    uint64_t bus_address;
    uint64_t bytes;
    uint32_t is_memory;
    uint32_t reserved;
} WdcAddressSpace;

/* The caller sets `slot`; the kit fills the rest. */
typedef struct WdcPciDeviceInfo {
    WdcPciSlot slot;
    uint32_t space_count;
    WdcAddressSpace spaces[WDC_MAX_SPACES];
} WdcPciDeviceInfo;

typedef struct WdcDmaPage {
    uint64_t bus_address; /* as the board addresses it */
    uint64_t bytes;
} WdcDmaPage;

#define WDC_DMA_MAX_PAGES 1

/* A locked buffer. A contiguous buffer is one page: pages[0] covers all of it. */
typedef struct WdcDma {
    void* user_address;
    uint64_t bytes;
    uint32_t options;
    uint32_t page_count;
    WdcDmaPage pages[WDC_DMA_MAX_PAGES];
} WdcDma;

/* Opens the process's driver session. */
WDC_API WdcStatus WDC_DriverOpen(uint32_t options);
/* Closes it; harmless when none is open. */
WDC_API WdcStatus WDC_DriverClose(void);
/* Fills `result` with the boards of that vendor and device id. */
WDC_API WdcStatus WDC_PciScanDevices(uint32_t vendor, uint32_t device, WdcPciScanResult* result);
/* Fills the resources of the board at `info->slot`. */
WDC_API WdcStatus WDC_PciGetDeviceInfo(WdcPciDeviceInfo* info);
/* Opens the board `info` describes; `context` is passed back by nothing here and may be null. */
WDC_API WdcStatus WDC_PciDeviceOpen(WdcDevice* device, const WdcPciDeviceInfo* info, void* context);
WDC_API WdcStatus WDC_PciDeviceClose(WdcDevice device);
/* One 32-bit access at byte `offset` of address space `space`; `offset` must be 4-aligned. */
WDC_API WdcStatus WDC_WriteAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t value);
WDC_API WdcStatus WDC_ReadAddr32(WdcDevice device, uint32_t space, uint64_t offset, uint32_t* value);
/* Allocates and locks a physically contiguous buffer of `bytes` and writes its address and
 * descriptor. */
WDC_API WdcStatus WDC_DMAContigBufLock(WdcDevice device, void** user_address, uint32_t options, uint32_t bytes,
                                       WdcDma** dma);
WDC_API WdcStatus WDC_DMABufUnlock(WdcDma* dma);
/* Makes what the board wrote into the buffer visible to the processor. */
WDC_API WdcStatus WDC_DMASyncIo(WdcDma* dma);
/* Makes what the processor wrote into the buffer visible to the board. */
WDC_API WdcStatus WDC_DMASyncCpu(WdcDma* dma);
/* A text for `status`, owned by the kit; valid until the next call with an unknown status on
 * the same thread. */
WDC_API const char* Stat2Str(WdcStatus status);

#ifdef __cplusplus
}
#endif

#endif /* WDC_API_H */
