#include "plantlib/text/ini.h"

#include "plantlib/text/cp1250.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <ostream>

namespace plantlib {

namespace fs = std::filesystem;

constexpr std::string_view BLANKS = " \t\v\f";

// One look-up per byte instead of a search of the character set.
struct ByteSet {
    std::array<bool, 256> in{};
    constexpr explicit ByteSet(std::string_view chars) {
        for (char c : chars) in[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};
constexpr ByteSet IS_BLANK(BLANKS);
constexpr ByteSet IS_DELIMITER("=:");

static std::size_t _first_not_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!IS_BLANK(s[i])) return i;
    return std::string_view::npos;
}

static std::string_view _rtrim(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && IS_BLANK(s[e - 1])) --e;
    return s.substr(0, e);
}

static std::string_view _trim(std::string_view s) {
    std::size_t b = _first_not_blank(s);
    if (b == std::string_view::npos) return {};
    return _rtrim(s.substr(b));
}

static std::size_t _first_delimiter(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (IS_DELIMITER(s[i])) return i;
    return std::string_view::npos;
}

// Where the line that begins at pos ends (CR LF, LF or a lone CR), npos for the last line
// without an end. Line feeds are found by memchr, each once: lf holds the next one at or past
// an earlier pos (text.size() when none is left, npos before the first look), so a file whose
// lines end in a lone CR is not searched to its end for every line. A carriage return is
// looked for only before the line feed.
static std::size_t _line_end(std::string_view text, std::size_t pos, std::size_t& lf) {
    const char* begin = text.data() + pos;
    const std::size_t rest = text.size() - pos;
    if (lf == std::string_view::npos || lf < pos) {
        const void* found = std::memchr(begin, '\n', rest);
        lf = found ? pos + static_cast<std::size_t>(static_cast<const char*>(found) - begin) : text.size();
    }
    const std::size_t span = lf - pos;
    if (const void* cr = std::memchr(begin, '\r', span)) return pos + static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
    return lf < text.size() ? lf : std::string_view::npos;
}

// A line of a damaged file may hold any byte: show control characters as escapes so that the
// message stays one readable line.
std::string shown_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            out += fmt::format("\\x{:02x}", u);
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// The number of the line holding the byte at offset pos, with the reader's line ends.
static std::size_t _line_of(std::string_view bytes, std::size_t pos) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos && i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) ++line;
    }
    return line;
}

static std::string _decode(std::string_view bytes, IniEncoding encoding, const std::string& in) {
    if (encoding == IniEncoding::utf8) {
        if (std::size_t bad = utf8_error_at(bytes); bad != std::string_view::npos)
            throw DecodeError(fmt::format("malformed UTF-8{}, line {}", in, _line_of(bytes, bad)));
        return std::string(bytes);
    }
    try {
        return cp1250_to_utf8(bytes);
    } catch (const Cp1250DecodeError& e) {
        throw DecodeError(fmt::format("byte 0x{:02X} without a cp1250 character{}, line {}",
                                      static_cast<unsigned char>(bytes[e.position]), in,
                                      _line_of(bytes, e.position)));
    }
}

// Plain ASCII is the same text in either encoding: the reader takes it as it is, without a
// decoded copy.
static bool _ascii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// nullopt for a file that cannot be opened, which reads as an empty document.
std::optional<std::string> read_ini_bytes(const fs::path& fn) {
    try {
        return platform::read_file_if_openable(fn);
    } catch (const fs::filesystem_error&) {
        throw IniError("cannot read " + fn.string());
    }
}

std::optional<Utf8Sign> utf8_sign(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return Utf8Sign{1, true, {}};
    if (utf8_error_at(bytes) != std::string_view::npos) return std::nullopt;
    auto first = std::find_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (first == bytes.end()) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(first - bytes.begin());
    const std::size_t begin = bytes.find_last_of("\r\n", at);
    const std::size_t from = begin == std::string_view::npos ? 0 : begin + 1;
    const std::size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
    return Utf8Sign{_line_of(bytes, at), false, std::string(bytes.substr(from, end - from))};
}

