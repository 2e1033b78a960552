// A map's members by key, found in constant time: the record type keeps a map's members in their
// file order and finds a key by scanning, so a loop that looks up every key of one map in another
// would be quadratic.
#pragma once

#include "plantlib/text/record.h"

#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace plantlib {

// Built once from a map (empty for a record that is no map). Holds pointers into the map: valid
// while no member is added to it or taken from it.
class RecordIndex {
public:
    RecordIndex() = default;
    explicit RecordIndex(const Record& map) {
        if (!map.is_object()) return;
        index_.reserve(map.size());
        for (auto it = map.begin(); it != map.end(); ++it) index_.emplace(it.key(), &it.value());
    }

    // The member's value; nullptr when the map has none of that key.
    const Record* find(std::string_view k) const {
        auto it = index_.find(k);
        return it == index_.end() ? nullptr : it->second;
    }

    bool contains(std::string_view k) const { return index_.count(k) != 0; }

private:
    std::unordered_map<std::string_view, const Record*> index_;
};

}  // namespace plantlib
