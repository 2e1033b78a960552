// NorvConfigParser: the one reader and writer of the INI dialect of the older plant files
// (base.ini, parameters.ini, tevo.cfg, settings.ini, placemnt.ini, the captions file and the
// exchange records). A parser lives for one file access: construct it from the path, look
// values up or change them, write the whole document back, drop it. It is never shared
// between threads.
//
// Reading: lines end in CR LF, LF or a lone CR and are trimmed of blanks; a line beginning with
// "#" or ";" is a comment (there are no inline comments); a line indented deeper than the open
// key's line continues its value; "[name]" opens a section (the name is everything up to the
// last "]"); any other line is "key=value" or "key:value", split at the first delimiter.
// "DEFAULT" is the defaults section: its entries show through in every section.
// Nothing is folded or interpolated: names, keys and values are kept exactly as written.
// Every failure of a read leaves the constructor; no partly read document escapes.
//
// Writing: DEFAULT first (when it has entries), then every section in order, "key=value" lines,
// further lines of a value tab-indented, one empty line after each section, Windows-1250 bytes,
// the host's line end.
#pragma once

#include "plantlib/system/platform.h"
#include "plantlib/text/record.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plantlib {

// One base for a thread's top; one kind for each case a caller tells apart. Every message
// names the file (when the document came from one), the place and the reason.
struct IniError : std::runtime_error { using std::runtime_error::runtime_error; };
// Lookups: the three kinds that a fallback replaces.
struct MissingSectionError : IniError { using IniError::IniError; };
struct MissingKeyError : IniError { using IniError::IniError; };
struct NumberFormatError : IniError { using IniError::IniError; };
// Reading: the file breaks the dialect.
struct DuplicateSectionError : IniError { using IniError::IniError; };  // also add_section
struct DuplicateKeyError : IniError { using IniError::IniError; };
struct MissingHeaderError : IniError { using IniError::IniError; };
struct DecodeError : IniError { using IniError::IniError; };  // a byte without a character
// Every malformed line of the file, with its number and its text as read.
struct ParseError : IniError {
    struct Line {
        std::size_t number;
        std::string text;
    };
    ParseError(const std::string& what, std::vector<Line> lines) : IniError(what), lines_(std::move(lines)) {}
    const std::vector<Line>& lines() const { return lines_; }

private:
    std::vector<Line> lines_;
};
// Changing and writing: what would not read back as itself.
struct InvalidSectionNameError : IniError { using IniError::IniError; };  // "DEFAULT", "", a line break
struct InvalidKeyError : IniError { using IniError::IniError; };
struct EncodeError : IniError { using IniError::IniError; };  // a character the code page lacks

// A file's text as a message shows it: in double quotes, with quotes, backslashes and control
// characters (the line break of a continued value among them) escaped, so that the message
// stays one line.
std::string shown_text(std::string_view text);

enum class IniEncoding { cp1250, utf8 };

// INI files are written with this system's line end, as the plant's other programs write them.
using platform::HOST_LINE_END;

// The bytes of a file as the reader takes them: nullopt for a file that cannot be opened (a
// missing one, a directory), which reads as an empty document. Throws IniError when a file
// that opened cannot be read to its end.
std::optional<std::string> read_ini_bytes(const std::filesystem::path& fn);

// A sign that a file meant for code page 1250 was saved as UTF-8 (the reader would take
// "Písek" for "PĂsek" and a byte order mark for text before the first header): the line, as
// the reader counts lines, of the byte order mark or of the first character beyond ASCII in
// a file that is valid UTF-8 throughout.
struct Utf8Sign {
    std::size_t line;
    bool byte_order_mark;
    std::string text;  // the line as UTF-8, without its line end; empty for a byte order mark
};
// nullopt for a file that is plain ASCII or not UTF-8 (so most likely code page 1250 indeed).
std::optional<Utf8Sign> utf8_sign(std::string_view bytes);

template <bool Const>
class BasicSectionView;
using SectionView = BasicSectionView<false>;
using ConstSectionView = BasicSectionView<true>;

class NorvConfigParser {
public:
    static constexpr std::string_view DEFAULT_SECTION = "DEFAULT";

