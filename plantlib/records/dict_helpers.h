// Helpers for nested ordered maps.
#pragma once

#include "plantlib/records/lazy_sequence.h"
#include "plantlib/text/record.h"

#include <concepts>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plantlib {

struct MergeError : std::runtime_error { using std::runtime_error::runtime_error; };

// Deep merge into a fresh map: each input's leaves (anything but a map) are set at their key
// paths in order, the later input winning; lists are leaves; an empty map contributes nothing,
// so a key holding only empty maps vanishes; a key keeps the place of its first appearance.
// Throws MergeError when a non-empty map meets a leaf an earlier input put at its path, and
// std::invalid_argument for an input that is not a map.
Record merge_deep(const std::vector<const Record*>& maps);
template <class... Maps>
Record merge_deep(const Record& first, const Maps&... rest) {
    return merge_deep(std::vector<const Record*>{&first, &rest...});
}

// One leaf of a nested map: the keys from the top and the value, which lives in the map walked.
struct DictLeaf {
    std::vector<std::string> path;
    const Record* value;
};

// The leaves of a map, depth-first in key order, one at a time as the caller takes them: a map
// is descended into, anything else (a list too) is a leaf; an empty map yields nothing. Every
// path begins with the prefix. The map must outlive the sequence and stay unchanged.
// Throws std::invalid_argument when the top value is not a map.
class DictLeaves : public NextRange<DictLeaves, DictLeaf> {
public:
    DictLeaves(const Record& map, std::vector<std::string> prefix);
    std::optional<DictLeaf> next();

private:
    struct Level {
        Record::object_t::const_iterator at, end;
    };
    std::vector<Level> stack_;
    std::vector<std::string> path_;
};
DictLeaves expand_dict(const Record& map, std::vector<std::string> prefix = {});

// The elements of a list in order, every element that is itself a list opened in its place to
// any depth; maps and texts are single elements. A record has no separate pair type, so a pair
// stored as a list of two is opened like any list. The list must outlive the sequence.
// Throws std::invalid_argument when the top value is not a list.
class FlatElements : public NextRange<FlatElements, const Record*> {
public:
    explicit FlatElements(const Record& list);
    std::optional<const Record*> next();

private:
    struct Level {
        Record::const_iterator at, end;
    };
    std::vector<Level> stack_;
};
FlatElements flatten(const Record& list);

// "" for absent, the value's text form otherwise (value_text for numbers, truth values and
// texts; a map or a list in plantctl's JSON form).
std::string str2(const Record& x);

// v as a real number, or the fallback: numbers convert (true as 1.0), a text converts when it
// holds a decimal number (blanks around, a sign, a point, an exponent, digits grouped by single
// "_") or inf, infinity, nan in any case with an optional sign. Never throws.
std::optional<double> try_float(const Record& v, std::optional<double> fallback = std::nullopt);

// v as a whole number, or the fallback: a finite real is cut toward zero (when it fits), true
// gives 1, a text converts when it holds only a whole decimal number (blanks around, a sign,
// single "_" between digits; "3.5" and "1e3" do not). Never throws.
std::optional<long long> try_int(const Record& v, std::optional<long long> fallback = std::nullopt);

// The lower bound when v is below it, else the upper bound when v is above it, else v: with
// crossed bounds a value below the lower one gives the lower one.
double limit(double v, std::optional<double> lo = std::nullopt, std::optional<double> hi = std::nullopt);

// s without one leading (trailing) p; s as it is when it does not begin (end) with p.
std::string removeprefix(std::string_view s, std::string_view p);
std::string removesuffix(std::string_view s, std::string_view p);

// The first map of the list whose entry under key equals value (5 equals 5.0); nullptr when
// none does. The result points into the list. Throws std::out_of_range naming the key for a
// map without it, std::invalid_argument for a list element that is no map or a list that is none.
const Record* find_by(const Record& list, std::string_view key, const Record& value);

// A new map with the keys of map in their order, each value replaced by f of it.
// Throws std::invalid_argument when map is not a map.
Record map_dict_values(const std::function<Record(const Record&)>& f, const Record& map);

// Whole seconds as hours:minutes:seconds.milliseconds ("25:00:00.000"): hours without leading
// zeros and possibly past 23, the rest two digits each and the milliseconds three. Negative
// values count down from the hour below: -1 gives "-1:59:59.000".
std::string humanize_dt(long long s);
template <std::integral Whole>
std::string humanize_dt(Whole s) {
    return humanize_dt(static_cast<long long>(s));
}
// Seconds with a fraction, rounded to the nearest millisecond first (1.5 gives "0:00:01.500",
// 0.9996 gives "0:00:01.000"), then laid out as above. Throws std::invalid_argument for a value
// that is not finite or too large for whole milliseconds.
std::string humanize_dt(double s);

}  // namespace plantlib
