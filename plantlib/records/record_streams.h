// Streams of time-stamped records kept in files (".jsons", ".jsons.xz", ".msgpack",
// ".msgpack.xz"): readers, a time-range filter, a progress reporter, a merge in time order and
// two writers. Every stream is lazy and holds one record at a time, so a recording of any length
// is read, filtered, merged and written in constant memory; streams compose into pipelines:
//
//     RecordStream all = merge_iterables_by_t(streams_of(read_jsons_xz("a.jsons.xz"), read_msgpacks("b.msgpack")));
//     for (Record& r : save_to_jsons("out.jsons", filter_since_till(std::move(all), 10.0, 20.0))) ...
//
// A record is a map with text keys; "t" is its time stamp, a whole or real number.
#pragma once

#include "plantlib/records/lazy_sequence.h"
#include "plantlib/text/record.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plantlib {

struct StreamError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read, written, flushed or renamed.
struct StreamFileError : StreamError {
    using StreamError::StreamError;
};

// Damaged content, with the file and the position in the message; every record before the
// damage has been handed on.
struct StreamFormatError : StreamError {
    using StreamError::StreamError;
};
struct JsonLineError : StreamFormatError {  // "... in <file>, line L, column C"
    using StreamFormatError::StreamFormatError;
};
struct Utf8Error : StreamFormatError {  // text that is not UTF-8: line and column, or object and byte
    using StreamFormatError::StreamFormatError;
};
struct MsgpackError : StreamFormatError {  // "... in <file>, object N at byte B"
    using StreamFormatError::StreamFormatError;
};
struct XzError : StreamFormatError {  // damaged or cut-off xz data: "... in <file> at compressed byte B"
    using StreamFormatError::StreamFormatError;
};

// A record the operation cannot take: not a map, no "t" where one is needed, a "t" that is no
// number.
struct StreamRecordError : StreamError {
    using StreamError::StreamError;
};

// Arguments the operation cannot work with (progress with till equal to since, ...).
struct StreamArgumentError : StreamError {
    using StreamError::StreamError;
};

// A lazy sequence of records pulled by its consumer, by next() or by a range-for. It owns what
// it reads from (a file is closed when the stream ends or is dropped). A failure reaches the
// consumer at the next() that meets it and again at every later next(); nullopt at the end, and
// ever after. Moves, never copies; one consumer at a time, on the consumer's thread.
class RecordStream : public NextRange<RecordStream, Record> {
public:
    // What a stream draws from: next() gives the following record, nullopt at the end.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::optional<Record> next() = 0;
    };

    RecordStream() = default;  // an empty stream
    explicit RecordStream(std::unique_ptr<Source> source) : source_(std::move(source)) {}
    // A stream over any generator function (a lambda owning its state).
    explicit RecordStream(std::function<std::optional<Record>()> next);

    std::optional<Record> next();

private:
    std::unique_ptr<Source> source_;
    std::exception_ptr failure_;
};

// The records of a list, in order (for tests and for callers that hold their records already).
RecordStream records_of(std::vector<Record> records);

// Streams as an argument list for merge_iterables_by_t: streams_of(read_jsons(a), read_jsons(b)).
template <class... Streams>
std::vector<RecordStream> streams_of(Streams&&... streams) {
    std::vector<RecordStream> all;
    all.reserve(sizeof...(streams));
    (all.push_back(std::forward<Streams>(streams)), ...);
    return all;
}

