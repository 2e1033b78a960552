#include "plantlib/records/stream_files.h"

#include "plantlib/system/features.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/safe_replace.h"

#include <fmt/format.h>
#if TEVO_HAVE_LZMA
#include <lzma.h>
#endif

#include <algorithm>
#include <thread>

namespace fs = std::filesystem;

namespace plantlib {

static bool _ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<StreamForm> stream_form_of(const fs::path& fn) {
    const std::string name = fn.filename().string();
    if (_ends_with(name, ".jsons")) return StreamForm::jsons;
    if (_ends_with(name, ".jsons.xz")) return StreamForm::jsons_xz;
    if (_ends_with(name, ".msgpack")) return StreamForm::msgpacks;
    if (_ends_with(name, ".msgpack.xz")) return StreamForm::msgpacks_xz;
    return std::nullopt;
}

bool is_xz(StreamForm form) { return form == StreamForm::jsons_xz || form == StreamForm::msgpacks_xz; }
bool is_jsons(StreamForm form) { return form == StreamForm::jsons || form == StreamForm::jsons_xz; }

namespace {

constexpr std::size_t BUFFER = 1 << 20;

// Where the encoded bytes go: the temporary file, straight or through the xz encoder.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void finish() = 0;  // everything into the file and the file to the disk, closed
};

class FileSink : public ByteSink {
public:
    explicit FileSink(const fs::path& temp) : file_(temp, platform::CreateMode::exclusive) {}
    void write(std::string_view bytes) override { file_.write(bytes); }
    void finish() override { file_.sync_and_close(); }
    void copy_access_from(const fs::path& p) { file_.copy_access_from(p); }

private:
    platform::NewFile file_;
};

#if TEVO_HAVE_LZMA
class XzSink : public ByteSink {
public:
    XzSink(std::unique_ptr<FileSink> out, std::string name) : out_(std::move(out)), name_(std::move(name)), buf_(BUFFER) {
        // xz's own default, on as many threads as it finds use for: a block is 24 MiB of input
        // at this preset, so a short stream stays one block and reads as `xz` would write it.
        lzma_mt mt{};
        mt.threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        mt.preset = 6;
        mt.check = LZMA_CHECK_CRC64;
        if (lzma_stream_encoder_mt(&strm_, &mt) != LZMA_OK && lzma_easy_encoder(&strm_, 6, LZMA_CHECK_CRC64) != LZMA_OK)
            throw XzError("cannot start the xz encoder for " + name_);
    }
    ~XzSink() override { lzma_end(&strm_); }
    void write(std::string_view bytes) override { code(bytes, LZMA_RUN); }
    void finish() override {
        code({}, LZMA_FINISH);
        out_->finish();
    }

private:
    void code(std::string_view in, lzma_action action) {
        strm_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        strm_.avail_in = in.size();
        for (;;) {
            strm_.next_out = reinterpret_cast<std::uint8_t*>(buf_.data());
            strm_.avail_out = buf_.size();
            const lzma_ret ret = lzma_code(&strm_, action);
            if (ret != LZMA_OK && ret != LZMA_STREAM_END) throw XzError(fmt::format("cannot compress {} (xz error {})", name_, static_cast<int>(ret)));
            const std::size_t got = buf_.size() - strm_.avail_out;
            if (got) out_->write(std::string_view(buf_.data(), got));
            if (action == LZMA_FINISH ? ret == LZMA_STREAM_END : strm_.avail_in == 0 && strm_.avail_out != 0) return;
        }
    }

    std::unique_ptr<FileSink> out_;
    std::string name_;
    std::vector<char> buf_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
};
#endif

}  // namespace

struct StreamFileWriter::Impl {
    fs::path fn, target, temp;
    StreamForm form;
    std::unique_ptr<ByteSink> sink;
    std::string pending;
    std::vector<std::uint8_t> packed;
    bool committed = false;

    void flush() {
        sink->write(pending);
        pending.clear();
    }
    void grew() {
        if (pending.size() >= BUFFER) flush();
    }
};

StreamFileWriter::StreamFileWriter(fs::path fn, StreamForm form) : impl_(std::make_unique<Impl>()) {
    Impl& w = *impl_;
    w.fn = std::move(fn);
    w.form = form;
#if !TEVO_HAVE_LZMA
    if (is_xz(form)) throw XzError(fmt::format("cannot write {}: {}", w.fn.string(), WITHOUT_XZ));
#endif
    try {
        w.target = replacement_target(w.fn);
        w.temp = w.target;
        w.temp += "_";
        platform::remove_name(w.temp);
        auto file = std::make_unique<FileSink>(w.temp);
        file->copy_access_from(w.target);
#if TEVO_HAVE_LZMA
        if (is_xz(form)) {
            w.sink = std::make_unique<XzSink>(std::move(file), w.temp.string());
        } else
#endif
            w.sink = std::move(file);
    } catch (const fs::filesystem_error& e) {
        throw StreamFileError(fmt::format("cannot save {}: {}", w.fn.string(), e.what()));
    }
    w.pending.reserve(BUFFER + (BUFFER >> 2));
}

StreamFileWriter::~StreamFileWriter() = default;

void StreamFileWriter::write(const Record& r) {
    Impl& w = *impl_;
    if (is_jsons(w.form)) {
        write_jsons_text(jsons_line(r));
        return;
    }
    if (!r.is_object()) throw StreamRecordError("a record to write that is not a map");
    w.packed.clear();
    Record::to_msgpack(r, w.packed);
    w.pending.append(reinterpret_cast<const char*>(w.packed.data()), w.packed.size());
    try {
        w.grew();
    } catch (const fs::filesystem_error& e) {
        throw StreamFileError(fmt::format("cannot write {}: {}", w.temp.string(), e.what()));
    }
}

void StreamFileWriter::write_jsons_text(std::string_view line) {
    Impl& w = *impl_;
    if (!is_jsons(w.form)) throw StreamRecordError("a JSON line for a MessagePack file");
    w.pending.append(line);
    w.pending.append(platform::HOST_LINE_END);
    try {
        w.grew();
    } catch (const fs::filesystem_error& e) {
        throw StreamFileError(fmt::format("cannot write {}: {}", w.temp.string(), e.what()));
    }
}

void StreamFileWriter::commit() {
    Impl& w = *impl_;
    if (w.committed) return;
    try {
        w.flush();
        w.sink->finish();
        atomic_rename(w.temp, w.target);
    } catch (const fs::filesystem_error& e) {
        throw StreamFileError(fmt::format("cannot save {}: {}", w.fn.string(), e.what()));
    }
    w.committed = true;
}

namespace {

class SaveStreamFile : public RecordStream::Source {
public:
    SaveStreamFile(fs::path fn, StreamForm form, RecordStream in) : fn_(std::move(fn)), form_(form), in_(std::move(in)) {}
    std::optional<Record> next() override {
        if (done_) return std::nullopt;
        if (!writer_) writer_.emplace(fn_, form_);
        std::optional<Record> r = in_.next();
        if (r) {
            writer_->write(*r);
            return r;
        }
        writer_->commit();
        done_ = true;
        in_ = RecordStream();
        return std::nullopt;
    }

private:
    fs::path fn_;
    StreamForm form_;
    RecordStream in_;
    std::optional<StreamFileWriter> writer_;
    bool done_ = false;
};

}  // namespace

RecordStream save_stream_file(fs::path fn, StreamForm form, RecordStream in) {
    return RecordStream(std::make_unique<SaveStreamFile>(std::move(fn), form, std::move(in)));
}

}  // namespace plantlib
