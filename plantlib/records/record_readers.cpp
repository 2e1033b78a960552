// The readers of record stream files: bytes from a file, an istream or the xz decompressor
// (stream_bytes.h), cut into JSON lines (parsed by simdjson, or by nlohmann-json in a build
// without it: Debian has no simdjson for mingw-w64) or decoded by msgpack's streaming unpacker.
#include "plantlib/records/record_streams.h"

#include "plantlib/records/stream_files.h"

#include "plantlib/records/stream_bytes.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/map_builder.h"
#include "plantlib/text/number_text.h"
#include "plantlib/text/utf8.h"

#include <fmt/format.h>
#include <msgpack.hpp>
#if TEVO_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace fs = std::filesystem;

namespace plantlib {

namespace {

using stream_bytes::Bytes;
using stream_bytes::CHUNK;

// A line longer than this is no recording, and reading it whole would take any amount of memory.
constexpr std::size_t MAX_LINE = std::size_t(1) << 28;

// A reader that opens its file only when the first record is asked for.
template <class Reader>
class OpenOnDemand : public RecordStream::Source {
public:
    OpenOnDemand(fs::path fn, bool xz, DamagedLine on_damaged = {}, StreamPosition position = {})
        : fn_(std::move(fn)), xz_(xz), on_damaged_(std::move(on_damaged)), position_(std::move(position)) {}
    std::optional<Record> next() override {
        if (!reader_) {
            std::unique_ptr<Bytes> bytes = stream_bytes::file_bytes(fn_);
            if (xz_) bytes = stream_bytes::xz_bytes(std::move(bytes), fn_.string());
            if constexpr (std::is_constructible_v<Reader, std::unique_ptr<Bytes>, std::string, DamagedLine>)
                reader_.emplace(std::move(bytes), fn_.string(), on_damaged_);
            else
                reader_.emplace(std::move(bytes), fn_.string());
            reader_->position = position_;
        }
        std::optional<Record> r = reader_->next();
        if (!r) reader_.reset();  // closes the file as soon as the stream ends
        return r;
    }

private:
    fs::path fn_;
    bool xz_;
    DamagedLine on_damaged_;
    StreamPosition position_;
    std::optional<Reader> reader_;
};

// ---- JSON lines ----

// The writers spell non-finite reals NaN, Infinity and -Infinity, which no JSON parser takes.
// They are put back as null for the parser, and the ordinals of those nulls among all nulls
// of the text (in text order, which is the order the conversion visits values) are remembered.
struct NonFinite {
    std::vector<std::pair<std::size_t, double>> at;  // null ordinal -> value, ascending
    std::size_t next = 0;                             // the next entry of at to meet
    std::size_t nulls = 0;                            // nulls met so far
};

std::optional<std::string> without_non_finite(std::string_view t, NonFinite& nf) {
    std::string out;
    std::size_t nulls = 0;
    auto token = [&](std::size_t i, std::string_view word) { return t.substr(i, word.size()) == word; };
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, t.size());
            out.append(t, i, j - i);
            i = j;
        } else if (c == 'n' && token(i, "null")) {
            ++nulls;
            out += "null";
            i += 4;
        } else if (c == 'N' && token(i, "NaN")) {
            nf.at.emplace_back(nulls++, std::numeric_limits<double>::quiet_NaN());
            out += "null";
            i += 3;
        } else if (c == 'I' && token(i, "Infinity")) {
            nf.at.emplace_back(nulls++, std::numeric_limits<double>::infinity());
            out += "null";
            i += 8;
        } else if (c == '-' && token(i, "-Infinity")) {
            nf.at.emplace_back(nulls++, -std::numeric_limits<double>::infinity());
            out += "null";
            i += 9;
        } else {
            out += c;
            ++i;
        }
    }
    if (nf.at.empty()) return std::nullopt;
    return out;
}

#if TEVO_HAVE_SIMDJSON

