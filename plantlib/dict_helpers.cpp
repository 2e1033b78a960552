#include "plantlib/dict_helpers.h"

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

}  // namespace plantlib
