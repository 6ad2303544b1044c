#pragma once

#include <string>
#include <string_view>
#include <vector>

// Listing a folder and every folder below it, for the command-line tool's
// --recursive, and the folders its outputs go to.
namespace corvane::platform {

struct ListedEntry {
    std::string path;            // folder part of the input text + relative folder + name
    std::string relativeFolder;  // "" for the top folder, else "a/b/" (with a trailing separator)
};

// The folder part of an input text as a folder that must exist: the text up
// to its last separator ("." when there is none). Throws FileError
// "Cannot open folder "<folder>". <system message>" when it cannot be read.
void RequireInputFolder(std::string_view inputText);

// The input text's pattern applied in its folder (as ListFiles does) and, when
// recursive, in every folder below it; symbolic links to folders are not
// followed. Everything is listed before the call returns, so files written
// meanwhile are never seen. Within a folder the order is ListFiles' order;
// each folder's entries come before those of its sub-folders. Sub-folders
// that cannot be read raise FileError "Cannot open folder ...".
std::vector<ListedEntry> ListEntries(std::string_view inputText, bool recursive);

// Creates outputFolder/relativeFolder and the folders between, as needed;
// outputFolder itself must exist. Safe to call from several threads at once.
// Throws FileError "Cannot create folder "<path>". <system message>".
void CreateFoldersBelow(const std::string& outputFolder, std::string_view relativeFolder);

}  // namespace corvane::platform
