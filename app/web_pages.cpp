#include "app/web_pages.h"

#include <kainjow/mustache.hpp>

#include <fstream>
#include <sstream>

namespace tevo {

namespace mustache = kainjow::mustache;

static const char* const ERROR_TEMPLATE = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Error: {{status}} {{reason}}</title>
</head>
<body>
<h1>Error: {{status}} {{reason}}</h1>
<p>Sorry, the requested URL <tt>{{path}}</tt> caused an error:</p>
<pre>{{message}}</pre>
</body>
</html>
)";

static std::string _render(const std::string& text, const PageValues& values, const std::string& source) {
    mustache::mustache tmpl(text);
    if (!tmpl.is_valid()) throw PageError("template " + source + " is not valid: " + tmpl.error_message());
    mustache::data data;
    for (const auto& [name, value] : values) data.set(name, value);
    std::string out = tmpl.render(data);
    if (!tmpl.is_valid()) throw PageError("template " + source + " cannot be rendered: " + tmpl.error_message());
    return out;
}

std::string render_page(const std::filesystem::path& template_fn, const PageValues& values) {
    std::ifstream f(template_fn, std::ios::binary);
    if (!f) throw PageError("cannot open the template " + template_fn.string());
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) throw PageError("cannot read the template " + template_fn.string());
    return _render(text.str(), values, template_fn.string());
}

std::string error_page(int status, std::string_view reason, std::string_view path, std::string_view message) {
    return _render(ERROR_TEMPLATE,
                   {{"status", std::to_string(status)},
                    {"reason", std::string(reason)},
                    {"path", std::string(path)},
                    {"message", std::string(message)}},
                   "of the error page");
}

}  // namespace tevo
