#include "plantlib/records/record_streams.h"

#include "plantlib/records/dict_helpers.h"
#include "plantlib/system/platform.h"
#include "plantlib/system/safe_replace.h"
#include "plantlib/text/json_text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>

namespace fs = std::filesystem;

namespace plantlib {

namespace {

class FunctionSource : public RecordStream::Source {
public:
    explicit FunctionSource(std::function<std::optional<Record>()> fn) : fn_(std::move(fn)) {}
    std::optional<Record> next() override { return fn_(); }

private:
    std::function<std::optional<Record>()> fn_;
};

// "t" as a number; nullopt when the record has none. Throws for a record that is no map or a
// "t" that is no number.
std::optional<double> time_of(const Record& r, const char* who) {
    if (!r.is_object()) throw StreamRecordError(fmt::format("{}: a record that is not a map", who));
    auto it = r.find("t");
    if (it == r.end()) return std::nullopt;
    if (!it->is_number()) throw StreamRecordError(fmt::format("{}: a record whose \"t\" is not a number", who));
    return it->get<double>();
}

double required_time_of(const Record& r, const char* who) {
    std::optional<double> t = time_of(r, who);
    if (!t) throw StreamRecordError(fmt::format("{}: a record without \"t\"", who));
    return *t;
}

class SinceTill : public RecordStream::Source {
public:
    SinceTill(RecordStream in, std::optional<double> since, std::optional<double> till)
        : in_(std::move(in)), since_(since), till_(till) {}
    std::optional<Record> next() override {
        while (std::optional<Record> r = in_.next()) {
            const double t = required_time_of(*r, "filter_since_till");
            if (since_ && t < *since_) continue;
            if (till_ && t > *till_) break;
            return r;
        }
        in_ = RecordStream();  // nothing past till is read, and its file closes now
        return std::nullopt;
    }

private:
    RecordStream in_;
    std::optional<double> since_, till_;
};

class Progress : public RecordStream::Source {
public:
    Progress(RecordStream in, double since, double till, std::function<void(double)> callback, double granularity)
        : in_(std::move(in)), since_(since), till_(till), callback_(std::move(callback)), granularity_(granularity) {
        if (!(till != since) || !std::isfinite(till - since))
            throw StreamArgumentError("progress needs finite bounds with till different from since");
        if (!(granularity > 0)) throw StreamArgumentError("progress needs a granularity above 0");
    }
    std::optional<Record> next() override {
        std::optional<Record> r = in_.next();
        if (!r) {
            if (!ended_) callback_(1.0);
            ended_ = true;
            return r;
        }
        double p = limit((required_time_of(*r, "progress") - since_) / (till_ - since_), 0.0, 1.0);
        p = std::trunc(p / granularity_) * granularity_;
        if (!last_ || p != *last_) {
            callback_(p);
            last_ = p;
        }
        return r;
    }

private:
    RecordStream in_;
    double since_, till_;
    std::function<void(double)> callback_;
    double granularity_;
    std::optional<double> last_;
    bool ended_ = false;
};

class MergeByT : public RecordStream::Source {
public:
    explicit MergeByT(std::vector<RecordStream> inputs) : inputs_(std::move(inputs)) {}
    std::optional<Record> next() override {
        if (!started_) {
            started_ = true;
            held_.resize(inputs_.size());
            for (std::size_t i = 0; i < inputs_.size(); ++i) take(i);
        }
        // The input of the record handed on last moves on only now: a failure in it must not
        // swallow that record.
        if (handed_) take(*std::exchange(handed_, std::nullopt));
        if (heads_.empty()) return std::nullopt;
        const std::size_t i = heads_.top().input;
        heads_.pop();
        handed_ = i;
        return std::move(held_[i]);
    }

private:
    struct Head {
        double t;
        std::size_t input;
        // priority_queue keeps the largest on top: the smallest time, then the earliest input.
        bool operator<(const Head& o) const { return t != o.t ? t > o.t : input > o.input; }
    };

    void take(std::size_t i) {
        held_[i] = inputs_[i].next();
        if (!held_[i]) {
            inputs_[i] = RecordStream();  // an exhausted input is dropped, its file closed
            return;
        }
        heads_.push({time_of(*held_[i], "merge_iterables_by_t").value_or(0.0), i});
    }

    std::vector<RecordStream> inputs_;
    std::vector<std::optional<Record>> held_;
    std::priority_queue<Head> heads_;
    std::optional<std::size_t> handed_;
    bool started_ = false;
};

std::string file_error(const char* what, const fs::path& fn, int err) {
    return fmt::format("{} {}: {}", what, fn.string(), std::strerror(err));
}

// Writes the lines to the temporary file as they pass; the last request renames it over fn.
class SaveToJsons : public RecordStream::Source {
public:
    SaveToJsons(fs::path fn, RecordStream in) : fn_(std::move(fn)), in_(std::move(in)) {}
    ~SaveToJsons() override {
        if (f_) std::fclose(f_);  // an early stop leaves the partial temporary file for inspection
    }

