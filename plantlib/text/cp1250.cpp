#include "plantlib/text/cp1250.h"

#include "plantlib/text/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fmt/format.h>

namespace plantlib {

// The code points of the bytes 0x80 to 0xFF; 0 where the code page has no character.
constexpr std::array<char16_t, 128> HIGH_HALF = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021,
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

struct Reverse {
    char16_t code_point;
    unsigned char byte;
};

// The high half sorted by code point, for a binary search when encoding.
constexpr auto REVERSE = [] {
    std::array<Reverse, 123> r{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < HIGH_HALF.size(); ++i)
        if (HIGH_HALF[i] != 0) r[n++] = {HIGH_HALF[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(r.begin(), r.end(), [](const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; });
    return r;
}();
static_assert(REVERSE.front().code_point != 0, "the reverse table holds every defined byte of the high half");

std::string cp1250_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plant files are mostly ASCII: copy each run of it whole.
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.data() + i, run - i);
        if (run == bytes.size()) break;
        auto b = static_cast<unsigned char>(bytes[run]);
        char16_t cp = HIGH_HALF[b - 0x80];
        if (cp == 0)
            throw Cp1250DecodeError(fmt::format("byte 0x{:02X} at offset {} has no character in code page 1250", b, run), run);
        append_utf8(out, cp);
        i = run + 1;
    }
    return out;
}

std::string utf8_to_cp1250(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        i = run;
        const std::size_t at = i;
        const char32_t cp = next_code_point(text, i);
        if (cp == NOT_UTF8) throw Cp1250EncodeError(fmt::format("malformed UTF-8 at offset {}", at), at);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        auto found = std::lower_bound(REVERSE.begin(), REVERSE.end(), cp,
                                      [](const Reverse& r, char32_t c) { return r.code_point < c; });
        if (found == REVERSE.end() || found->code_point != cp)
            throw Cp1250EncodeError(fmt::format("character U+{:04X} at offset {} has no code page 1250 form",
                                                static_cast<std::uint32_t>(cp), at),
                                    at);
        out += static_cast<char>(found->byte);
    }
    return out;
}

}  // namespace plantlib
