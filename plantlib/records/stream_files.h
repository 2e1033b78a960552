// Record stream files taken by their suffix, for the tools that read and write any of the four
// forms: the reader and the writer of each form, and a copy of JSON lines that hands on each
// line's text as the writers write it, without building the record where the text already has
// that form (a recording written by these writers always has).
#pragma once

#include "plantlib/records/record_streams.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace plantlib {

enum class StreamForm { jsons, jsons_xz, msgpacks, msgpacks_xz };

// The suffixes, as messages list them.
inline constexpr std::string_view STREAM_SUFFIXES = ".jsons, .jsons.xz, .msgpack, .msgpack.xz";

// The form a file's name ends in; nullopt for any other name.
std::optional<StreamForm> stream_form_of(const std::filesystem::path& fn);
bool is_xz(StreamForm form);
bool is_jsons(StreamForm form);

// Where the record handed on last stands in its file, counted from 1: its line (JSON lines) or
// its object (MessagePack). Shared with the reader, which keeps it up to date.
using StreamPosition = std::shared_ptr<std::size_t>;

// The reader of form (read_jsons, read_jsons_xz, read_msgpacks, read_msgpacks_xz). With
// on_damaged, a JSON line that is not UTF-8, not JSON or holds text without a whole object is
// reported there and passed over; MessagePack cannot be read on past damage, which stays a
// failure. position, when given, follows the records handed on.
RecordStream read_stream_file(std::filesystem::path fn, StreamForm form, DamagedLine on_damaged = {},
                              StreamPosition position = {});

// The records of a JSON lines file (xz-compressed or not), each as the line jsons_line gives:
// the cut-out text itself where it already is in the writers' form (checked on simdjson's
// validation, the record never built), else the record read and written anew. Damaged lines
// as read_stream_file with on_damaged; without it they are failures as in read_jsons.
class JsonsTexts {
public:
    JsonsTexts(std::filesystem::path fn, bool xz, DamagedLine on_damaged = {});
    ~JsonsTexts();
    JsonsTexts(JsonsTexts&&) noexcept;
    JsonsTexts& operator=(JsonsTexts&&) noexcept;
    // The next record's line, without a line end; valid until the next call. nullopt at the end.
    std::optional<std::string_view> next();
    // How many lines kept their text as it stood (the rest were written anew).
    std::size_t kept() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// One stream file of any form, written into fn + "_" (a stale one removed first, created
// afresh) and renamed over fn by commit(), after a flush to the disk: fn is replaced in one
// step, only once every record is in. Without commit() fn stays as it was and the partial
// temporary file is left for inspection. JSON lines end in the host's line end (inside the xz
// data too); xz is written as `xz` writes it by default (preset 6, CRC64). Throws
// StreamFileError; StreamRecordError for a record the form cannot hold; XzError where the build
// has no xz.
class StreamFileWriter {
public:
    StreamFileWriter(std::filesystem::path fn, StreamForm form);
    ~StreamFileWriter();
    StreamFileWriter(const StreamFileWriter&) = delete;
    StreamFileWriter& operator=(const StreamFileWriter&) = delete;

    void write(const Record& r);
    // A JSON lines form only: one line as jsons_line gives it, without its line end.
    void write_jsons_text(std::string_view line);
    void commit();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The same records, written into fn in form as they pass, as save_to_jsons does for JSON lines:
// nothing happens before the first request, and fn is replaced when the input is exhausted.
RecordStream save_stream_file(std::filesystem::path fn, StreamForm form, RecordStream in);

}  // namespace plantlib
