// The receive folder and its save names on a real (Wine) file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "files/save_names_win.h"
#include "files/temp_folder_testing_win.h"

namespace qor::direct::files {
namespace {

// Masking the attributes tests for a directory, but a missing path returns INVALID_FILE_ATTRIBUTES
// with all bits set and would pass the mask as well.
TEST(SaveNamesWin, DownloadsOfThePrefix) {
    const std::wstring downloads = downloads_folder();
    ASSERT_FALSE(downloads.empty());
    EXPECT_EQ(GetFileAttributesW(downloads.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

TEST(SaveNamesWin, ReceiveFolderMadeReusedAndNumbered) {
    Folder downloads;
    std::wstring receive;
    {
        // The inner scope releases the first set of pins before the second call, so that call
        // meets an ordinary existing folder.
        PinList pins;
        ASSERT_TRUE(receive_folder_path(downloads.path(), receive, pins));
        EXPECT_EQ(receive, downloads.path() + L"\\VLN Remote Support");
        EXPECT_GE(pins.size(), 3u);  // root, the folders down to it, Downloads, the receive folder
    }
    PinList pins;
    std::wstring again;
    ASSERT_TRUE(receive_folder_path(downloads.path(), again, pins));  // reused
    EXPECT_EQ(again, receive);

    // Asking for a name creates nothing, so the test itself has to make each file before the next
    // number is expected.
    EXPECT_EQ(unique_save_name(receive, "report.pdf"), receive + L"\\report.pdf");
    downloads.file(receive + L"\\report.pdf");
    EXPECT_EQ(unique_save_name(receive, "report.pdf"), receive + L"\\report (1).pdf");
    CreateDirectoryW((receive + L"\\report (1).pdf").c_str(), nullptr);  // a folder takes the name too
    EXPECT_EQ(unique_save_name(receive, "report.pdf"), receive + L"\\report (2).pdf");
    EXPECT_EQ(unique_save_name(receive, "보고서.pdf"), receive + L"\\보고서.pdf");
    // The right-to-left override is refused on the real file system too, giving the empty text and
    // not a numbered form.
    EXPECT_EQ(unique_save_name(receive, "a\xE2\x80\xAE" "fdp.exe"), L"");
}

TEST(SaveNamesWin, PinnedFolderCannotBeRenamedUntilReleased) {
    Folder downloads;
    std::wstring receive;
    // The target lies under the same parent, so the move is a plain rename, and the test folder's
    // cleanup still finds it afterwards.
    const std::wstring moved = downloads.path() + L"\\moved";
    {
        PinList pins;
        ASSERT_TRUE(receive_folder_path(downloads.path(), receive, pins));
        // The pins held in this scope are what blocks the rename; the same call succeeds once they
        // are gone.
        EXPECT_FALSE(MoveFileW(receive.c_str(), moved.c_str()));
    }
    EXPECT_TRUE(MoveFileW(receive.c_str(), moved.c_str()));
}

TEST(SaveNamesWin, ReceiveFolderThatIsAFileFails) {
    Folder downloads;
    // A plain file takes the receive folder's name, so CreateDirectoryW reports that it already
    // exists. The failure then has to come from the pinning step.
    downloads.file(downloads.path() + L"\\VLN Remote Support");
    PinList pins;
    std::wstring out = L"unchanged";
    EXPECT_FALSE(receive_folder_path(downloads.path(), out, pins));
    // The output was given a value beforehand to show that a failed call leaves it alone.
    EXPECT_EQ(out, L"unchanged");
    EXPECT_FALSE(receive_folder_path(L"", out, pins));
    // A network share is refused as the Downloads folder, just as the empty text is.
    EXPECT_FALSE(receive_folder_path(L"\\\\server\\share\\Downloads", out, pins));
}

}  // namespace
}  // namespace qor::direct::files
