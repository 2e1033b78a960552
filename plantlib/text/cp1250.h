// Windows-1250 (code page 1250, the plant files' encoding) to and from UTF-8, strict both ways:
// the five bytes without a character (0x81 0x83 0x88 0x90 0x98) fail to decode, and a character
// outside the code page, or text that is not UTF-8, fails to encode. Nothing is replaced or
// dropped silently: a plant file either converts exactly or not at all.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plantlib {

// position: the byte offset, in the input, of the first byte that fails.
struct Cp1250Error : std::runtime_error {
    Cp1250Error(const std::string& what, std::size_t pos) : std::runtime_error(what), position(pos) {}
    std::size_t position;
};
struct Cp1250DecodeError : Cp1250Error { using Cp1250Error::Cp1250Error; };
struct Cp1250EncodeError : Cp1250Error { using Cp1250Error::Cp1250Error; };

// Windows-1250 bytes to UTF-8. Throws Cp1250DecodeError.
std::string cp1250_to_utf8(std::string_view bytes);

// UTF-8 text to Windows-1250 bytes. Throws Cp1250EncodeError for malformed UTF-8 (overlong
// forms, surrogates and truncated sequences included) and for a character the code page lacks.
std::string utf8_to_cp1250(std::string_view text);

}  // namespace plantlib
