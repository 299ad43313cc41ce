// A fresh folder under the Windows temporary folder for one test, removed
// with everything in it afterwards, and the recorded-security store of the
// test programs pointed into it.
#pragma once

#include <string>
#include <string_view>

namespace vlupdate::testing {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& path() const noexcept { return path_; }
    std::wstring operator/(std::wstring_view name) const { return path_ + L"\\" + std::wstring(name); }

private:
    std::wstring path_;
};

// Writes bytes to a new file (replacing one that exists).
void write_test_file(const std::wstring& path, std::string_view bytes);
std::string read_test_file(const std::wstring& path);
// Removes a folder tree (best effort).
void remove_tree(const std::wstring& path);

}  // namespace vlupdate::testing