// simdjson reads past the end of the text it parses: the line buffer keeps this much more.
constexpr std::size_t PARSER_PADDING = simdjson::SIMDJSON_PADDING;

Record from_simdjson(simdjson::dom::element e, NonFinite* nf) {
    using simdjson::dom::element_type;
    switch (e.type()) {
        case element_type::OBJECT: {
            const simdjson::dom::object object(e);
            Record map = Record::object();
            map.get_ref<Record::object_t&>().reserve(object.size());
            MapBuilder members(map);
            for (simdjson::dom::key_value_pair kv : object)
                members.set(std::string(kv.key), from_simdjson(kv.value, nf));
            return map;
        }
        case element_type::ARRAY: {
            const simdjson::dom::array array(e);
            Record list = Record::array();
            list.get_ref<Record::array_t&>().reserve(array.size());
            for (simdjson::dom::element item : array) list.push_back(from_simdjson(item, nf));
            return list;
        }
        case element_type::INT64: return Record(e.get_int64().value_unsafe());
        case element_type::UINT64: return Record(e.get_uint64().value_unsafe());
        case element_type::DOUBLE: return Record(e.get_double().value_unsafe());
        case element_type::STRING: return Record(std::string(e.get_string().value_unsafe()));
        case element_type::BOOL: return Record(e.get_bool().value_unsafe());
        case element_type::NULL_VALUE:
            if (nf && nf->next < nf->at.size() && nf->at[nf->next].first == nf->nulls++)
                return Record(nf->at[nf->next++].second);
            return Record(nullptr);
    }
    return Record(nullptr);
}

#else

constexpr std::size_t PARSER_PADDING = 0;

// The nulls that stood for non-finite reals get their values back, visited in text order.
void restore_non_finite(Record& r, NonFinite& nf) {
    if (r.is_null()) {
        if (nf.next < nf.at.size() && nf.at[nf.next].first == nf.nulls++) r = nf.at[nf.next++].second;
    } else if (r.is_object()) {
        for (auto& member : r.get_ref<Record::object_t&>()) restore_non_finite(member.second, nf);
    } else if (r.is_array()) {
        for (Record& item : r) restore_non_finite(item, nf);
    }
}

#endif

#if TEVO_HAVE_SIMDJSON

// Whether the text of a valid JSON object is exactly what jsons_line writes for it: ", " and
// ": " between members and nothing else between tokens, pure ASCII with only the escapes the
// writer uses, numbers in number_text's form. A text that is not is read and written anew, so
// a false "no" costs time, never a wrong line.
// Whether a real's text is number_text's without converting it: positional, at most 15
// significant digits (which name one double each, so no shorter text names the same one), no
// trailing zero but that of ".0", within the range number_text writes positionally.
bool short_positional(std::string_view number) {
    std::size_t i = number[0] == '-' ? 1 : 0;
    const std::size_t point = number.find('.', i);
    if (point == std::string_view::npos || point + 1 >= number.size()) return false;
    const std::string_view whole = number.substr(i, point - i), fraction = number.substr(point + 1);
    if (whole.size() > 15) return false;
    std::size_t digits = whole == "0" ? 0 : whole.size();
    for (char c : fraction) {
        if (c < '0' || c > '9') return false;  // an exponent
        if (digits > 0 || c != '0') ++digits;
    }
    if (digits > 15) return false;
    if (fraction.back() == '0' && fraction != "0") return false;
    // 0.0001 is the least that number_text writes positionally; zero itself is "0.0".
    if (whole == "0" && fraction != "0") return fraction.find_first_not_of('0') < 4;
    return true;
}

