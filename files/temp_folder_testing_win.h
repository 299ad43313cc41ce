// A folder of the test's own under the temporary folder, removed with
// everything in it at the end.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace qor::direct::files {

// The path depends on the tag and the process id alone, so two objects with the same tag alive in
// one process would share a folder, and the first destroyed would empty it for both.
class Folder {
public:
    explicit Folder(const wchar_t* tag = L"save") {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        // GetTempPathW ends its result with a backslash, so none is added before the name.
        path_ = std::wstring(base) + L"vln-" + std::wstring(tag) + L"-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~Folder() { remove_tree(path_); }
    const std::wstring& path() const { return path_; }
    void file(const std::wstring& full) {
        // CREATE_NEW fails when the file exists, so a test that expected a free name notices.
        HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // ASSERT_NE returns from the function on failure, which is why file() has to return void.
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }

private:
    static void remove_tree(const std::wstring& folder) {
        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // The listing includes the folder itself and its parent; following either would
                // recurse without end or leave the tree.
                if (name == L"." || name == L"..") continue;
                const std::wstring full = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    remove_tree(full);
                } else {
                    DeleteFileW(full.c_str());
                }
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        // RemoveDirectoryW removes empty folders only, so it comes after the contents are gone and
        // the search handle is closed.
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring path_;
};

}  // namespace qor::direct::files
