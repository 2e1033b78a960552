// fleet.cfg: where the plant publishes, checked whole at start-up so that a fault in it is one
// ERROR naming the key, never a publisher that fails later.
#include "plantlib/plant/fleet.h"

#include "plantlib/system/platform.h"
#include "plantlib/text/ini.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <fstream>

namespace fs = std::filesystem;

namespace plantlib {

namespace {

constexpr std::string_view SECTION = "Broker";
constexpr std::string_view KEYS[] = {"Host", "Port", "Plant", "User", "PasswordFile", "CAFile"};

std::string _trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

[[noreturn]] void _fail(const std::string& source, std::string_view key, std::string_view why) {
    throw FleetConfigError(fmt::format("{}: [{}] {}: {}", source, SECTION, key, why));
}

// A value given and not empty; nullopt for a key that is missing or empty.
std::optional<std::string> _value(const NorvConfigParser& ini, std::string_view key) {
    std::optional<std::string> v = ini.get(SECTION, key, std::nullopt);
    if (!v) return std::nullopt;
    std::string t = _trimmed(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

// The plant's name is a level of every topic: a wildcard or a separator in it would publish
// under another plant's name, or nowhere.
void _check_plant(const std::string& source, const std::string& plant) {
    for (unsigned char c : plant)
        if (c == '/' || c == '+' || c == '#' || c < 0x20 || c == 0x7f)
            _fail(source, "Plant", "no name for a topic (it holds \"/\", \"+\", \"#\" or a control character)");
    if (plant.size() > 1000) _fail(source, "Plant", "longer than 1000 bytes");
}

std::uint16_t _port(const std::string& source, const std::string& text) {
    if (text.size() > 5 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        _fail(source, "Port", fmt::format("\"{}\" is no port number", text));
    const int port = std::stoi(text);
    if (port < 1 || port > 65535) _fail(source, "Port", fmt::format("{} is no port number (1 to 65535)", port));
    return static_cast<std::uint16_t>(port);
}

}  // namespace

FleetConfig parse_fleet_config(std::string_view bytes, const std::string& source) {
    NorvConfigParser ini;
    try {
        ini = NorvConfigParser::from_bytes(bytes, source, IniEncoding::utf8);
    } catch (const IniError& e) {
        throw FleetConfigError(fmt::format("{}: {}", source, e.what()));
    }
    if (!ini.has_section(SECTION)) throw FleetConfigError(fmt::format("{}: no [{}] section", source, SECTION));
    for (const std::string& key : ini.options(SECTION))
        if (std::find(std::begin(KEYS), std::end(KEYS), key) == std::end(KEYS))
            spdlog::warn("{}: [{}] {}: no such key, ignored", source, SECTION, key);

    FleetConfig cfg;
    std::optional<std::string> host = _value(ini, "Host");
    if (!host) _fail(source, "Host", "missing");
    cfg.host = *host;
    std::optional<std::string> plant = _value(ini, "Plant");
    if (!plant) _fail(source, "Plant", "missing");
    _check_plant(source, *plant);
    cfg.plant = *plant;
    cfg.user = _value(ini, "User");
    if (std::optional<std::string> fn = _value(ini, "PasswordFile")) {
        if (!cfg.user) _fail(source, "PasswordFile", "given without User");
        cfg.password_fn = fs::path(*fn);
    }
    if (std::optional<std::string> fn = _value(ini, "CAFile")) cfg.ca_fn = fs::path(*fn);
    if (std::optional<std::string> port = _value(ini, "Port"))
        cfg.port = _port(source, *port);
    else
        cfg.port = cfg.ca_fn ? 8883 : 1883;
    return cfg;
}

namespace {

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> _read_all(const fs::path& fn) {
    std::error_code ec;
    if (!fs::is_regular_file(fn, ec)) return std::nullopt;
    std::ifstream in(fn, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<FleetConfig> read_fleet_config(const fs::path& fn) {
    std::error_code ec;
    const fs::file_status st = fs::status(fn, ec);
    if (!fs::exists(st)) return std::nullopt;
    const std::string source = fn.string();
    std::optional<std::string> bytes = _read_all(fn);
    if (!bytes) throw FleetConfigError(fmt::format("{}: cannot be read", source));
    FleetConfig cfg = parse_fleet_config(*bytes, source);
    if (cfg.password_fn) {
        std::optional<std::string> password = _read_all(*cfg.password_fn);
        if (!password)
            _fail(source, "PasswordFile", fmt::format("{} cannot be read", cfg.password_fn->string()));
        // The first line, without its line end; the file's name is logged, never its content.
        cfg.password = password->substr(0, password->find_first_of("\r\n"));
        // Windows keeps its rights in access lists, which the permission bits do not show.
        if constexpr (!platform::WINDOWS) {
            const fs::perms p = fs::status(*cfg.password_fn, ec).permissions();
            if (!ec && (p & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none)
                spdlog::warn("{}: [{}] PasswordFile: {} may be read by others than its owner", source, SECTION,
                             cfg.password_fn->string());
        }
    }
    if (cfg.ca_fn && !_read_all(*cfg.ca_fn))
        _fail(source, "CAFile", fmt::format("{} cannot be read", cfg.ca_fn->string()));
    return cfg;
}

fs::path fleet_position_fn(const fs::path& journal_fn) {
    return journal_fn.parent_path() / (journal_fn.stem().string() + ".sent");
}

}  // namespace plantlib
