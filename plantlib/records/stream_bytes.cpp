#include "plantlib/records/stream_bytes.h"

#include "plantlib/records/record_streams.h"
#include "plantlib/system/features.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/threads.h"

#include <fmt/format.h>
#if TEVO_HAVE_LZMA
#include <lzma.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>


namespace fs = std::filesystem;

namespace plantlib::stream_bytes {

namespace {

class FileBytes : public Bytes {
public:
    explicit FileBytes(const fs::path& fn) : fn_(fn.string()), f_(std::fopen(fn_.c_str(), "rb")) {
        std::error_code ec;
        if (fs::is_directory(fn, ec)) {
            close();
            throw StreamFileError("cannot read " + fn_ + ": a folder");
        }
        if (!f_) throw StreamFileError(fmt::format("cannot open {}: {}", fn_, std::strerror(errno)));
        waits_ = platform::is_pipe_or_device(f_);
    }
    ~FileBytes() override { close(); }
    std::size_t read(char* buf, std::size_t n) override {
        if (waits_) return read_waiting(buf, n);
        const std::size_t got = std::fread(buf, 1, n, f_);
        if (got == 0 && std::ferror(f_)) throw StreamFileError("cannot read " + fn_);
        return got;
    }
    void cancel() override { cancelled_ = true; }

private:
    // A pipe or a device holds its bytes back as long as its writer likes. fread would wait for
    // a whole chunk and past any cancel; this hands on what has come and looks at cancel often.
    std::size_t read_waiting(char* buf, std::size_t n) {
        while (!cancelled_) {
            try {
                if (std::optional<std::size_t> got = platform::read_when_ready(f_, buf, n, std::chrono::milliseconds(100)))
                    return *got;
            } catch (const std::system_error& e) {
                throw StreamFileError(fmt::format("cannot read {}: {}", fn_, std::strerror(e.code().value())));
            }
        }
        return 0;
    }
    bool waits_ = false;  // not a regular file: read through read_waiting
    void close() {
        if (f_) std::fclose(f_);
        f_ = nullptr;
    }
    std::string fn_;
    std::FILE* f_;
    std::atomic<bool> cancelled_ = false;
};

class IstreamBytes : public Bytes {
public:
    IstreamBytes(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
    std::size_t read(char* buf, std::size_t n) override {
        in_.read(buf, static_cast<std::streamsize>(n));
        if (in_.bad()) throw StreamFileError("cannot read " + name_);
        return static_cast<std::size_t>(in_.gcount());
    }

private:
    std::istream& in_;
    std::string name_;
};

#if TEVO_HAVE_LZMA
// xz decompression as the consumer reads; the compressed file is read a chunk at a time.
class XzBytes : public Bytes {
public:
    XzBytes(std::unique_ptr<Bytes> in, std::string name) : in_(std::move(in)), name_(std::move(name)), buf_(CHUNK) {
        if (lzma_stream_decoder(&strm_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
            throw XzError("cannot start the xz decoder for " + name_);
    }
    ~XzBytes() override { lzma_end(&strm_); }
    void cancel() override { in_->cancel(); }

    std::size_t read(char* buf, std::size_t n) override {
        if (failed_ != LZMA_OK) fail(failed_);
        if (done_) return 0;
        strm_.next_out = reinterpret_cast<std::uint8_t*>(buf);
        strm_.avail_out = n;
        while (strm_.avail_out == n) {
            if (strm_.avail_in == 0 && !in_end_) {
                const std::size_t got = in_->read(buf_.data(), buf_.size());
                in_end_ = got == 0;
                strm_.next_in = reinterpret_cast<const std::uint8_t*>(buf_.data());
                strm_.avail_in = got;
            }
            const lzma_ret ret = lzma_code(&strm_, in_end_ ? LZMA_FINISH : LZMA_RUN);
            if (ret == LZMA_STREAM_END) {
                done_ = true;
                break;
            }
            if (ret != LZMA_OK) {
                // The call that finds the damage (a block's check, say) may have decoded good
                // bytes before it: they go out first, the failure at the next read.
                if (strm_.avail_out == n) fail(ret);
                failed_ = ret;
                break;
            }
        }
        return n - strm_.avail_out;
    }

private:
    [[noreturn]] void fail(lzma_ret ret) {
        const char* reason = ret == LZMA_BUF_ERROR      ? "xz data cut off"
                             : ret == LZMA_FORMAT_ERROR ? "not xz data"
                             : ret == LZMA_OPTIONS_ERROR ? "unsupported xz options"
                             : ret == LZMA_MEM_ERROR     ? "out of memory decompressing xz data"
                                                         : "damaged xz data";
        throw XzError(fmt::format("{} in {} at compressed byte {}", reason, name_, strm_.total_in));
    }

    std::unique_ptr<Bytes> in_;
    std::string name_;
    std::vector<char> buf_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
    bool in_end_ = false;
    bool done_ = false;
    lzma_ret failed_ = LZMA_OK;
};
#endif

// Runs another byte source a few chunks ahead of its reader on a thread of its own, so that
// decompression and parsing share the time instead of taking turns. At most AHEAD chunks wait;
// a failure of the source reaches the reader after every byte read before it.
class ReadAhead : public Bytes {
public:
    explicit ReadAhead(std::unique_ptr<Bytes> in) : in_(std::move(in)) {
        worker_ = start_thread("stream read-ahead", [this] { fill(); });
    }
    ~ReadAhead() override {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        in_->cancel();  // a worker waiting on a pipe's writer must not keep the reader's drop waiting
        worker_.join();
    }

    std::size_t read(char* buf, std::size_t n) override {
        while (at_ == current_.data.size()) {
            if (current_.error) std::rethrow_exception(current_.error);
            if (current_.end) return 0;
            std::unique_lock lock(m_);
            if (!current_.data.empty()) spare_.push_back(std::move(current_.data));
            cv_.notify_all();
            cv_.wait(lock, [this] { return !ready_.empty(); });
            current_ = std::move(ready_.front());
            ready_.pop_front();
            at_ = 0;
        }
        const std::size_t k = std::min(n, current_.data.size() - at_);
        std::memcpy(buf, current_.data.data() + at_, k);
        at_ += k;
        return k;
    }

private:
    static constexpr std::size_t AHEAD = 4;
    struct Chunk {
        std::vector<char> data;
        std::exception_ptr error;
        bool end = false;
    };

    void fill() {
        for (;;) {
            std::vector<char> buf;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return stop_ || ready_.size() < AHEAD; });
                if (stop_) return;
                if (!spare_.empty()) {
                    buf = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            Chunk c;
            try {
                buf.resize(CHUNK);
                buf.resize(in_->read(buf.data(), buf.size()));
                c.end = buf.empty();
                c.data = std::move(buf);
            } catch (...) {
                c.error = std::current_exception();
            }
            const bool last = c.end || c.error;
            {
                std::lock_guard lock(m_);
                ready_.push_back(std::move(c));
            }
            cv_.notify_all();
            if (last) return;
        }
    }

    std::unique_ptr<Bytes> in_;  // used by the worker only, until it has been joined (but cancel)
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Chunk> ready_;
    std::vector<std::vector<char>> spare_;
    bool stop_ = false;
    Chunk current_;
    std::size_t at_ = 0;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<Bytes> file_bytes(const fs::path& fn) { return std::make_unique<FileBytes>(fn); }

std::unique_ptr<Bytes> istream_bytes(std::istream& in, std::string name) {
    return std::make_unique<IstreamBytes>(in, std::move(name));
}

std::unique_ptr<Bytes> xz_bytes(std::unique_ptr<Bytes> compressed, std::string name) {
#if TEVO_HAVE_LZMA
    return std::make_unique<ReadAhead>(std::make_unique<XzBytes>(std::move(compressed), std::move(name)));
#else
    static_cast<void>(compressed);
    throw XzError(fmt::format("cannot read {}: {}", name, WITHOUT_XZ));
#endif
}

}  // namespace plantlib::stream_bytes