NorvConfigParser::Section::Section(const Section& other) : name(other.name), entries(other.entries) { reindex(); }

NorvConfigParser::Section& NorvConfigParser::Section::operator=(const Section& other) {
    if (this != &other) *this = Section(other);
    return *this;
}

void NorvConfigParser::Section::reindex() {
    index.clear();
    if (entries.size() <= SCAN_LIMIT) return;
    index.reserve(entries.capacity());
    for (std::size_t k = 0; k < entries.size(); ++k) index.emplace(entries[k].key, k);
}

const NorvConfigParser::Entry* NorvConfigParser::Section::find_entry(std::string_view key) const {
    if (index.empty()) {
        for (const Entry& e : entries)
            if (e.key == key) return &e;
        return nullptr;
    }
    auto it = index.find(key);
    return it == index.end() ? nullptr : &entries[it->second];
}

std::string& NorvConfigParser::Section::add(std::string_view key, std::string value, std::size_t line) {
    // Most sections hold a handful of keys: room for them at once, not one by one.
    if (entries.capacity() == 0) entries.reserve(8);
    const bool moves = entries.size() == entries.capacity();
    entries.push_back(Entry{std::string(key), std::move(value), line});
    if (entries.size() > SCAN_LIMIT) {
        if (moves || index.empty())
            reindex();
        else
            index.emplace(entries.back().key, entries.size() - 1);
    }
    return entries.back().value;
}

void NorvConfigParser::Section::put(std::string_view key, std::string value, std::size_t line) {
    if (const Entry* held = find_entry(key)) {
        Entry& e = const_cast<Entry&>(*held);  // an entry of this section
        e.value = std::move(value);
        e.line = line;
        return;
    }
    add(key, std::move(value), line);
}

NorvConfigParser::NorvConfigParser(const fs::path& fn, IniEncoding encoding)
    : encoding_(encoding), source_(fn.string()) {
    if (fn.empty()) return;
    std::optional<std::string> bytes = read_ini_bytes(fn);
    if (!bytes) return;
    if (_ascii(*bytes))
        _read(*bytes);
    else
        _read(_decode(*bytes, encoding, _in()));
}

NorvConfigParser NorvConfigParser::from_bytes(std::string_view bytes, std::string source, IniEncoding encoding) {
    NorvConfigParser ini(encoding);
    ini.source_ = std::move(source);
    if (_ascii(bytes))
        ini._read(bytes);
    else
        ini._read(_decode(bytes, encoding, ini._in()));
    return ini;
}

std::string NorvConfigParser::_in() const { return source_.empty() ? std::string() : " in " + source_; }

namespace {
// The key whose value further lines continue: until the next key line or header.
struct OpenKey {
    std::string* value = nullptr;
    std::size_t indent = 0;
    std::size_t empty_lines = 0;  // kept only if a continuation line follows them
};
}  // namespace

