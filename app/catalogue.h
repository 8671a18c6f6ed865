#pragma once
// The translation catalogue, loaded once at start-up after the language is chosen.
#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

// Installs the toolkit's translation lookup with the "messages" catalogue of
// `language` from <appPath>/locales/<language>/LC_MESSAGES/messages.mo. Without
// a language, or when that catalogue is missing, every text stays in English.
// Replaces a lookup installed before. Returns whether the catalogue was loaded.
bool loadCatalogue(const std::filesystem::path& appPath, const std::optional<std::string>& language);

}  // namespace corvane
