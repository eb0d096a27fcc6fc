/*
 * Maps a sample type code to its GL upload parameters; a code without an entry gives an empty
 * optional, which callers must test before uploading.
 */
#include "display/TextureFormat.h"

#include <GL/glew.h>

#include "core/DataType.h"

namespace zolvo {

std::optional<TextureFormat> TextureFormatOf(uint32_t code) {
    const bool swap = !IsLittleEndian(code);
    switch (code) {
        case DATA_U8: return TextureFormat{GL_RED, GL_UNSIGNED_BYTE, swap, 256.0};
        case DATA_U16_BE:
        case DATA_U16_LE: return TextureFormat{GL_R16F, GL_UNSIGNED_SHORT, swap, 65536.0};
        case DATA_U32_BE:
        case DATA_U32_LE: return TextureFormat{GL_R32F, GL_UNSIGNED_INT, swap, 4294967296.0};
        // Signed samples normalise to -1..1, so full scale is 32768, not 65536.
        case DATA_I16_BE:
        case DATA_I16_LE: return TextureFormat{GL_R16F, GL_SHORT, swap, 32768.0};
        default: return std::nullopt;
    }
}

}  // namespace zolvo
