# The dependencies of a mingw-w64 cross-build, from Debian's packages: the header-only libraries
# from the host's /usr/include (each linked one by one into the build folder, so that no glibc
# header can reach the Windows compiler), docopt from the source file libdocopt-dev ships, zlib
# from libz-mingw-w64-dev and GoogleTest from /usr/src/googletest. The targets carry the names
# that the packages' own CMake files give them on Linux.
set(TEVO_HOST_INCLUDE /usr/include CACHE PATH "Where the host's header-only libraries live")
set(_tevo_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_tevo_headers})
foreach(entry boost nlohmann msgpack msgpack.hpp kainjow date spdlog fmt docopt)
  if(NOT EXISTS ${TEVO_HOST_INCLUDE}/${entry})
    message(FATAL_ERROR "${TEVO_HOST_INCLUDE}/${entry} is missing: run scripts/setup.sh")
  endif()
  if(NOT EXISTS ${_tevo_headers}/${entry})
    file(CREATE_LINK ${TEVO_HOST_INCLUDE}/${entry} ${_tevo_headers}/${entry} SYMBOLIC)
  endif()
endforeach()

function(_tevo_header_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${_tevo_headers})
  if(ARGN)
    target_compile_definitions(${name} INTERFACE ${ARGN})
  endif()
endfunction()

_tevo_header_target(nlohmann_json::nlohmann_json)
_tevo_header_target(fmt::fmt FMT_HEADER_ONLY)
_tevo_header_target(spdlog::spdlog SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
_tevo_header_target(Boost::headers BOOST_ALL_NO_LIB)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
_tevo_header_target(msgpackc-cxx)
target_link_libraries(msgpackc-cxx INTERFACE Boost::headers)
_tevo_header_target(date::date)

add_library(docopt STATIC ${TEVO_HOST_INCLUDE}/docopt/docopt.cpp)
target_include_directories(docopt SYSTEM PUBLIC ${_tevo_headers}/docopt)
target_compile_options(docopt PRIVATE -w)

# zlib linked in statically: tevo.exe runs without zlib1.dll beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

if(TEVO_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
