#include "app/version.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace tevo {

static std::vector<std::string> _four_numbers(std::string_view version, long long build_time) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= version.size();) {
        std::size_t dot = version.find('.', start);
        if (dot == std::string_view::npos) dot = version.size();
        parts.emplace_back(version.substr(start, dot - start));
        start = dot + 1;
    }
    parts.resize(3, "0");
    parts.push_back(std::to_string(build_time));
    return parts;
}

std::string version_resource_text(long long build_time) {
    std::vector<std::string> n = _four_numbers(VERSION, build_time);
    const std::string commas = fmt::format("{},{},{},{}", n[0], n[1], n[2], n[3]);
    const std::string dots = fmt::format("{}.{}.{}.{}", n[0], n[1], n[2], n[3]);
    return fmt::format(R"(1 VERSIONINFO
FILEVERSION {0}
PRODUCTVERSION {0}
FILEOS 0x40004
FILETYPE 0x1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", "tevo, the plant's parameter editor"
      VALUE "FileVersion", "{1}"
      VALUE "ProductName", "tevo"
      VALUE "ProductVersion", "{1}"
      VALUE "OriginalFilename", "tevo.exe"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
)",
                       commas, dots);
}

}  // namespace tevo
