// Start-up on Windows: the application directory from wide paths, and every
// shipped catalogue read through the toolkit's MSW build from a folder whose
// name is not ASCII.
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/translation.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/language.h"
#include "base/path_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Checks two steps of a Windows start: finding the application directory with appPathFrom(), and
// loading translations from it with loadCatalogue(). The first works on path strings in a table.
// The second copies the locales to a temporary folder, lists them with shippedLanguages() and
// loads one after another, so a newly added language is covered without a change here.
TEST(ApplicationDirectoryOnWindows, FromTheStartPath) {
    struct Case {
        const wchar_t* argv0;
        const wchar_t* cwd;
        const wchar_t* exe;
        const wchar_t* expected;
    };
    // A relative path is joined to the working directory and its dots resolved: C:\Users\x with
    // ..\Jörg\日本 gives C:\Users\Jörg\日本. A bare name takes the directory of exe, or the working
    // directory when exe is empty.
    const Case cases[] = {
        {L"C:\\Program Files\\Corvane\\corvane.exe", L"C:\\Users\\J\u00f6rg", L"", L"C:\\Program Files\\Corvane"},
        {L"..\\J\u00f6rg\\\u65e5\u672c\\corvane.exe", L"C:\\Users\\x", L"", L"C:\\Users\\J\u00f6rg\\\u65e5\u672c"},
        {L"bin/corvane.exe", L"C:\\Users\\J\u00f6rg", L"", L"C:\\Users\\J\u00f6rg\\bin"},
        {L"corvane.exe", L"C:\\Temp", L"D:\\Tools\\J\u00f6rg\\corvane.exe", L"D:\\Tools\\J\u00f6rg"},  // through PATH
        {L"corvane", L"C:\\Temp\\", L"", L"C:\\Temp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appPathFrom(c.argv0, c.cwd, c.exe).wstring(), c.expected) << pathToUtf8(c.argv0);
    }
}

std::vector<std::string> shippedLanguages(const fs::path& locales) {
    std::vector<std::string> languages;
    for (const auto& entry : fs::directory_iterator(locales)) {
        // A folder without a compiled catalogue is not counted as a language.
        if (fs::exists(entry.path() / "LC_MESSAGES" / "messages.mo")) {
            languages.push_back(pathToUtf8(entry.path().filename()));
        }
    }
    return languages;
}

TEST(CataloguesOnWindows, EveryCatalogueLoadsFromAFolderWhoseNameIsNotAscii) {
    wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    const fs::path appDir = fs::temp_directory_path() / pathFromUtf8("corvane-J\xc3\xb6rg-\xe6\x97\xa5\xe6\x9c\xac");
    // Clears what an interrupted earlier run may have left.
    fs::remove_all(appDir);
    fs::create_directories(appDir);
    fs::copy(pathFromUtf8(CORVANE_TEST_RUNTIME_DIR) / "locales", appDir / "locales", fs::copy_options::recursive);

    const std::vector<std::string> languages = shippedLanguages(appDir / "locales");
    // Without this, an empty list would let the loop pass unseen.
    EXPECT_GE(languages.size(), 8u);
    const wxString english = "Please insert your Brisco dongle";
    for (const std::string& language : languages) {
        SCOPED_TRACE(language);
        EXPECT_TRUE(loadCatalogue(appDir, language));
        // Shows that the catalogue is really in use, beyond the reported success.
        EXPECT_NE(wxGetTranslation(english), english);
    }
    EXPECT_FALSE(loadCatalogue(appDir, std::string("xx")));
    // A failed load must also drop the last language, so the English text comes back.
    EXPECT_EQ(wxGetTranslation(english), english);
    loadCatalogue(appDir, std::nullopt);
    fs::remove_all(appDir);
}

}  // namespace
}  // namespace corvane
