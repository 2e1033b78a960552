#include "xz_text.h"

#if TEVO_HAVE_LZMA
#include <lzma.h>
#endif

#include <cstdint>
#include <stdexcept>

namespace testing_support {

std::string xz_compress(std::string_view bytes) {
#if !TEVO_HAVE_LZMA
    return std::string(bytes);  // a build without liblzma: its tests leave out their xz cases
#else
    std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
    std::size_t written = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                bytes.size(), reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size()) != LZMA_OK)
        throw std::runtime_error("xz compression failed");
    out.resize(written);
    return out;
#endif
}

}  // namespace testing_support
