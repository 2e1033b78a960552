#include "record_gen.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace testing_support {

using plantlib::Record;

static const char* const PIECES[] = {
    "", " ", "  ", "\t", "x", "abc", "Silo 3", "\"", "'", "''", "'''", "\\", "#", "//", "/*", "*/", "{", "}",
    "[", "]", ",", ":", "\n", "\r\n", "\r", "\xC3\xA9", "\xC5\xBE", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
    "\xC2\xA0", "\xE2\x80\xA8", "\xE2\x80\x8B", "\xC2\xAD", "\x7F", "\x01", "\x1F", "true", "false", "null",
    "0", "1", "-2.5", "1e5", "007", "-", ".5", "1.", "3 apples", "0x1F", "1e400", "  lead", "trail  ", "a b"};

static int _pick(std::mt19937& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

std::string random_text(std::mt19937& rng) {
    std::string s;
    for (int k = _pick(rng, 5); k > 0; --k) s += PIECES[_pick(rng, static_cast<int>(std::size(PIECES)))];
    return s;
}

static double _random_real(std::mt19937& rng) {
    static const double CHOSEN[] = {0.0, 7.0, 0.1, -2.5, 1e-7, 1e-5, 123456.789, 1e16, 1e300, 5e-324, 2.5e-7, 0.00025, -0.0};
    if (_pick(rng, 2) == 0) return CHOSEN[_pick(rng, static_cast<int>(std::size(CHOSEN)))];
    for (;;) {
        const std::uint64_t bits = (static_cast<std::uint64_t>(rng()) << 32) | rng();
        const double d = std::bit_cast<double>(bits);
        if (std::isfinite(d)) return d;
    }
}

static Record _random_leaf(std::mt19937& rng) {
    switch (_pick(rng, 7)) {
        case 0: return nullptr;
        case 1: return _pick(rng, 2) == 1;
        case 2: return std::uniform_int_distribution<long long>(-1000, 1000)(rng);
        case 3: return std::uniform_int_distribution<long long>(-(1LL << 53), 1LL << 53)(rng);
        case 4: return _random_real(rng);
        default: return random_text(rng);
    }
}

static Record _random_value(std::mt19937& rng, int depth);

static Record _random_map(std::mt19937& rng, int depth) {
    Record m = Record::object();
    for (int k = _pick(rng, 6); k > 0; --k) {
        std::string key = random_text(rng);
        m[key] = _random_value(rng, depth - 1);
    }
    return m;
}

static Record _random_value(std::mt19937& rng, int depth) {
    const int kind = depth > 0 ? _pick(rng, 10) : 9;
    if (kind == 0) return _random_map(rng, depth);
    if (kind == 1) {
        Record list = Record::array();
        for (int k = _pick(rng, 5); k > 0; --k) list.push_back(_random_value(rng, depth - 1));
        return list;
    }
    return _random_leaf(rng);
}

Record random_record(std::mt19937& rng, int depth) { return _random_map(rng, depth); }

}  // namespace testing_support
