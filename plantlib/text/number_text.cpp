#include "plantlib/text/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace plantlib {

static std::string_view _trim_blanks(std::string_view s) {
    const char* blanks = " \t\r\n\f\v";
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Positional text of the shortest round-trip digits: to_chars in fixed format already gives the
// shortest digits that read back, so only the ".0" of whole values is ours to add.
static std::string _positional(double v) {
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    std::string s(buf.data(), end);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Exponent text: to_chars' scientific form has the right digits and "e+16"/"e-05" shape.
static std::string _exponent(double v) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    return std::string(buf.data(), end);
}

std::string number_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    double mag = std::fabs(v);
    if (mag >= 1e-4 && mag < 1e16) return _positional(v);
    return _exponent(v);
}

static bool _iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// Whether a decimal text that from_chars found out of range lies below the smallest double
// rather than above the largest: its decimal exponent, counted from the first non-zero digit,
// is negative ("0.000...1" as well as "1e-400").
static bool _underflows(std::string_view body) {
    std::size_t e = body.find_first_of("eE");
    long long exp10 = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = body.substr(e + 1);
        bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        for (char c : digits) exp10 = std::min(exp10 * 10 + (c - '0'), 1000000000LL);
        if (negative) exp10 = -exp10;
    }
    std::string_view mantissa = body.substr(0, e);
    std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    std::size_t lead = whole.find_first_not_of('0');
    if (lead != std::string_view::npos) return static_cast<long long>(whole.size() - lead) - 1 + exp10 < 0;
    std::size_t first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return true;
    return -static_cast<long long>(first) - 1 + exp10 < 0;
}

std::optional<double> parse_real(std::string_view text) {
    std::string_view s = _trim_blanks(text);
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (_iequals(body, "inf") || _iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (_iequals(body, "nan")) return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    // The words are done: what is left must start as a number does. from_chars would also take
    // a second sign and "nan(...)", which are no decimal numbers.
    if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return std::nullopt;
    bool has_digit = false;
    for (char c : body) {
        if (c >= '0' && c <= '9') has_digit = true;
        if (c == 'e' || c == 'E') break;
    }
    if (!has_digit) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow and underflow still read as the nearest double, as every other reader does.
        v = _underflows(body) ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::optional<long long> parse_whole(std::string_view text) {
    std::string_view s = _trim_blanks(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long u = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
    if (ec != std::errc()) return std::nullopt;
    const unsigned long long max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (negative) {
        if (u > max + 1) return std::nullopt;
        return u == max + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(u);
    }
    if (u > max) return std::nullopt;
    return static_cast<long long>(u);
}

std::string decimal_point(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), ',', '.');
    return out;
}

std::string decimal_comma(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

}  // namespace plantlib