void NorvConfigParser::_read(std::string_view text) {
    Section* current = nullptr;
    OpenKey open;
    std::vector<ParseError::Line> malformed;
    std::size_t number = 0;
    std::size_t lf = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = _line_end(text, pos, lf);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
        if (end == std::string_view::npos)
            pos = text.size();
        else
            pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        ++number;

        std::string_view t = _trim(line);
        if (t.empty()) {
            if (open.value) ++open.empty_lines;
            continue;
        }
        if (t[0] == '#' || t[0] == ';') continue;
        std::size_t indent = _first_not_blank(line);
        if (open.value && indent > open.indent) {
            open.value->append(open.empty_lines + 1, '\n');
            open.value->append(t);
            open.empty_lines = 0;
            continue;
        }
        // Only a header line is searched for its last "]".
        if (std::size_t close = t[0] == '[' ? t.rfind(']') : std::string_view::npos;
            close != std::string_view::npos && close >= 2) {
            std::string_view name = t.substr(1, close - 1);
            open = OpenKey();
            if (name == DEFAULT_SECTION) {
                current = &defaults_;
                continue;
            }
            if (!section_index_.emplace(std::string(name), sections_.size()).second)
                throw DuplicateSectionError(fmt::format("duplicate section [{}]{}, line {}", name, _in(), number));
            sections_.emplace_back(std::string(name));
            current = &sections_.back();
            continue;
        }
        if (!current)
            throw MissingHeaderError(
                fmt::format("key line before the first section header{}, line {}: {}", _in(), number, shown_text(line)));
        std::size_t delimiter = _first_delimiter(t);
        if (delimiter == std::string_view::npos || delimiter == 0) {
            malformed.push_back({number, std::string(line)});
            continue;
        }
        std::string_view key = _rtrim(t.substr(0, delimiter));
        if (current->find(key))
            throw DuplicateKeyError(
                fmt::format("duplicate key {} in section [{}]{}, line {}", key, current->name, _in(), number));
        open = OpenKey{&current->add(key, std::string(_trim(t.substr(delimiter + 1))), number), indent, 0};
    }
    if (malformed.empty()) return;
    std::string what = "malformed lines" + _in() + ":";
    for (std::size_t i = 0; i < malformed.size(); ++i)
        what += fmt::format("{} line {}: {}", i == 0 ? "" : ";", malformed[i].number, shown_text(malformed[i].text));
    throw ParseError(what, std::move(malformed));
}

const NorvConfigParser::Section* NorvConfigParser::_find_section(std::string_view name) const {
    if (name == DEFAULT_SECTION) return &defaults_;
    auto it = section_index_.find(name);
    return it == section_index_.end() ? nullptr : &sections_[it->second];
}

const std::string* NorvConfigParser::_find_value(const Section& s, std::string_view key) const {
    if (const std::string* own = s.find(key)) return own;
    return defaults_.find(key);
}

std::vector<std::string> NorvConfigParser::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& s : sections_) names.push_back(s.name);
    return names;
}

bool NorvConfigParser::has_section(std::string_view name) const { return _find_section(name) != nullptr; }

void NorvConfigParser::add_section(std::string_view name) {
    if (name == DEFAULT_SECTION || name.empty() || name.find_first_of("\r\n") != std::string_view::npos)
        throw InvalidSectionNameError("invalid section name " + shown_text(name));
    if (section_index_.count(name))
        throw DuplicateSectionError(fmt::format("section [{}] exists already{}", name, _in()));
    section_index_.emplace(std::string(name), sections_.size());
    sections_.emplace_back(std::string(name));
}

bool NorvConfigParser::has_option(std::string_view section, std::string_view key) const {
    const Section* s = _find_section(section.empty() ? DEFAULT_SECTION : section);
    return s && _find_value(*s, key);
}

std::vector<std::pair<std::string, std::string>> NorvConfigParser::items(std::string_view section) const {
    const Section* s = _find_section(section);
    if (!s) throw MissingSectionError(fmt::format("no section [{}]{}", section, _in()));
    std::vector<std::pair<std::string, std::string>> all;
    all.reserve(s->entries.size());
    for (const Entry& entry : s->entries) all.emplace_back(entry.key, entry.value);
    if (s == &defaults_) return all;
    for (const Entry& entry : defaults_.entries)
        if (!s->find(entry.key)) all.emplace_back(entry.key, entry.value);
    return all;
}

