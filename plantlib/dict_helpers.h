// Helpers for nested ordered maps.
#pragma once

#include "plantlib/record.h"

#include <stdexcept>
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

}  // namespace plantlib
