# How the project's own targets are made: explicit source lists, the project's warnings and
# include path, and the heavy third-party headers precompiled once per kind of target.

# The precompiled headers of each kind, and the libraries whose compile definitions they are
# built with. GCC takes a shared precompiled header only when a source defines the macros it
# depends on the same way, so every target of a kind links these libraries too.
set(LARKBRIDGE_PCH_HEADERS_core
    <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
    <string_view> <vector> <fmt/format.h> <nlohmann/json.hpp>)
set(LARKBRIDGE_PCH_LIBS_core nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
set(LARKBRIDGE_PCH_HEADERS_server ${LARKBRIDGE_PCH_HEADERS_core} <httplib.h>)
set(LARKBRIDGE_PCH_LIBS_server ${LARKBRIDGE_PCH_LIBS_core} PkgConfig::HTTPLIB)
set(LARKBRIDGE_PCH_HEADERS_test ${LARKBRIDGE_PCH_HEADERS_server} <gtest/gtest.h> <gmock/gmock.h>)
set(LARKBRIDGE_PCH_LIBS_test ${LARKBRIDGE_PCH_LIBS_server} GTest::gtest GTest::gmock)

# larkbridge_precompiled_headers(TARGET KIND): TARGET compiles with the precompiled headers
# of KIND (core, server or test). Each kind is compiled once, by a target of its own that
# every target of the kind reuses.
function(larkbridge_precompiled_headers target kind)
  set(owner larkbridge_pch_${kind})
  if(NOT TARGET ${owner})
    add_library(${owner} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(${owner} PRIVATE ${LARKBRIDGE_PCH_LIBS_${kind}} larkbridge_warnings)
    target_precompile_headers(${owner} PRIVATE ${LARKBRIDGE_PCH_HEADERS_${kind}})
  endif()
  target_link_libraries(${target} PRIVATE ${LARKBRIDGE_PCH_LIBS_${kind}})
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# larkbridge_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH kind]
#                    [INCLUDE_DIR dir]): a static library of our own code. Its users find
# its headers from INCLUDE_DIR (src/ by default) and link DEPS too.
function(larkbridge_library name)
  cmake_parse_arguments(L "" "PCH;INCLUDE_DIR" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "larkbridge_library(${name}): no SOURCES")
  endif()
  if(NOT L_INCLUDE_DIR)
    set(L_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/src)
  endif()
  if(NOT L_PCH)
    set(L_PCH core)
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${L_INCLUDE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS} larkbridge_warnings)
  larkbridge_precompiled_headers(${name} ${L_PCH})
endfunction()
