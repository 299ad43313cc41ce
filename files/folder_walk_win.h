// The walk of a folder to send: depth-first in the order the file system
// lists each folder, every subfolder pinned, every file opened and held,
// links and other reparse points refused.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "files/transfer_engine.h"

namespace qor::direct::files {

// One item of a folder as the walk sees it: the attributes its folder's
// listing gives, and those asked of the item itself (INVALID_FILE_ATTRIBUTES
// when that failed). Some file systems list a link with its target's
// attributes; the item's own then still show the reparse point.
struct ListedItem {
    std::wstring name;
    DWORD listed_attributes = 0;
    DWORD own_attributes = INVALID_FILE_ATTRIBUTES;
};

enum class FolderListing { read, stopped, unreadable, incomplete };

// Hands one folder's items, "." and ".." left out, to `visit` in the order
// the file system lists them, until `visit` answers false (stopped).
using VisitItem = std::function<bool(const ListedItem& item)>;
using ListFolder = std::function<FolderListing(const std::wstring& folder, const VisitItem& visit)>;

// The file system's listing.
FolderListing list_folder(const std::wstring& folder, const VisitItem& visit);

// Fills the folder's manifest entries and counts, its file queue (each file
// carrying the folder id and its entry number) and its pins; false with the
// customer's words in `error` at the first refusal.
bool walk_folder(const std::wstring& path, FolderOut230& folder, std::wstring& error);

// The same walk over the given listing.
bool walk_folder_listed(const std::wstring& path, FolderOut230& folder, std::wstring& error, const ListFolder& list);

}  // namespace qor::direct::files
