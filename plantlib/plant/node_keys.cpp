#include "plantlib/plant/node_keys.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace plantlib {

// The order of each list is the rule: a key holding two of the words gets the first listed.
constexpr std::array<std::string_view, 7> PREFIX_WORDS = {"Aggregate", "Admixture", "Cement", "Lift",
                                                          "Miscellaneous", "Mixer", "Water"};
constexpr std::array<std::string_view, 4> MATERIAL_CLASSES = {"Water", "Cement", "Admixture", "Aggregate"};
constexpr std::array<std::string_view, 6> KIND_WORDS = {"Bin", "Scale", "Silo", "Lift", "Miscellaneous", "Mixer"};

template <std::size_t N>
static std::optional<std::string> _first_prefix(std::string_view k, const std::array<std::string_view, N>& words) {
    for (std::string_view w : words)
        if (k.substr(0, w.size()) == w) return std::string(w);
    return std::nullopt;
}

static std::string_view _trailing_digits(std::string_view k) {
    std::size_t last_other = k.find_last_not_of("0123456789");
    return last_other == std::string_view::npos ? k : k.substr(last_other + 1);
}

std::optional<std::string> get_material_type(std::string_view k) { return _first_prefix(k, PREFIX_WORDS); }

std::optional<std::string> get_material(std::string_view k) { return get_material_type(k); }

std::optional<std::string> get_node_type(std::string_view k) {
    for (std::string_view w : KIND_WORDS)
        if (k.find(w) != std::string_view::npos) return std::string(w);
    return std::nullopt;
}

std::optional<long long> get_index(std::optional<std::string_view> k) {
    if (!k) return std::nullopt;
    std::string_view digits = _trailing_digits(*k);
    if (digits.empty()) return std::nullopt;
    long long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc()) throw std::out_of_range("node number too large in " + std::string(*k));
    return n;
}

std::pair<std::optional<std::string>, std::optional<int>> get_material_type_and_index(
    std::optional<std::string_view> text) {
    if (!text) return {std::nullopt, std::nullopt};
    std::optional<std::string> material = _first_prefix(*text, MATERIAL_CLASSES);
    std::string_view digits = _trailing_digits(*text);
    if (digits.empty()) return {material, std::nullopt};
    int last = digits.back() - '0';
    // A second-last digit of 0 would make a leading zero: the number is then the last digit.
    if (digits.size() >= 2 && digits[digits.size() - 2] != '0')
        return {material, (digits[digits.size() - 2] - '0') * 10 + last};
    return {material, last};
}

}  // namespace plantlib
