#include "plantlib/file_helpers.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace plantlib {

std::optional<std::string> try_file(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::optional<std::string> try_dir(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) return p;
    }
    return std::nullopt;
}

}  // namespace plantlib
