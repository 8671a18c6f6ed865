/*
 * Swaps in an empty wxTranslations, then, given a language, adds the locales directory to the file
 * loader's search and loads the catalogue from it.
 */
#include "app/catalogue.h"

#include <wx/arrstr.h>
#include <wx/translation.h>

#include "base/path_text.h"

namespace corvane {

bool loadCatalogue(const std::filesystem::path& appPath, const std::optional<std::string>& language) {
    auto* translations = new wxTranslations;
    // Set takes ownership and deletes the object installed before.
    wxTranslations::Set(translations);
    // The empty lookup stays installed, replacing the earlier language.
    if (!language) return false;
    const wxString dir = wxString::FromUTF8(pathToUtf8(appPath / "locales"));
    // The lookup paths are process-wide: add each directory once.
    static wxArrayString added;
    if (added.Index(dir) == wxNOT_FOUND) {
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(dir);
        added.Add(dir);
    }
    translations->SetLanguage(wxString::FromUTF8(*language));
    return translations->AddCatalog("messages");
}

}  // namespace corvane
