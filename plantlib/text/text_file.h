// A whole file read as text, for every reader of a text format.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace plantlib {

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
