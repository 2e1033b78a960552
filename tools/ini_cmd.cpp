// plantctl ini: check, show and rewrite an INI plant file as the plant software reads it.
#include "plantlib/text/ini.h"
#include "tools/plantctl.h"

#include "plantlib/system/platform.h"
#include "plantlib/text/json_text.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>


namespace plantctl {

static const char* const INI_USAGE =
    "Check, show or rewrite an INI plant file (code page 1250) as the plant software reads it.\n"
    "\n"
    "Usage:\n"
    "  plantctl ini check FILE\n"
    "  plantctl ini dump FILE\n"
    "  plantctl ini rewrite FILE\n"
    "\n"
    "  check    prints nothing for a good file, the reader's failure otherwise (exit 1)\n"

    "  dump     prints {\"DEFAULT\": {...}, \"sections\": {name: {key: value}}} as JSON\n"
    "  rewrite  prints the file as the plant software writes it back, in code page 1250\n"
    "\n"
    "A file that looks saved as UTF-8 (a byte order mark, or UTF-8 characters beyond ASCII)\n"
    "gets a warning naming the first such line: the plant software reads it as code page 1250.\n"
    "\n"
    "Options:\n"
    "  -h --help  Show this text.\n";

// Warns before reading, so that a byte order mark that then fails the read is explained too.
static plantlib::NorvConfigParser _read(const std::string& fn) {
    require_file(fn);
    const std::string bytes = plantlib::read_ini_bytes(fn).value_or(std::string());
    if (std::optional<plantlib::Utf8Sign> sign = plantlib::utf8_sign(bytes)) {
        if (sign->byte_order_mark)
            spdlog::warn("{}, line {}: begins with a UTF-8 byte order mark, but the file is read as code page 1250",
                         fn, sign->line);
        else
            spdlog::warn("{}, line {}: {} is UTF-8 text, but the file is read as code page 1250", fn, sign->line,
                         plantlib::json_text(sign->text, plantlib::JsonForm::plain));
    }
    return plantlib::NorvConfigParser::from_bytes(bytes, fn);
}

static plantlib::Record _entries(const std::vector<std::pair<std::string, std::string>>& items) {
    plantlib::Record entries = plantlib::Record::object();
    auto& map = entries.get_ref<plantlib::Record::object_t&>();
    for (const auto& [key, value] : items) map.emplace_back(key, value);  // keys are unique
    return entries;
}

static int _run_ini(const Args& args) {
    const std::string fn = args.at("FILE").asString();
    plantlib::NorvConfigParser ini = _read(fn);
    if (args.at("check").asBool()) return 0;
    if (args.at("dump").asBool()) {
        plantlib::Record doc = plantlib::Record::object();
        doc["DEFAULT"] = _entries(ini.items(plantlib::NorvConfigParser::DEFAULT_SECTION));
        doc["sections"] = plantlib::Record::object();
        // Section names are unique in a document that was read, so they are appended directly.
        auto& sections = doc["sections"].get_ref<plantlib::Record::object_t&>();
        for (const std::string& name : ini.sections()) sections.emplace_back(name, _entries(ini.items(name)));
        print_line(plantlib::json_text(doc, plantlib::JsonForm::plain));
        return 0;
    }
    std::string bytes = ini.to_bytes();
    plantlib::platform::set_binary_stdout();  // the bytes go out as a plant file holds them
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write to standard output");
    return 0;
}

PLANTCTL_SUBCOMMAND({"ini", "check, show or rewrite an INI plant file", INI_USAGE, _run_ini});

}  // namespace plantctl
