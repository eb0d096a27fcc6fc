/*
 * Loads the library in the member initialiser and then fills the function pointers by name, so a
 * constructor that returns leaves all nine callable and a failed lookup leaves no object behind.
 */
#include "core/TurboJpegApi.h"

namespace zolvo {

TurboJpegApi::TurboJpegApi(const std::string& library_name)
    : library(library_name, JPEG_LIBRARY_NOT_FOUND, JPEG_FUNCTION_MISSING) {
    library.Resolve(tjInitDecompress, "tjInitDecompress");
    library.Resolve(tjInitCompress, "tjInitCompress");
    library.Resolve(tjDecompress2, "tjDecompress2");
    library.Resolve(tjCompress2, "tjCompress2");
    library.Resolve(tjDecompressHeader3, "tjDecompressHeader3");
    library.Resolve(tjDestroy, "tjDestroy");
    library.Resolve(tjGetErrorStr2, "tjGetErrorStr2");
    library.Resolve(tjSaveImage, "tjSaveImage");
    library.Resolve(tjFree, "tjFree");
}

}  // namespace zolvo
