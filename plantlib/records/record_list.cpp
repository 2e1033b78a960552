#include "plantlib/records/record_list.h"

namespace plantlib {

Record* RecordList::find(std::string_view k) {
    auto it = index_.find(std::string(k));
    return it == index_.end() ? nullptr : &*list_[it->second].second;
}

bool RecordList::has(std::string_view k) const { return index_.count(std::string(k)) != 0; }

std::string RecordList::type_of(std::string_view k) {
    Record* r = find(k);
    return r ? text_field(*r, "_type") : std::string();
}

Record& RecordList::add(const std::string& k, Record record) {
    auto [it, fresh] = index_.emplace(k, list_.size());
    if (fresh) return *list_.emplace_back(k, std::move(record)).second;
    return *(list_[it->second].second = std::move(record));
}

void RecordList::remove(const std::string& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return;
    list_[it->second].second.reset();
    index_.erase(it);
}

Record RecordList::to_record() const {
    Record out = Record::object();
    Record::object_t& map = out.get_ref<Record::object_t&>();
    map.reserve(index_.size());
    for (const auto& [k, record] : list_)
        if (record) map.emplace_back(k, *record);
    return out;
}

}  // namespace plantlib
