#include "plantlib/text/ascii.h"

namespace plantlib {

std::string_view ascii_trimmed(std::string_view s) {
    std::size_t b = s.find_first_not_of(ASCII_SPACE);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ASCII_SPACE) - b + 1);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace plantlib
