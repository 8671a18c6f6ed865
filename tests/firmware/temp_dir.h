#pragma once
// A directory that lives as long as the object.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/path_text.h"

namespace corvane::fakes {

// A new directory "<stem>-<random>" in the system's temporary folder; `stem`
// is UTF-8 and may hold any letters (tests give non-ASCII names on purpose).
inline std::filesystem::path makeTempDir(const std::string& stem) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / pathFromUtf8(stem + "-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) return candidate;
    }
    throw std::runtime_error("cannot create a temporary directory for " + stem);
}

class TempDir {
public:
    explicit TempDir(const std::string& stem = "corvane-test") : path_(makeTempDir(stem)) {}
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path as UTF-8 text.
    std::string str() const { return pathToUtf8(path_); }

private:
    std::filesystem::path path_;
};

}  // namespace corvane::fakes
