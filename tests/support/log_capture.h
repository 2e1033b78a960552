// Records what the code under test logs, in process, as "LEVEL: message" lines (the layout of
// log_messages without time stamps), for as long as the capture lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace testing_support {

class LogCapture {
public:
    LogCapture();   // becomes the default logger, from DEBUG up
    ~LogCapture();  // the previous default logger comes back
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const;
    // How many records begin with the given "LEVEL: message" text.
    std::size_t count(const std::string& prefix) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace testing_support