bool in_writer_form(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const char c = s[i];
        switch (c) {
            case '{': case '}': case '[': case ']': ++i; break;
            case ',': case ':':
                if (i + 1 >= n || s[i + 1] != ' ') return false;
                i += 2;
                break;
            case 't': i += 4; break;  // true (the text is valid JSON)
            case 'f': i += 5; break;
            case 'n': i += 4; break;
            case '"':
                for (++i;;) {
                    const unsigned char b = static_cast<unsigned char>(s[i]);
                    if (b == '"') {
                        ++i;
                        break;
                    }
                    if (b >= 0x7F) return false;  // the writer escapes DEL and everything outside ASCII
                    if (b != '\\') {
                        ++i;
                        continue;
                    }
                    const char e = s[i + 1];
                    if (e == '/') return false;
                    if (e != 'u') {
                        i += 2;
                        continue;
                    }
                    unsigned u = 0;
                    for (std::size_t k = i + 2; k < i + 6; ++k) {
                        const char h = s[k];
                        if (h >= '0' && h <= '9') u = u * 16 + static_cast<unsigned>(h - '0');
                        else if (h >= 'a' && h <= 'f') u = u * 16 + static_cast<unsigned>(h - 'a' + 10);
                        else return false;  // upper-case hex
                    }
                    // Printable ASCII, quote and backslash included, is written plain or with a short escape.
                    if ((u >= 0x20 && u < 0x7F) || u == '\b' || u == '\t' || u == '\n' || u == '\f' || u == '\r') return false;
                    i += 6;
                }
                break;
            default: {
                if (c != '-' && (c < '0' || c > '9')) return false;  // blanks, NaN, Infinity
                std::size_t j = i + 1;
                bool real = false;
                while (j < n && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.' || s[j] == 'e' || s[j] == 'E' || s[j] == '+' || s[j] == '-')) {
                    real = real || s[j] == '.' || s[j] == 'e' || s[j] == 'E';
                    ++j;
                }
                const std::string_view number = s.substr(i, j - i);
                if (!real) {
                    // -0 reads as 0; long ones may be past 64 bits, which the slow path takes.
                    if (number == "-0" || number.size() > 18) return false;
                } else if (!short_positional(number)) {
                    double d = 0;
                    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
                    if (ec != std::errc() || end != number.data() + number.size() || number_text(d) != number) return false;
                }
                i = j;
            }
        }
    }
    return true;
}

