// The process-wide log: one set-up call, then spdlog's level functions from any thread.
// Every line reads "YYYY-MM-DD HH:MM:SS.ffffff: LEVEL: message", in local time, with the level
// names DEBUG, INFO, WARNING, ERROR and CRITICAL; a failure's description follows on its own
// lines. Each record reaches each output whole.
#pragma once

#include "plantlib/system/fmt_instances.h"

#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plantlib {

// The record layout above, as one spdlog formatter that every output of the log shares.
class NorvFormatter : public spdlog::formatter {
public:
    NorvFormatter();
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    std::unique_ptr<spdlog::formatter> pattern_;
};

// level: a level name ("DEBUG" ... "CRITICAL") or its number as text ("10" ... "50").
// fn: the log file, appended to (its directory created first); nullopt for no file.
// print_: a console output on standard error, when the process has one.
// Throws std::invalid_argument for an unknown level, and the file system's failure when the
// log file cannot be opened.
void logging_setup(std::string_view level, const std::optional<std::string>& fn, bool print_ = true);

// Writes out the DEBUG records that wait for a flush (see logging_setup).
void flush_log();

// The name a level has in the log: DEBUG, INFO, WARNING, ERROR or CRITICAL.
std::string_view level_name(spdlog::level::level_enum level);

// The level that a name or number text stands for. Throws std::invalid_argument.
spdlog::level::level_enum level_from_name(std::string_view level);

// The description of a failure as the log shows it: its kind and message.
std::string describe_exception(const std::exception& e);
std::string describe_current_exception();

// The same for people, on a page or in an answer: the messages of the failure and of its causes,
// never a type name of the program's (those are for the log).
std::string explain_exception(const std::exception& e);
std::string explain_current_exception();

// Records msg at the level, with the description of the failure on the following lines.
void log_exception(spdlog::level::level_enum level, std::string_view msg, const std::exception& e);
void log_current_exception(spdlog::level::level_enum level, std::string_view msg);

// Whether standard error leads anywhere (a windowed start on Windows has none).
bool has_stderr();

// Whether standard error is a terminal (where progress bars may be drawn).
bool stderr_is_terminal();

}  // namespace plantlib
