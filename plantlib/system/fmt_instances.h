// Build time: every file that logs or formats would compile fmt's whole formatting engine
// (vformat_to<char>, with every number writer) for itself, seconds per file at -O2. The compiled
// fmt library already holds it, so the files only declare it. fmt 10 and later declare it
// themselves; a header-only fmt has no library to hold it.
#pragma once

#include <fmt/format.h>

#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
namespace fmt {
inline namespace v9 {
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>,
                                              locale_ref);
}  // namespace detail
}  // namespace v9
}  // namespace fmt
#endif
