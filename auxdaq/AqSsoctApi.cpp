/*
 * Fills the table of driver entry points from a library handle the caller supplies, looking each
 * one up by its name. The lookups run one after another and the table is returned only after the
 * last, so a lookup that throws leaves the caller without a partly filled table.
 */
#include "auxdaq/AqSsoctApi.h"

namespace zolvo {

AqSsoctApi AqSsoctApi::Resolve(const LibraryHandle& driver) {
    AqSsoctApi api;
    // The compiler checks neither the string against the field nor the declared type against the
    // driver. A mismatched pair would call one function through another's signature, so change
    // field, type and string together.
    driver.Resolve(api.AqSsoct_InitWithOptions, "AqSsoct_InitWithOptions");
    driver.Resolve(api.AqSsoct_SelfCalibrate, "AqSsoct_SelfCalibrate");
    driver.Resolve(api.AqSsoct_QueryMinDataMemory, "AqSsoct_QueryMinDataMemory");
    driver.Resolve(api.AqSsoct_AScanStart, "AqSsoct_AScanStart");
    driver.Resolve(api.AqSsoct_FetchImageInt16, "AqSsoct_FetchImageInt16");
    driver.Resolve(api.AqSsoct_AScanAbort, "AqSsoct_AScanAbort");
    // The lower-case ending is part of the name looked up, as in AqSsoct_error_message below.
    driver.Resolve(api.AqSsoct_close, "AqSsoct_close");
    driver.Resolve(api.AqSsoct_ConfigureChannel, "AqSsoct_ConfigureChannel");
    driver.Resolve(api.AqSsoct_SetAttributeViInt32, "AqSsoct_SetAttributeViInt32");
    driver.Resolve(api.AqSsoct_SetAttributeViReal64, "AqSsoct_SetAttributeViReal64");
    driver.Resolve(api.AqSsoct_ImageConfigure, "AqSsoct_ImageConfigure");
    driver.Resolve(api.AqSsoct_SetAttributeViString, "AqSsoct_SetAttributeViString");
    driver.Resolve(api.AqSsoct_AScanConfigure, "AqSsoct_AScanConfigure");
    driver.Resolve(api.AqSsoct_AScanConfigureTrigger, "AqSsoct_AScanConfigureTrigger");
    driver.Resolve(api.AqSsoct_SetAttributeViBoolean, "AqSsoct_SetAttributeViBoolean");
    driver.Resolve(api.AqSsoct_GetAttributeViBoolean, "AqSsoct_GetAttributeViBoolean");
    driver.Resolve(api.AqSsoct_ProcessingLoadFftWindow, "AqSsoct_ProcessingLoadFftWindow");
    driver.Resolve(api.AqSsoct_error_message, "AqSsoct_error_message");
    driver.Resolve(api.AqSsoct_SendCScanSoftwareTrigger, "AqSsoct_SendCScanSoftwareTrigger");
    driver.Resolve(api.AqSsoct_GetAttributeViSession, "AqSsoct_GetAttributeViSession");
    return api;
}

}  // namespace zolvo
