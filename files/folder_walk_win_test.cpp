// The walk of a folder to send over a listing that shows a link where Wine's
// file system cannot: a link anywhere in the tree refuses the whole folder,
// whichever of its attributes shows it.
#include "files/folder_walk_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "files/temp_folder_testing_win.h"

namespace qor::direct::files {
namespace {

constexpr std::wstring_view kLinkRefused =
    L"폴더에 지원하지 않는 이름·긴 경로·링크가 있습니다. 이번 폴더는 추가하지 않았습니다.";

// The file system's listing of a real tree, with the attributes of the item
// named `marked` changed as a link (or an unreadable item) would show them.
struct MarkedListing {
    std::wstring marked;
    DWORD listed_extra = 0;
    DWORD own_extra = 0;
    bool own_unreadable = false;

    FolderListing operator()(const std::wstring& folder, const VisitItem& visit) const {
        return list_folder(folder, [&](const ListedItem& item) {
            if (item.name != marked) return visit(item);
            ListedItem shown = item;
            shown.listed_attributes |= listed_extra;
            shown.own_attributes = own_unreadable ? INVALID_FILE_ATTRIBUTES : shown.own_attributes | own_extra;
            return visit(shown);
        });
    }
};

TEST(FolderWalk, ALinkAnywhereInTheTreeRefusesTheWholeFolder) {
    Folder source(L"walk-link");
    const std::wstring root = source.path() + L"\\tree";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\sub").c_str(), nullptr));
    source.file(root + L"\\a.txt");
    source.file(root + L"\\sub\\b.txt");

    struct Case {
        const char* what;
        MarkedListing listing;
        bool refused;
    };
    const Case cases[] = {
        {"plain tree", {L"", 0, 0, false}, false},
        {"a file whose own attributes show a link", {L"a.txt", 0, FILE_ATTRIBUTE_REPARSE_POINT, false}, true},
        {"a file the listing shows as a link", {L"a.txt", FILE_ATTRIBUTE_REPARSE_POINT, 0, false}, true},
        {"a link in a subfolder", {L"b.txt", 0, FILE_ATTRIBUTE_REPARSE_POINT, false}, true},
        {"a subfolder that is a junction", {L"sub", 0, FILE_ATTRIBUTE_REPARSE_POINT, false}, true},
        {"an item whose own attributes cannot be read", {L"b.txt", 0, 0, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderOut230 folder;
        folder.id = std::string(32, 'a');
        std::wstring error;
        const bool walked = walk_folder_listed(root, folder, error, c.listing);
        EXPECT_EQ(walked, !c.refused);
        if (c.refused) {
            EXPECT_EQ(error, kLinkRefused);
        } else {
            EXPECT_EQ(folder.manifest.files, 2u);
            EXPECT_EQ(folder.file_queue.size(), 2u);
        }
    }
}

}  // namespace
}  // namespace qor::direct::files