// Whether no map of the record holds a key twice: the reader keeps one of them, so the text
// as it stands would say more than the record.
bool keys_unique(simdjson::dom::element e) {
    using simdjson::dom::element_type;
    if (e.type() == element_type::ARRAY) {
        for (simdjson::dom::element item : simdjson::dom::array(e))
            if (!keys_unique(item)) return false;
        return true;
    }
    if (e.type() != element_type::OBJECT) return true;
    const simdjson::dom::object object(e);
    std::vector<std::string_view> keys;
    keys.reserve(object.size());
    for (simdjson::dom::key_value_pair kv : object) {
        keys.push_back(kv.key);
        if (!keys_unique(kv.value)) return false;
    }
    if (keys.size() <= 8) {
        for (std::size_t a = 0; a < keys.size(); ++a)
            for (std::size_t b = a + 1; b < keys.size(); ++b)
                if (keys[a] == keys[b]) return false;
        return true;
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

#endif

std::size_t column_of(std::string_view line, std::size_t offset) {
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < line.size(); ++i) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    return column;
}

class JsonLinesReader {
public:
    JsonLinesReader(std::unique_ptr<Bytes> bytes, std::string name, DamagedLine on_damaged = {})
        : bytes_(std::move(bytes)), name_(std::move(name)), on_damaged_(std::move(on_damaged)),
          buf_(CHUNK + PARSER_PADDING) {
#if TEVO_HAVE_SIMDJSON
        if (parser_.allocate(CHUNK, JSON_MAX_DEPTH) != simdjson::SUCCESS) throw StreamError("cannot set up the JSON parser");
#endif
    }

    std::optional<Record> next() {
        return next_of([this](std::string_view line) { return parse_line(line); });
    }

    // The next record's line as jsons_line writes it: the cut-out text where it already has that
    // form, else the record written anew; valid until the next call.
    std::optional<std::string_view> next_text() {
        return next_of([this](std::string_view line) -> std::optional<std::string_view> {
            const std::optional<std::string_view> cut = cut_of(line);
            if (!cut) return std::nullopt;
#if TEVO_HAVE_SIMDJSON
            simdjson::dom::element doc;
            if (parser_.parse(cut->data(), cut->size(), false).get(doc) == simdjson::SUCCESS) {
                if (in_writer_form(*cut) && keys_unique(doc)) {
                    ++kept_;
                    return *cut;
                }
                text_ = jsons_line(from_simdjson(doc, nullptr));
                return std::string_view(text_);
            }
#endif
            text_ = jsons_line(*parse_line(line));
            return std::string_view(text_);
        });
    }

    std::size_t kept() const { return kept_; }

    StreamPosition position;

private:
    template <class Parse>
    auto next_of(Parse parse) -> decltype(parse(std::string_view())) {
        for (;;) {
            std::optional<std::string_view> line = next_line();
            if (!line) return std::nullopt;
            if (!on_damaged_) {
                if (auto r = parse(*line)) return found(std::move(r));
                continue;
            }
            // A line that holds anything but a whole object was cut off or damaged: reported
            // and passed over, so one bad line does not hide the records after it.
            try {
                if (auto r = parse(*line)) return found(std::move(r));
                if (line->find_first_not_of(" \t") != std::string_view::npos)
                    on_damaged_(line_no_, fmt::format("no whole JSON object in {}, line {}", name_, line_no_));
            } catch (const StreamFormatError& e) {
                on_damaged_(line_no_, e.what());
            }
        }
    }

    template <class T>
    T found(T r) {
        if (position) *position = line_no_;
        return r;
    }

public:

private:
    std::size_t capacity() const { return buf_.size() - PARSER_PADDING; }

    // The next line without its line end; nullopt after the last one. A last line without a
    // line end counts.
    std::optional<std::string_view> next_line() {
        for (;;) {
            const char* from = buf_.data() + pos_;
            const std::size_t left = end_ - pos_;
            // The bytes of a long line scanned before the last refill hold no line end: a line
            // that comes in many reads is scanned once, not once per read.
            const char* look = from + scanned_;
            const char* lf = static_cast<const char*>(std::memchr(look, '\n', left - scanned_));
            const std::size_t scan = lf ? static_cast<std::size_t>(lf - look) : left - scanned_;
            const char* cr = static_cast<const char*>(std::memchr(look, '\r', scan));
            const char* stop = cr ? cr : lf;
            // A CR that ends the buffer may be the first half of CR LF: read on before deciding.
            const bool cr_at_end = stop == cr && cr && cr + 1 == buf_.data() + end_ && !at_end_;
            if (stop && !cr_at_end) {
                std::size_t len = static_cast<std::size_t>(stop - from);
                pos_ += len + 1;
                if (stop == cr && pos_ < end_ && buf_[pos_] == '\n') ++pos_;
                ++line_no_;
                scanned_ = 0;
                return std::string_view(from, len);
            }
            if (at_end_) {
                scanned_ = 0;
                if (left == 0) return std::nullopt;
                pos_ = end_;
                ++line_no_;
                return std::string_view(from, left);
            }
            scanned_ = cr_at_end ? static_cast<std::size_t>(cr - from) : left;
            refill();
        }
    }

    void refill() {
        const std::size_t left = end_ - pos_;
        // A long line already starts the buffer: moving it onto itself would copy it per read.
        if (pos_ > 0) std::memmove(buf_.data(), buf_.data() + pos_, left);
        pos_ = 0;
        end_ = left;
        if (end_ == capacity()) {
            if (capacity() >= MAX_LINE)
                throw JsonLineError(fmt::format("a line longer than {} bytes in {}, line {}", MAX_LINE, name_, line_no_ + 1));
            buf_.resize(capacity() * 2 + PARSER_PADDING);
        }
        const std::size_t got = bytes_->read(buf_.data() + end_, capacity() - end_);
        if (got == 0) at_end_ = true;
        end_ += got;
    }

    // The text from the first "{" to the last "}" of a UTF-8 line; nullopt for a line without.
    std::optional<std::string_view> cut_of(std::string_view line) {
#if TEVO_HAVE_SIMDJSON
        if (!simdjson::validate_utf8(line.data(), line.size())) {
            const std::size_t at = utf8_error_at(line);
#else
        if (const std::size_t at = utf8_error_at(line); at != std::string_view::npos) {
#endif
            throw Utf8Error(fmt::format("text that is not UTF-8 in {}, line {}, column {}", name_, line_no_, column_of(line, at)));
        }
        const std::size_t first = line.find('{');
        if (first == std::string_view::npos) return std::nullopt;
        const std::size_t last = line.rfind('}');
        if (last == std::string_view::npos || last < first) return std::nullopt;
        return line.substr(first, last - first + 1);
    }

    std::optional<Record> parse_line(std::string_view line) {
        const std::optional<std::string_view> cut_or_none = cut_of(line);
        if (!cut_or_none) return std::nullopt;
        const std::string_view cut = *cut_or_none;
        const std::size_t first = static_cast<std::size_t>(cut.data() - line.data());
#if TEVO_HAVE_SIMDJSON
        // The cut lies inside buf_, which has SIMDJSON_PADDING readable bytes past its end.
        simdjson::dom::element doc;
        if (parser_.parse(cut.data(), cut.size(), false).get(doc) == simdjson::SUCCESS) return from_simdjson(doc, nullptr);
        NonFinite nf;
        if (std::optional<std::string> plain = without_non_finite(cut, nf)) {
            if (parser_.parse(*plain).get(doc) == simdjson::SUCCESS) return from_simdjson(doc, &nf);
        }
#else
        NonFinite nf;
        if (std::optional<std::string> plain = without_non_finite(cut, nf)) {
            try {
                Record r = parse_json(*plain);
                restore_non_finite(r, nf);
                return r;
            } catch (const JsonSyntaxError&) {
                // the failure is reported against the line as it stands, below
            }
        }
#endif
        // The slow parser takes what simdjson leaves (integers past 64 bits) and otherwise says
        // where the text breaks.
        try {
            return parse_json(cut);
        } catch (const JsonSyntaxError& e) {
            std::string reason = e.what();
            reason = reason.substr(0, reason.find(" in json text"));
            throw JsonLineError(fmt::format("not JSON in {}, line {}, column {}: {}", name_, line_no_,
                                            column_of(line, first) + e.column - 1, reason));
        }
    }

    std::unique_ptr<Bytes> bytes_;
    std::string name_;
    DamagedLine on_damaged_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::size_t scanned_ = 0;  // bytes from pos_ on known to hold no line end
    bool at_end_ = false;
    std::size_t line_no_ = 0;
    std::string text_;       // a line written anew by next_text
    std::size_t kept_ = 0;   // lines next_text handed on as they stood
#if TEVO_HAVE_SIMDJSON
    simdjson::dom::parser parser_;
#endif
};

// ---- MessagePack ----

const msgpack::unpack_limit MSGPACK_LIMITS(1 << 20, 1 << 20, 100u << 20, 100u << 20, 100u << 20, 256);

class MsgpackReader {
public:
    MsgpackReader(std::unique_ptr<Bytes> bytes, std::string name)
        : bytes_(std::move(bytes)), name_(std::move(name)),
          unpacker_(nullptr, nullptr, MSGPACK_UNPACKER_INIT_BUFFER_SIZE, MSGPACK_LIMITS) {}

    StreamPosition position;

    std::optional<Record> next() {
        msgpack::object_handle handle;
        for (;;) {
            bool got = false;
            try {
                got = unpacker_.next(handle);
            } catch (const std::exception& e) {
                fail<MsgpackError>(fmt::format("invalid MessagePack: {}", e.what()));
            }
            if (got) {
                Record r = convert_top(handle.get());
                ++objects_;
                object_at_ = fed_ - unpacker_.nonparsed_size();
                if (position) *position = objects_;
                return r;
            }
            if (at_end_) {
                // The unpacker takes in the start of an object as it comes, so only the count of
                // bytes fed past the last whole object tells a cut-off object.
                if (fed_ > object_at_) fail<MsgpackError>("MessagePack cut off inside an object");
                return std::nullopt;
            }
            unpacker_.reserve_buffer(CHUNK);
            const std::size_t n = bytes_->read(unpacker_.buffer(), unpacker_.buffer_capacity());
            at_end_ = n == 0;
            unpacker_.buffer_consumed(n);
            fed_ += n;
        }
    }

private:
    template <class Error>
    [[noreturn]] void fail(const std::string& reason) {
        throw Error(fmt::format("{} in {}, object {} at byte {}", reason, name_, objects_ + 1, object_at_));
    }

    Record convert_top(const msgpack::object& o) {
        if (o.type != msgpack::type::MAP) fail<MsgpackError>("a MessagePack object that is not a map");
        return convert(o);
    }

    std::string text(const char* p, std::uint32_t n) {
        std::string s(p, n);
        // Keys and values are mostly short ASCII, where a plain scan beats any set-up.
        const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
        if (!ascii && utf8_error_at(s) != std::string::npos) fail<Utf8Error>("a text that is not UTF-8");
        return s;
    }

    Record convert(const msgpack::object& o) {
        using msgpack::type::object_type;
        switch (o.type) {
            case object_type::NIL: return Record(nullptr);
            case object_type::BOOLEAN: return Record(o.via.boolean);
            case object_type::POSITIVE_INTEGER:
                if (o.via.u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return Record(static_cast<std::int64_t>(o.via.u64));
                return Record(o.via.u64);
            case object_type::NEGATIVE_INTEGER: return Record(o.via.i64);
            case object_type::FLOAT32:
            case object_type::FLOAT64: return Record(o.via.f64);
            case object_type::STR: return Record(text(o.via.str.ptr, o.via.str.size));
            case object_type::BIN: {
                const auto* p = reinterpret_cast<const std::uint8_t*>(o.via.bin.ptr);
                return Record::binary(std::vector<std::uint8_t>(p, p + o.via.bin.size));
            }
            case object_type::EXT: {
                const auto* p = reinterpret_cast<const std::uint8_t*>(o.via.ext.data());
                return Record::binary(std::vector<std::uint8_t>(p, p + o.via.ext.size), static_cast<std::uint8_t>(o.via.ext.type()));
            }
            case object_type::ARRAY: {
                Record list = Record::array();
                list.get_ref<Record::array_t&>().reserve(o.via.array.size);
                for (std::uint32_t i = 0; i < o.via.array.size; ++i) list.push_back(convert(o.via.array.ptr[i]));
                return list;
            }
            case object_type::MAP: {
                Record map = Record::object();
                map.get_ref<Record::object_t&>().reserve(o.via.map.size);
                MapBuilder members(map);
                for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
                    const msgpack::object_kv& kv = o.via.map.ptr[i];
                    if (kv.key.type != object_type::STR) fail<MsgpackError>("a MessagePack map key that is not a text");
                    members.set(text(kv.key.via.str.ptr, kv.key.via.str.size), convert(kv.val));
                }
                return map;
            }
        }
        fail<MsgpackError>("an unknown MessagePack type");
    }

    std::unique_ptr<Bytes> bytes_;
    std::string name_;
    msgpack::unpacker unpacker_;
    std::uint64_t fed_ = 0;       // bytes given to the unpacker
    std::uint64_t object_at_ = 0; // where the object being read begins: the end of the last one
    std::uint64_t objects_ = 0;   // objects handed on
    bool at_end_ = false;
};

template <class Reader>
class FromIstream : public RecordStream::Source {
public:
    FromIstream(std::istream& in, std::string name) : reader_(stream_bytes::istream_bytes(in, name), name) {}
    std::optional<Record> next() override { return reader_.next(); }

private:
    Reader reader_;
};

}  // namespace

RecordStream read_jsons_raw(std::istream& in, std::string name) {
    return RecordStream(std::make_unique<FromIstream<JsonLinesReader>>(in, std::move(name)));
}
RecordStream read_jsons(fs::path fn) { return RecordStream(std::make_unique<OpenOnDemand<JsonLinesReader>>(std::move(fn), false)); }
RecordStream read_jsons(fs::path fn, DamagedLine on_damaged) {
    return RecordStream(std::make_unique<OpenOnDemand<JsonLinesReader>>(std::move(fn), false, std::move(on_damaged)));
}
RecordStream read_jsons_xz(fs::path fn) { return RecordStream(std::make_unique<OpenOnDemand<JsonLinesReader>>(std::move(fn), true)); }

RecordStream read_msgpacks_raw(std::istream& in, std::string name) {
    return RecordStream(std::make_unique<FromIstream<MsgpackReader>>(in, std::move(name)));
}
RecordStream read_msgpacks(fs::path fn) { return RecordStream(std::make_unique<OpenOnDemand<MsgpackReader>>(std::move(fn), false)); }
RecordStream read_msgpacks_xz(fs::path fn) { return RecordStream(std::make_unique<OpenOnDemand<MsgpackReader>>(std::move(fn), true)); }

RecordStream read_stream_file(fs::path fn, StreamForm form, DamagedLine on_damaged, StreamPosition position) {
    if (is_jsons(form))
        return RecordStream(std::make_unique<OpenOnDemand<JsonLinesReader>>(std::move(fn), is_xz(form), std::move(on_damaged),
                                                                           std::move(position)));
    return RecordStream(std::make_unique<OpenOnDemand<MsgpackReader>>(std::move(fn), is_xz(form), DamagedLine(), std::move(position)));
}

struct JsonsTexts::Impl {
    fs::path fn;
    bool xz;
    DamagedLine on_damaged;
    std::optional<JsonLinesReader> reader;
    bool ended = false;
    std::size_t kept = 0;
};

JsonsTexts::JsonsTexts(fs::path fn, bool xz, DamagedLine on_damaged) : impl_(std::make_unique<Impl>()) {
    impl_->fn = std::move(fn);
    impl_->xz = xz;
    impl_->on_damaged = std::move(on_damaged);
}
JsonsTexts::~JsonsTexts() = default;
JsonsTexts::JsonsTexts(JsonsTexts&&) noexcept = default;
JsonsTexts& JsonsTexts::operator=(JsonsTexts&&) noexcept = default;

std::optional<std::string_view> JsonsTexts::next() {
    Impl& t = *impl_;
    if (t.ended) return std::nullopt;
    if (!t.reader) {
        std::unique_ptr<Bytes> bytes = stream_bytes::file_bytes(t.fn);
        if (t.xz) bytes = stream_bytes::xz_bytes(std::move(bytes), t.fn.string());
        t.reader.emplace(std::move(bytes), t.fn.string(), t.on_damaged);
    }
    std::optional<std::string_view> line = t.reader->next_text();
    if (!line) {
        t.ended = true;
        t.kept = t.reader->kept();
        t.reader.reset();  // the file closes as soon as the stream ends
    }
    return line;
}

std::size_t JsonsTexts::kept() const { return impl_->reader ? impl_->reader->kept() : impl_->kept; }

}  // namespace plantlib
