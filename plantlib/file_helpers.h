// Helpers for looking files up and copying them safely.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace plantlib {

// The first path, in order, that names an existing regular file (a link to one counts, a
// directory does not); nullopt when none does. Relative paths are taken from the working
// directory; readability is not tested.
std::optional<std::string> try_file(const std::vector<std::string>& paths);

// As try_file, for directories.
std::optional<std::string> try_dir(const std::vector<std::string>& paths);

// The whole text of a file, a leading UTF-8 byte order mark dropped (Windows editors write one).
// Throws Error(message) for a folder, a file that cannot be opened and a failed read.
template <class Error>
std::string read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw Error("cannot read " + path.string() + ": a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw Error("cannot read " + path.string());
    std::string text = std::move(bytes).str();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

}  // namespace plantlib