// JSON lines: on each line (LF, CR LF and a lone CR end a line) the text from the first "{" to
// the last "}" is one JSON object; text around it, empty lines and lines without such a pair
// are passed over. NaN, Infinity and -Infinity are read as the writers write them. The whole
// line must be UTF-8. name stands for the stream in messages. The stream must outlive the
// sequence. Throws (from next()) JsonLineError, Utf8Error, StreamFileError.
RecordStream read_jsons_raw(std::istream& in, std::string name = "json lines");
// The same from a file, opened at the first request and closed at the end.
RecordStream read_jsons(std::filesystem::path fn);
// Hears of a line that read_jsons passes over: its number (from 1) and what is wrong with it.
using DamagedLine = std::function<void(std::size_t line, const std::string& reason)>;
// The same from a file whose lines may be damaged (a journal appended to line by line, whose
// last line a power cut may have cut off): a line that is not UTF-8, not JSON, or holds text
// without a whole object goes to on_damaged and is passed over, and reading goes on. Throws
// StreamFileError.
RecordStream read_jsons(std::filesystem::path fn, DamagedLine on_damaged);
// The same from an xz-compressed file, decompressed as it is read. Also throws XzError.
RecordStream read_jsons_xz(std::filesystem::path fn);

// MessagePack: maps one directly after another, decoded by msgpack's streaming unpacker; texts
// must be UTF-8, map keys texts; binary strings become binary values, extension types binary
// values with the extension type as subtype. A stream that ends inside an object is damaged.
// Limits per object: 1 048 576 list elements or map entries, 100 MiB per text or binary,
// nesting 256 deep. Throws (from next()) MsgpackError, Utf8Error, StreamFileError.
RecordStream read_msgpacks_raw(std::istream& in, std::string name = "msgpack stream");
RecordStream read_msgpacks(std::filesystem::path fn);
RecordStream read_msgpacks_xz(std::filesystem::path fn);  // also throws XzError

// The records from since up to till, both inclusive, of a stream in time order: records before
// since are skipped; the first record past till ends the stream, and nothing after it is read.
// No bound, no limit on that side. Throws StreamRecordError for a record without a numeric "t".
RecordStream filter_since_till(RecordStream in, std::optional<double> since = std::nullopt,
                               std::optional<double> till = std::nullopt);

// The same records, reporting how far through [since, till] their "t" is: before each record
// whose progress, clamped to 0..1 and cut down to a multiple of granularity, differs from the
// last reported, callback(progress) runs on the consumer's thread; at the end callback(1.0)
// once more. Throws StreamArgumentError (at construction) when till equals since or
// granularity is not positive, StreamRecordError for a record without a numeric "t".
RecordStream progress(RecordStream in, double since, double till, std::function<void(double)> callback,
                      double granularity = 0.01);

// One stream in time order from streams in time order: the first record of every input is read
// before anything is handed on, then the record in hand with the smallest "t" goes on (a record
// without "t" counts as 0; on equal times the earlier input first) and its input moves on by
// one when the next record is asked for. One record per input is held at a time. Throws
// StreamRecordError for a record that is no map or whose "t" is no number.
RecordStream merge_iterables_by_t(std::vector<RecordStream> inputs);

// One record as the writers write it: one JSON object, keys in the record's order, ", " and ": "
// between members, every character outside ASCII as a \u escape, reals in their shortest text
// with ".0" on whole values, NaN, Infinity and -Infinity; no line end.
// Throws StreamRecordError when r is not a map or holds what JSON cannot (a binary value, a
// text that is not UTF-8, nesting past JSON_MAX_DEPTH).
std::string jsons_line(const Record& r);

// The same records, each written as one line (the host's line end) to fn + "_" as it passes;
// once the input is exhausted the temporary file is flushed to the disk and renamed over fn, so
// fn is replaced in one step and only after the last record. Nothing happens before the first
// request; a stale temporary file is removed first. A consumer that stops early, or a failure
// on the way, leaves fn as it was and the partial temporary file in place. A link at fn has the
// file it points to replaced. Throws StreamFileError.
RecordStream save_to_jsons(std::filesystem::path fn, RecordStream in);

// Appends one record as one line to fn (created when missing). A file whose last line was cut
// off without a line end gets one first, so the new record stands on a line of its own. Takes
// no lock: appends from two writers at once may interleave. Throws StreamFileError.
void append_to_jsons(const std::filesystem::path& fn, const Record& r);

}  // namespace plantlib
