// What the fuzz targets share: quiet logs, and the bytes as a file for readers that take a path.
#pragma once

#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz_support {

// The readers log what they refuse; a fuzzer calls them a million times.
inline void quiet_log() {
    static const bool done = [] {
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)done;
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One file per fuzzing process, in memory where the system has it, rewritten for every input.
// Removed when the fuzzing process ends.
inline std::filesystem::path input_file(const char* name) {
    struct Files {
        std::filesystem::path dir =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string prefix = "tevo_fuzz_" + std::to_string(::getpid()) + "_";
        ~Files() {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec))
                if (e.path().filename().string().starts_with(prefix)) std::filesystem::remove(e.path(), ec);
        }
    };
    static Files files;
    return files.dir / (files.prefix + name);
}

inline std::filesystem::path write_input(const char* name, std::string_view text) {
    std::filesystem::path fn = input_file(name);
    std::ofstream(fn, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    return fn;
}

// A broken promise of the code under test: the fuzzer keeps the input that showed it.
[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

}  // namespace fuzz_support
