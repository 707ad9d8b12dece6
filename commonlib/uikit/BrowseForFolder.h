// The folder picker: Qt's directory dialog owned by a skinned window.
#pragma once

#include <functional>
#include <string>

namespace uikit {

class WindowImplBase;

// Asks for a directory, starting at `initialDir` (the current directory when empty).
// Returns the chosen path without a trailing "/" (the root stays "/"), or "" when the
// user cancels.
std::string BrowseForFolder(WindowImplBase* owner, const std::string& initialDir);

// Tests answer the dialog instead of a user; an empty function restores the dialog.
void SetBrowseForFolderForTest(std::function<std::string(const std::string& initialDir)> answer);

}  // namespace uikit
