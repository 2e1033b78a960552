#include "log_capture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "plantlib/system/log.h"

namespace testing_support {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;  // guarded by the base's mutex_

    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back(std::string(plantlib::level_name(msg.level)) + ": " +
                        std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines;
    }
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("test", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::messages() const { return sink_->copy(); }

std::size_t LogCapture::count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& line : sink_->copy())
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

}  // namespace testing_support
