// Where the record stream readers get their bytes: a file, an open stream, or the xz
// decompressor over either. Internal to the record streams (record_readers.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>

namespace plantlib::stream_bytes {

// The size of one read from a file or the decompressor.
inline constexpr std::size_t CHUNK = 1 << 18;

// read() gives up to n bytes, 0 at the end (and ever after); a failure is thrown.
class Bytes {
public:
    virtual ~Bytes() = default;
    virtual std::size_t read(char* buf, std::size_t n) = 0;
    // From another thread, once nobody will take the bytes: a read waiting for a pipe's writer
    // gives up soon (0), so that a thread reading ahead can end with its reader.
    virtual void cancel() {}
};

// The file, opened now. Throws StreamFileError for a folder or a file that cannot be opened;
// reads throw StreamFileError.
std::unique_ptr<Bytes> file_bytes(const std::filesystem::path& fn);

// An open stream, which must outlive the result; reads throw StreamFileError for a failed read.
std::unique_ptr<Bytes> istream_bytes(std::istream& in, std::string name);

// The decompressed bytes of xz data (one or more streams one after another). The decompressor
// runs a few chunks ahead on a thread of its own; reads throw XzError naming name and the
// compressed byte where the data is damaged or cut off, after every byte decoded before it.
std::unique_ptr<Bytes> xz_bytes(std::unique_ptr<Bytes> compressed, std::string name);

}  // namespace plantlib::stream_bytes
