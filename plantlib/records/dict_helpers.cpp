#include "plantlib/records/dict_helpers.h"

#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plantlib {

// A map that holds only empty maps, at any depth, has no leaves and so contributes nothing.
static bool _has_leaves(const Record& map) {
    for (const auto& [key, value] : map.items())
        if (!value.is_object() || _has_leaves(value)) return true;
    return false;
}

// Copies the leaves of src into dst, creating maps along the way. A map in src never replaces
// a map in dst whole, which is what keeps first positions and lets empty maps vanish.
// dst's keys are indexed once per level, since an ordered map finds a key by linear scan.
static void _merge_into(Record& dst, const Record& src, std::string& path) {
    Record::object_t& out = dst.get_ref<Record::object_t&>();
    // Reserved up front: the index points into the keys, which must not move.
    out.reserve(out.size() + src.size());
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(out.size() + src.size());
    for (std::size_t i = 0; i < out.size(); ++i) index.emplace((out.begin() + i)->first, i);
    for (const auto& [key, value] : src.get_ref<const Record::object_t&>()) {
        if (value.is_object() && !_has_leaves(value)) continue;
        auto found = index.find(key);
        if (found == index.end()) {
            Record leaf = value.is_object() ? Record::object() : value;
            if (value.is_object()) {
                std::size_t mark = path.size();
                path += "/" + key;
                _merge_into(leaf, value, path);
                path.resize(mark);
                if (leaf.empty()) continue;
            }
            out.emplace_back(key, std::move(leaf));
            index.emplace((out.end() - 1)->first, out.size() - 1);
            continue;
        }
        Record& slot = (out.begin() + found->second)->second;
        if (!value.is_object()) {
            slot = value;
        } else if (slot.is_object()) {
            std::size_t mark = path.size();
            path += "/" + key;
            _merge_into(slot, value, path);
            path.resize(mark);
        } else {
            throw MergeError("cannot merge a map into the value at " + path + "/" + key);
        }
    }
}

Record merge_deep(const std::vector<const Record*>& maps) {
    Record result = Record::object();
    std::string path;
    for (const Record* m : maps) {
        if (!m->is_object()) throw std::invalid_argument("merge_deep takes maps only");
        _merge_into(result, *m, path);
    }
    return result;
}

DictLeaves::DictLeaves(const Record& map, std::vector<std::string> prefix) : path_(std::move(prefix)) {
    if (!map.is_object()) throw std::invalid_argument("expand_dict takes a map");
    const Record::object_t& m = map.get_ref<const Record::object_t&>();
    stack_.push_back({m.begin(), m.end()});
}

// The path holds the prefix plus one key per open level below the top; the key of the level
// being walked is replaced as the walk moves on.
std::optional<DictLeaf> DictLeaves::next() {
    while (!stack_.empty()) {
        Level& top = stack_.back();
        if (top.at == top.end) {
            stack_.pop_back();
            if (!stack_.empty()) path_.pop_back();
            continue;
        }
        const auto& [key, value] = *top.at++;
        if (value.is_object()) {
            const Record::object_t& m = value.get_ref<const Record::object_t&>();
            path_.push_back(key);
            stack_.push_back({m.begin(), m.end()});
            continue;
        }
        DictLeaf leaf{path_, &value};
        leaf.path.push_back(key);
        return leaf;
    }
    return std::nullopt;
}

DictLeaves expand_dict(const Record& map, std::vector<std::string> prefix) { return DictLeaves(map, std::move(prefix)); }

FlatElements::FlatElements(const Record& list) {
    if (!list.is_array()) throw std::invalid_argument("flatten takes a list");
    stack_.push_back({list.begin(), list.end()});
}

std::optional<const Record*> FlatElements::next() {
    while (!stack_.empty()) {
        Level& top = stack_.back();
        if (top.at == top.end) {
            stack_.pop_back();
            continue;
        }
        const Record& element = *top.at++;
        if (!element.is_array()) return &element;
        stack_.push_back({element.begin(), element.end()});
    }
    return std::nullopt;
}

FlatElements flatten(const Record& list) { return FlatElements(list); }