std::optional<std::size_t> NorvConfigParser::line_of(std::string_view section, std::string_view key) const {
    const Section* s = _find_section(section);
    if (!s) return std::nullopt;
    for (const Section* in : {s, &defaults_}) {
        const Entry* entry = in->find_entry(key);
        if (!entry) continue;
        return entry->line ? std::optional<std::size_t>(entry->line) : std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> NorvConfigParser::options(std::string_view section) const {
    std::vector<std::string> keys;
    for (auto& entry : items(section)) keys.push_back(std::move(entry.first));
    return keys;
}

SectionView NorvConfigParser::section(std::string_view name) {
    if (!has_section(name)) throw MissingKeyError(fmt::format("no section [{}]{}", name, _in()));
    return SectionView(this, std::string(name));
}

ConstSectionView NorvConfigParser::section(std::string_view name) const {
    if (!has_section(name)) throw MissingKeyError(fmt::format("no section [{}]{}", name, _in()));
    return ConstSectionView(this, std::string(name));
}

const std::string& NorvConfigParser::_value_or_throw(std::string_view section, std::string_view key) const {
    const Section* s = _find_section(section);
    if (!s) throw MissingSectionError(fmt::format("no section [{}]{}", section, _in()));
    const std::string* v = _find_value(*s, key);
    if (!v) throw MissingKeyError(fmt::format("no key {} in section [{}]{}", key, section, source_.empty() ? "" : " of " + source_));
    return *v;
}

std::string NorvConfigParser::get(std::string_view section, std::string_view key) const {
    return _value_or_throw(section, key);
}

std::optional<std::string> NorvConfigParser::get(std::string_view section, std::string_view key,
                                                 std::optional<std::string> fallback) const {
    const Section* s = _find_section(section);
    const std::string* v = s ? _find_value(*s, key) : nullptr;
    if (!v) return fallback;
    return *v;
}

static NumberFormatError _number_format_error(std::string_view kind, std::string_view section, std::string_view key,
                                              std::string_view text, const std::string& source) {
    return NumberFormatError(fmt::format("not {}: {}={} in section [{}]{}", kind, key, shown_text(text), section,
                                         source.empty() ? "" : " of " + source));
}

long long NorvConfigParser::getint(std::string_view section, std::string_view key) const {
    const std::string& text = _value_or_throw(section, key);
    std::optional<long long> n = parse_whole(text);
    if (!n) throw _number_format_error("a whole number", section, key, text, source_);
    return *n;
}

std::optional<long long> NorvConfigParser::getint(std::string_view section, std::string_view key,
                                                  std::optional<long long> fallback) const {
    const Section* s = _find_section(section);
    const std::string* v = s ? _find_value(*s, key) : nullptr;
    std::optional<long long> n = v ? parse_whole(*v) : std::nullopt;
    return n ? n : fallback;
}

double NorvConfigParser::getfloat(std::string_view section, std::string_view key) const {
    const std::string& text = _value_or_throw(section, key);
    std::optional<double> x = parse_real(text);
    if (!x) throw _number_format_error("a real number", section, key, text, source_);
    return *x;
}

std::optional<double> NorvConfigParser::getfloat(std::string_view section, std::string_view key,
                                                 std::optional<double> fallback) const {
    const Section* s = _find_section(section);
    const std::string* v = s ? _find_value(*s, key) : nullptr;
    std::optional<double> x = v ? parse_real(*v) : std::nullopt;
    return x ? x : fallback;
}

// A key the reader would take differently: split at a delimiter, trimmed, read as a comment,
// a header or a broken line.
static bool _key_reads_back(std::string_view key) {
    if (key.empty() || key.find_first_of("=:\r\n") != std::string_view::npos) return false;
    if (_trim(key).size() != key.size()) return false;
    return key[0] != '#' && key[0] != ';' && key[0] != '[';
}

void NorvConfigParser::set(std::string_view section, std::string_view key, const Record& value) {
    Section* s = nullptr;
    if (section.empty() || section == DEFAULT_SECTION) {
        s = &defaults_;
    } else if (auto it = section_index_.find(section); it != section_index_.end()) {
        s = &sections_[it->second];
    } else {
        throw MissingSectionError(fmt::format("no section [{}]{}", section, _in()));
    }
    if (!_key_reads_back(key)) throw InvalidKeyError(fmt::format("invalid key {} for section [{}]", shown_text(key), section));
    s->put(key, value_text(value));
}

static std::string _encoded(std::string_view text, IniEncoding encoding, std::string_view what) {
    if (encoding == IniEncoding::utf8) {
        if (std::size_t bad = utf8_error_at(text); bad != std::string_view::npos)
            throw EncodeError(fmt::format("cannot write {} in UTF-8: malformed UTF-8 at offset {}", what, bad));
        return std::string(text);
    }
    try {
        return utf8_to_cp1250(text);
    } catch (const Cp1250EncodeError& e) {
        throw EncodeError(fmt::format("cannot write {} in code page 1250: {}", what, e.what()));
    }
}

// The value's lines joined by a line end and a tab. A CR alone would end the line for the
// reader and break the file, so CR LF, LF and CR all count as line breaks here.
static void _append_value(std::string& out, std::string_view value) {
    for (std::size_t pos = 0;;) {
        std::size_t end = value.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            out.append(value.substr(pos));
            return;
        }
        out.append(value.substr(pos, end - pos));
        out.append(HOST_LINE_END);
        out += '\t';
        pos = end + (value[end] == '\r' && end + 1 < value.size() && value[end + 1] == '\n' ? 2 : 1);
    }
}

// The document in UTF-8 as it is held, encoded item by item when each must be named.
template <class Text, class Sections, class Section>
static std::string _document(bool has_defaults, std::string_view delimiter, const Text& text,
                             const Sections& sections, const Section& defaults) {
    std::string out;
    auto write_section = [&](const auto& s) {
        out += '[';
        out += text(s.name, [&] { return "section name [" + s.name + "]"; });
        out += ']';
        out += HOST_LINE_END;
        for (const auto& entry : s.entries) {
            const std::string& key = entry.key;
            const std::string& value = entry.value;
            out += text(key, [&] { return "key " + key + " of section [" + s.name + "]"; });
            out += delimiter;
            _append_value(out, text(value, [&] { return "the value of " + key + " in section [" + s.name + "]"; }));
            out += HOST_LINE_END;
        }
        out += HOST_LINE_END;
    };
    if (has_defaults) write_section(defaults);
    for (const auto& s : sections) write_section(s);
    return out;
}

std::string NorvConfigParser::to_bytes(bool space_around_delimiters) const {
    std::string_view delimiter = space_around_delimiters ? " = " : "=";
    const bool has_defaults = !defaults_.entries.empty();
    // Line ends, tabs and delimiters are ASCII, so encoding the whole text at once gives the
    // bytes that encoding each name, key and value gives: only a failure needs the items, to
    // say which one cannot be written.
    auto as_is = [](const std::string& t, const auto&) -> std::string_view { return t; };
    std::string utf8 = _document(has_defaults, delimiter, as_is, sections_, defaults_);
    try {
        if (encoding_ == IniEncoding::utf8) {
            if (utf8_error_at(utf8) == std::string_view::npos) return utf8;
        } else {
            return utf8_to_cp1250(utf8);
        }
    } catch (const Cp1250EncodeError&) {
    }
    auto encoded = [&](const std::string& t, const auto& what) { return _encoded(t, encoding_, what()); };
    return _document(has_defaults, delimiter, encoded, sections_, defaults_);
}

void NorvConfigParser::write(std::ostream& out, bool space_around_delimiters) const {
    std::string bytes = to_bytes(space_around_delimiters);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw IniError("cannot write the document" + _in());
}

void NorvConfigParser::write_file(const fs::path& fn, bool space_around_delimiters) const {
    std::string bytes;
    try {
        bytes = to_bytes(space_around_delimiters);
    } catch (const EncodeError& e) {
        throw EncodeError(std::string(e.what()) + ", writing " + fn.string());
    }
    std::ofstream f(fn, std::ios::binary | std::ios::trunc);
    if (!f) throw IniError("cannot open " + fn.string() + " for writing");
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) throw IniError("cannot write " + fn.string());
}

}  // namespace plantlib
