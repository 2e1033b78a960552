#include "plantlib/system/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "plantlib/system/platform.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

namespace plantlib {

namespace {

// spdlog's own names are lower case and say "warning" for warn; the plant's log has its own.
class LevelNameFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

}  // namespace

NorvFormatter::NorvFormatter() {
    auto pattern = std::make_unique<spdlog::pattern_formatter>();
    pattern->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S.%f: %*: %v");
    pattern_ = std::move(pattern);
}

void NorvFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    if constexpr (platform::HOST_LINE_END == "\n") {
        pattern_->format(msg, dest);
    } else {
        // The record ends with the system's line end already; the lines of a description inside
        // it get the same, so the log is one Windows text file.
        spdlog::memory_buf_t record;
        pattern_->format(msg, record);
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (record[i] == '\n' && (i == 0 || record[i - 1] != '\r'))
                dest.append(platform::HOST_LINE_END.data(), platform::HOST_LINE_END.data() + platform::HOST_LINE_END.size());
            else
                dest.push_back(record[i]);
        }
    }
}

std::unique_ptr<spdlog::formatter> NorvFormatter::clone() const { return std::make_unique<NorvFormatter>(); }

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
    }
}

spdlog::level::level_enum level_from_name(std::string_view level) {
    if (level == "DEBUG" || level == "10") return spdlog::level::debug;
    if (level == "INFO" || level == "20") return spdlog::level::info;
    if (level == "WARNING" || level == "30") return spdlog::level::warn;
    if (level == "ERROR" || level == "40") return spdlog::level::err;
    if (level == "CRITICAL" || level == "50") return spdlog::level::critical;
    throw std::invalid_argument("unknown log level " + std::string(level));
}

bool has_stderr() { return platform::has_stderr(); }

bool stderr_is_terminal() { return platform::stderr_is_terminal(); }

std::string describe_exception(const std::exception& e) {
    std::string text = platform::demangle(typeid(e).name()) + ": " + e.what();
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        text += "\nwhich was caused by:\n" + describe_exception(inner);
    } catch (...) {
        text += "\nwhich was caused by an unknown failure";
    }
    return text;
}

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return describe_exception(e);
    } catch (...) {
        std::string type = platform::current_exception_type_name();
        return type.empty() ? std::string("unknown failure") : type;
    }
}

std::string explain_exception(const std::exception& e) {
    std::string text = e.what();
    // The standard library's own failures say no more than their type's name ("std::bad_alloc").
    if (dynamic_cast<const std::bad_alloc*>(&e))
        text = "out of memory";
    else if (text.empty() || text.find(' ') == std::string::npos)
        text = "internal failure";
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        text += ", because: " + explain_exception(inner);
    } catch (...) {
        text += ", because of an unknown failure";
    }
    return text;
}

std::string explain_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return explain_exception(e);
    } catch (...) {
        return "unknown failure";
    }
}

void log_exception(spdlog::level::level_enum level, std::string_view msg, const std::exception& e) {
    spdlog::log(level, "{}\n{}", msg, describe_exception(e));
}

void log_current_exception(spdlog::level::level_enum level, std::string_view msg) {
    spdlog::log(level, "{}\n{}", msg, describe_current_exception());
}

// A failure that escapes everything (a throw from a destructor, a noexcept boundary) still
// leaves its trace in the log before the process ends.
[[noreturn]] static void _terminate_handler() {
    if (std::current_exception())
        log_current_exception(spdlog::level::critical, "unhandled exception");
    else
        spdlog::critical("unhandled exception");
    spdlog::shutdown();
    std::_Exit(1);
}

void flush_log() {
    if (auto logger = spdlog::default_logger()) logger->flush();
}

void logging_setup(std::string_view level, const std::optional<std::string>& fn, bool print_) {
    spdlog::level::level_enum threshold = level_from_name(level);
    std::set_terminate(_terminate_handler);

    std::vector<spdlog::sink_ptr> sinks;
    if (print_ && has_stderr())
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    else
        sinks.push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
    sinks.back()->set_level(threshold);
    sinks.back()->set_formatter(std::make_unique<NorvFormatter>());
    // The console output exists before the file is opened, so a log file that cannot be opened
    // is reported there by the caller's top-level handler.
    auto logger = std::make_shared<spdlog::logger>("tevo", sinks.begin(), sinks.end());
    // Records under the threshold are dropped before they are formatted. DEBUG records (an
    // access line per request) are written whole but not flushed one by one: the next record
    // from INFO up, flush_log() or the end of the process flushes them.
    logger->set_level(threshold);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);

    if (!fn) return;
    std::filesystem::path parent = std::filesystem::path(*fn).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(*fn, false);
    file->set_level(threshold);
    file->set_formatter(std::make_unique<NorvFormatter>());
    logger->sinks().push_back(file);
}

}  // namespace plantlib
