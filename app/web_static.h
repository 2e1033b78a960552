// The front end's static files: which file of the static folder a request names, and the media
// type it is sent with. The path comes from outside: nothing outside the folder is ever named.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tevo {

// The regular file that the path segments (already percent-decoded) name below root, as its
// canonical path; nullopt when they name nothing, a folder, or anything that resolves outside
// root: a ".." segment, a segment holding a separator or a drive, or a link that leaves the
// folder. Links that stay inside are followed.
std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root,
                                                    const std::vector<std::string>& segments);

// "text/css; charset=utf-8" for a.css, by the extension (any case); "application/octet-stream"
// for an extension it does not know.
std::string content_type_for(const std::filesystem::path& p);

}  // namespace tevo