    std::optional<Record> next() override {
        if (finished_) return std::nullopt;
        if (!f_) open();
        std::optional<Record> r = in_.next();
        if (r) {
            const std::string line = jsons_line(*r);
            // Text mode: the host's line end (CR LF on Windows).
            if (std::fwrite(line.data(), 1, line.size(), f_) != line.size() || std::fputc('\n', f_) == EOF)
                throw StreamFileError(file_error("cannot write", temp_, errno));
            return r;
        }
        finish();
        return std::nullopt;
    }

private:
    void open() {
        try {
            target_ = replacement_target(fn_);
        } catch (const fs::filesystem_error& e) {
            throw StreamFileError(fmt::format("cannot save {}: {}", fn_.string(), e.what()));
        }
        temp_ = target_;
        temp_ += "_";
        std::error_code ec;
        fs::remove(temp_, ec);
        if (ec) throw StreamFileError(file_error("cannot remove", temp_, ec.value()));
        // Created afresh, never written through a link someone put at the name.
        f_ = platform::open_new_text_file(temp_);
        if (!f_) throw StreamFileError(file_error("cannot create", temp_, errno));
        std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    }

    void finish() {
        const bool flushed = std::fflush(f_) == 0;
        const int err = errno;
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        if (!flushed || !closed) throw StreamFileError(file_error("cannot write", temp_, flushed ? errno : err));
        try {
            fsync_file(temp_);
            take_over_access(target_, temp_);
            atomic_rename(temp_, target_);
        } catch (const fs::filesystem_error& e) {
            throw StreamFileError(fmt::format("cannot save {}: {}", fn_.string(), e.what()));
        }
        finished_ = true;
        in_ = RecordStream();
    }

    fs::path fn_, target_, temp_;
    RecordStream in_;
    std::FILE* f_ = nullptr;
    bool finished_ = false;
};

}  // namespace

RecordStream::RecordStream(std::function<std::optional<Record>()> next)
    : source_(std::make_unique<FunctionSource>(std::move(next))) {}

std::optional<Record> RecordStream::next() {
    if (failure_) std::rethrow_exception(failure_);
    if (!source_) return std::nullopt;
    try {
        std::optional<Record> r = source_->next();
        if (!r) source_.reset();
        return r;
    } catch (...) {
        // The source is dropped (its file closed) and every later request hears the same failure.
        failure_ = std::current_exception();
        source_.reset();
        throw;
    }
}

RecordStream records_of(std::vector<Record> records) {
    return RecordStream([records = std::move(records), i = std::size_t(0)]() mutable -> std::optional<Record> {
        if (i == records.size()) return std::nullopt;
        return std::move(records[i++]);
    });
}

RecordStream filter_since_till(RecordStream in, std::optional<double> since, std::optional<double> till) {
    return RecordStream(std::make_unique<SinceTill>(std::move(in), since, till));
}

RecordStream progress(RecordStream in, double since, double till, std::function<void(double)> callback, double granularity) {
    return RecordStream(std::make_unique<Progress>(std::move(in), since, till, std::move(callback), granularity));
}

RecordStream merge_iterables_by_t(std::vector<RecordStream> inputs) {
    return RecordStream(std::make_unique<MergeByT>(std::move(inputs)));
}

std::string jsons_line(const Record& r) {
    if (!r.is_object()) throw StreamRecordError("a record to write that is not a map");
    try {
        return json_text(r, JsonForm::stream);
    } catch (const JsonValueError& e) {
        const auto t = r.find("t");
        throw StreamRecordError(fmt::format("a record that JSON lines cannot hold (\"t\" {}): {}",
                                            t == r.end() ? "missing" : json_text(*t, JsonForm::plain), e.what()));
    }
}

RecordStream save_to_jsons(fs::path fn, RecordStream in) {
    return RecordStream(std::make_unique<SaveToJsons>(std::move(fn), std::move(in)));
}

void append_to_jsons(const fs::path& fn, const Record& r) {
    // A writer that died mid-line left a tail without a line end; the new record must not join it.
    bool torn = false;
    if (std::FILE* in = std::fopen(fn.string().c_str(), "rb")) {
        torn = std::fseek(in, -1, SEEK_END) == 0 && std::fgetc(in) != '\n';
        std::fclose(in);
    }
    const std::string line = (torn ? "\n" : "") + jsons_line(r) + "\n";
    // Text mode: the host's line end (CR LF on Windows).
    std::FILE* f = std::fopen(fn.string().c_str(), "a");
    if (!f) throw StreamFileError(file_error("cannot open", fn, errno));
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    const int err = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) throw StreamFileError(file_error("cannot append to", fn, written ? errno : err));
}

}  // namespace plantlib