std::string str2(const Record& x) {
    if (x.is_structured()) return json_text(x, JsonForm::plain);
    return value_text(x);
}

// Digits may be grouped by single underscores ("1_000"), each between two digits; the text
// without them, or nullopt when an underscore stands anywhere else.
static std::optional<std::string> _without_digit_groups(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '_') {
            out += s[i];
            continue;
        }
        if (i == 0 || i + 1 == s.size() || !digit(s[i - 1]) || !digit(s[i + 1])) return std::nullopt;
    }
    return out;
}

std::optional<double> try_float(const Record& v, std::optional<double> fallback) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return fallback;
    std::optional<std::string> plain = _without_digit_groups(v.get_ref<const std::string&>());
    if (!plain) return fallback;
    std::optional<double> d = parse_real(*plain);
    return d ? d : fallback;
}

std::optional<long long> try_int(const Record& v, std::optional<long long> fallback) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<long long>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return fallback;
        return static_cast<long long>(u);
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // 2^63 is exactly representable; everything from it up does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return fallback;
        return static_cast<long long>(d);
    }
    if (!v.is_string()) return fallback;
    std::optional<std::string> plain = _without_digit_groups(v.get_ref<const std::string&>());
    if (!plain) return fallback;
    std::optional<long long> n = parse_whole(*plain);
    return n ? n : fallback;
}

double limit(double v, std::optional<double> lo, std::optional<double> hi) {
    if (lo && v < *lo) return *lo;
    if (hi && v > *hi) return *hi;
    return v;
}

std::string removeprefix(std::string_view s, std::string_view p) {
    if (!p.empty() && s.substr(0, p.size()) == p) s.remove_prefix(p.size());
    return std::string(s);
}

std::string removesuffix(std::string_view s, std::string_view p) {
    if (!p.empty() && s.size() >= p.size() && s.substr(s.size() - p.size()) == p) s.remove_suffix(p.size());
    return std::string(s);
}

const Record* find_by(const Record& list, std::string_view key, const Record& value) {
    if (!list.is_array()) throw std::invalid_argument("find_by takes a list of maps");
    for (const Record& m : list) {
        if (!m.is_object()) throw std::invalid_argument("find_by: a list element is not a map");
        auto it = m.find(key);
        if (it == m.end()) throw std::out_of_range(fmt::format("find_by: a map without the key {}", key));
        if (same_value(*it, value)) return &m;
    }
    return nullptr;
}

Record map_dict_values(const std::function<Record(const Record&)>& f, const Record& map) {
    if (!map.is_object()) throw std::invalid_argument("map_dict_values takes a map");
    Record out = Record::object();
    Record::object_t& members = out.get_ref<Record::object_t&>();
    members.reserve(map.size());
    // Keys of a map are distinct already: appending keeps the order without a lookup per key.
    for (const auto& [key, value] : map.get_ref<const Record::object_t&>()) members.Container::emplace_back(key, f(value));
    return out;
}

// Floor division and the non-negative remainder, so negative times count down from below.
static std::pair<long long, long long> _floor_divmod(long long a, long long b) {
    long long q = a / b, r = a % b;
    if (r < 0) r += b, --q;
    return {q, r};
}

static std::string _hms(long long total_ms) {
    auto [hours, ms_in_hour] = _floor_divmod(total_ms, 3'600'000);
    return fmt::format("{}:{:02}:{:02}.{:03}", hours, ms_in_hour / 60'000, ms_in_hour / 1000 % 60, ms_in_hour % 1000);
}

std::string humanize_dt(long long s) {
    // Whole seconds are laid out from hours and seconds so that no multiplication can overflow.
    auto [hours, sec_in_hour] = _floor_divmod(s, 3600);
    return fmt::format("{}:{:02}:{:02}.000", hours, sec_in_hour / 60, sec_in_hour % 60);
}

std::string humanize_dt(double s) {
    const double ms = std::round(s * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.0e18) throw std::invalid_argument("humanize_dt: seconds out of range");
    return _hms(static_cast<long long>(ms));
}

}  // namespace plantlib