    // An empty document, written in the given encoding.
    NorvConfigParser() = default;
    explicit NorvConfigParser(IniEncoding encoding) : encoding_(encoding) {}
    // Reads the file when fn is not empty. A file that cannot be opened (missing, a directory,
    // no access) reads as an empty document, silently. Throws DuplicateSectionError,
    // DuplicateKeyError, MissingHeaderError, ParseError, DecodeError, and IniError when a file
    // that opened cannot be read to its end.
    explicit NorvConfigParser(const std::filesystem::path& fn, IniEncoding encoding = IniEncoding::cp1250);
    // The same reading rules over bytes already in memory; source names them in messages.
    // A document is written back in the encoding it was read with.
    static NorvConfigParser from_bytes(std::string_view bytes, std::string source = {},
                                       IniEncoding encoding = IniEncoding::cp1250);

    // The file the document was read from, as given; empty for one built in memory.
    const std::string& source() const { return source_; }

    // Section names in order, "DEFAULT" excluded.
    std::vector<std::string> sections() const;
    // True for an existing section and for "DEFAULT".
    bool has_section(std::string_view name) const;
    // Appends an empty section. Throws InvalidSectionNameError for "DEFAULT", an empty name or
    // one holding a line break, and DuplicateSectionError for an existing one.
    void add_section(std::string_view name);
    // Whether the key is in the section or in the defaults; false for a missing section.
    bool has_option(std::string_view section, std::string_view key) const;
    // The section's keys in order, then the defaults keys it lacks. Throws MissingSectionError.
    std::vector<std::string> options(std::string_view section) const;
    // The same keys with their values (a section's own value wins). Throws MissingSectionError.
    std::vector<std::pair<std::string, std::string>> items(std::string_view section) const;
    // The number of the file's line (from 1) that held the value get returns: the section's
    // own, else the defaults'. nullopt for a missing section or key and for a value set after
    // reading.
    std::optional<std::size_t> line_of(std::string_view section, std::string_view key) const;

    // A view of one section ("DEFAULT" always exists). Throws MissingKeyError for a missing
    // section, as a lookup by name in a map of sections does. The view refers to this parser
    // and must not outlive it.
    SectionView section(std::string_view name);
    ConstSectionView section(std::string_view name) const;

    // The value text: the section's own, else the defaults'. Without a fallback a missing
    // section throws MissingSectionError and a missing key MissingKeyError; with one (which may
    // itself be absent or empty) the fallback is returned instead.
    std::string get(std::string_view section, std::string_view key) const;
    std::optional<std::string> get(std::string_view section, std::string_view key,
                                   std::optional<std::string> fallback) const;
    // As get, then the trimmed text as an optionally signed run of decimal digits. Without a
    // fallback a text that does not convert throws NumberFormatError; with one, the fallback
    // replaces that failure too.
    long long getint(std::string_view section, std::string_view key) const;
    std::optional<long long> getint(std::string_view section, std::string_view key,
                                    std::optional<long long> fallback) const;
    // As getint, for a decimal real number (sign, fraction and exponent optional; inf, nan).
    double getfloat(std::string_view section, std::string_view key) const;
    std::optional<double> getfloat(std::string_view section, std::string_view key,
                                   std::optional<double> fallback) const;

    // Stores the value's text form (value_text: absent "", true "1", false "0", whole numbers in
    // decimal, reals by number_text, texts as they are), replacing an existing value in place.
    // "DEFAULT" and "" address the defaults. Throws MissingSectionError for a missing section,
    // InvalidKeyError for a key that would not read back as itself (empty, holding "=", ":" or a
    // line break, with blanks at an end, or beginning with "#", ";" or "["), and
    // std::invalid_argument for a map or a list.
    void set(std::string_view section, std::string_view key, const Record& value = nullptr);

