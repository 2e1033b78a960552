#include "temp_plant.h"

#include "plantlib/system/platform.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

TempPlant::TempPlant() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    // Unique across the test processes that run at once, without asking the system for a pid.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("tevo-test-" + std::to_string(rd()) + "-" + std::to_string(now) + "-" +
                                         std::to_string(counter++));
    fs::create_directories(root_);
}

TempPlant::~TempPlant() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

fs::path TempPlant::write(std::string_view rel, std::string_view bytes) const {
    fs::path p = root_ / rel;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::string TempPlant::read(std::string_view rel) const { return read_file(root_ / rel); }

fs::path TempPlant::mkdir(std::string_view rel) const {
    fs::path p = root_ / rel;
    fs::create_directories(p);
    return p;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string host_lines(std::string_view lf_text) {
    std::string out;
    out.reserve(lf_text.size());
    for (char c : lf_text) {
        if (c == '\n')
            out += plantlib::platform::HOST_LINE_END;
        else
            out += c;
    }
    return out;
}

bool can_make_links() {
    static const bool ok = [] {
        TempPlant plant;
        std::error_code ec;
        fs::create_symlink(plant.write("target", "x"), plant.path("link"), ec);
        return !ec;
    }();
    return ok;
}

bool open_files_block_removal() {
    static const bool blocked = [] {
        TempPlant plant;
        std::ofstream held(plant.write("held", "x"), std::ios::app);
        std::error_code ec;
        fs::remove(plant.path("held"), ec);
        return fs::exists(plant.path("held"));
    }();
    return blocked;
}

std::vector<std::string> log_messages(std::string_view log) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find('\n', pos);
        if (end == std::string_view::npos) end = log.size();
        std::string_view line = log.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a Windows log
        // "YYYY-MM-DD HH:MM:SS.ffffff: " is 28 characters; other lines belong to a description.
        if (line.size() > 28 && line[4] == '-' && line[26] == ':' && line[27] == ' ')
            out.emplace_back(line.substr(28));
    }
    return out;
}

}  // namespace testing_support
