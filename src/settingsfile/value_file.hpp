// A setting's value kept in a file of its own (NAME_FILE, as container images and systemd
// credentials give secrets): the file's content is the value.
#pragma once

#include <cstddef>
#include <string>

#include "common/error.hpp"

namespace settingsfile {

// The most a value file may hold: a key or a token is a few kilobytes, and a file that keeps
// growing must not make start-up read for ever.
inline constexpr std::size_t kMaxValueFileBytes = std::size_t{1} << 20;

// The file's whole content with one trailing line feed removed (editors add one), byte for
// byte otherwise. Fails with "open PATH: <reason>", "read PATH: <reason>" or "PATH is larger
// than 1 MiB"; the error never holds any of the content.
common::Result<std::string> ReadValueFile(const std::string& path);

}  // namespace settingsfile
