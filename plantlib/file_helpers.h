// Helpers for looking files up and copying them safely.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plantlib {

// The first path, in order, that names an existing regular file (a link to one counts, a
// directory does not); nullopt when none does. Relative paths are taken from the working
// directory; readability is not tested.
std::optional<std::string> try_file(const std::vector<std::string>& paths);

// As try_file, for directories.
std::optional<std::string> try_dir(const std::vector<std::string>& paths);

}  // namespace plantlib
