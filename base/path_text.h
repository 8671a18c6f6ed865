#pragma once
// Paths as UTF-8 text and back.
//
// A std::string handed to the file system as a path is read in the ANSI code
// page on Windows, which cannot name every folder (C:\Users\Jörg in a Greek
// locale, say). Corvane keeps paths as std::filesystem::path (UTF-16 inside on
// Windows) and turns them into text only where text is asked for: in
// diagnostics, in the toolkit's strings and at the C interfaces that take
// UTF-8. On other systems the bytes pass unchanged.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);

}  // namespace corvane