    // The whole document as a plant file holds it: Windows-1250 bytes (or the encoding given
    // at construction), host line ends. The
    // spaces option writes " = " instead of "=". A line break inside a value (CR LF, LF or CR)
    // becomes a line end and a tab. Throws EncodeError, naming the section and key, before
    // anything is produced.
    std::string to_bytes(bool space_around_delimiters = false) const;
    // to_bytes into the stream. Throws EncodeError (nothing written) and IniError when the
    // stream fails.
    void write(std::ostream& out, bool space_around_delimiters = false) const;
    // Truncates fn and writes the document into it. The document is encoded first, so an
    // EncodeError leaves the file untouched. Throws IniError when the file cannot be written.
    // Not atomic: a file that readers must never see half written goes through safe_replace.
    void write_file(const std::filesystem::path& fn, bool space_around_delimiters = false) const;

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;
    struct Entry {
        std::string key;
        std::string value;
        std::size_t line = 0;  // where it was read; 0: set afterwards
    };
    // Each key is held once, in its entry. A section of more keys than a scan suits gets an index
    // of views of them, made anew whenever the entries move.
    struct Section {
        std::string name;
        std::vector<Entry> entries;  // file order
        std::unordered_map<std::string_view, std::size_t, TextHash, std::equal_to<>> index;
        explicit Section(std::string name) : name(std::move(name)) {}
        Section(const Section& other);
        Section& operator=(const Section& other);
        Section(Section&&) noexcept = default;
        Section& operator=(Section&&) noexcept = default;
        const Entry* find_entry(std::string_view key) const;
        const std::string* find(std::string_view key) const {
            const Entry* e = find_entry(key);
            return e ? &e->value : nullptr;
        }
        // Appends a key that the section lacks; answers its value.
        std::string& add(std::string_view key, std::string value, std::size_t line = 0);
        void put(std::string_view key, std::string value, std::size_t line = 0);

    private:
        static constexpr std::size_t SCAN_LIMIT = 12;
        void reindex();
    };

    void _read(std::string_view text);
    const Section* _find_section(std::string_view name) const;
    const std::string* _find_value(const Section& s, std::string_view key) const;
    const std::string& _value_or_throw(std::string_view section, std::string_view key) const;
    std::string _in() const;

    IniEncoding encoding_ = IniEncoding::cp1250;
    std::string source_;
    std::vector<Section> sections_;
    Index section_index_;
    Section defaults_{std::string(DEFAULT_SECTION)};
};

// One section of a parser: its entries (own keys, then the defaults keys it lacks), lookups
// with an absent fallback, and assignment of text (SectionView only).
template <bool Const>
class BasicSectionView {
    using Parser = std::conditional_t<Const, const NorvConfigParser, NorvConfigParser>;

public:
    const std::string& name() const { return name_; }
    std::vector<std::string> keys() const { return parser_->options(name_); }
    std::vector<std::pair<std::string, std::string>> items() const { return parser_->items(name_); }
    bool contains(std::string_view key) const { return parser_->has_option(name_, key); }
    // The value; throws MissingKeyError when neither the section nor the defaults hold the key.
    std::string at(std::string_view key) const;
    // Lookups never throw: a missing key, or a text that does not convert, gives the fallback.
    std::optional<std::string> get(std::string_view key, std::optional<std::string> fallback = std::nullopt) const {
        return parser_->get(name_, key, std::move(fallback));
    }
    std::optional<long long> getint(std::string_view key, std::optional<long long> fallback = std::nullopt) const {
        return parser_->getint(name_, key, fallback);
    }
    std::optional<double> getfloat(std::string_view key, std::optional<double> fallback = std::nullopt) const {
        return parser_->getfloat(name_, key, fallback);
    }
    // Stores text under the key, through NorvConfigParser::set.
    void set(std::string_view key, std::string_view text) const
        requires(!Const)
    {
        parser_->set(name_, key, Record(std::string(text)));
    }

private:
    friend class NorvConfigParser;
    BasicSectionView(Parser* parser, std::string name) : parser_(parser), name_(std::move(name)) {}
    Parser* parser_;
    std::string name_;
};

template <bool Const>
std::string BasicSectionView<Const>::at(std::string_view key) const {
    if (!contains(key))
        throw MissingKeyError("no key " + std::string(key) + " in section [" + name_ + "]" +
                              (parser_->source().empty() ? "" : " of " + parser_->source()));
    return parser_->get(name_, key);
}

}  // namespace plantlib
