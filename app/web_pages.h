// The web mode's HTML: the front end's page templates rendered with their values, and the pages
// of error answers. Every inserted value is HTML-escaped, so a node key taken from a request
// path cannot become markup.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo {

// A template file that cannot be read or is not a valid mustache template. Names the file.
struct PageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using PageValues = std::vector<std::pair<std::string, std::string>>;

// The template file (mustache, UTF-8) read anew and rendered: {{name}} gives the value escaped.
// Throws PageError.
std::string render_page(const std::filesystem::path& template_fn, const PageValues& values);

// The page of an error answer: the status and its reason, the path asked for, and what went
// wrong.
std::string error_page(int status, std::string_view reason, std::string_view path, std::string_view message);

}  // namespace tevo
