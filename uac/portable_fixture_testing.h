// The test programs' copy of the fixture in a portable run folder under
// Program Files, and the helpers that run it (test programs only).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/unique_handle.h"
#include "uac/installation.h"
#include "uac/installation_paths.h"

namespace qor::uac::testing {

inline std::wstring own_folder() {
    std::wstring path = process_image_path(GetCurrentProcess());
    return path.substr(0, path.find_last_of(L'\\'));
}

inline std::wstring temp_folder(const wchar_t* name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring path = std::wstring(base) + name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

inline std::string read_text(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline DWORD run(const std::wstring& image, const std::wstring& arguments, DWORD timeout_ms, HANDLE* keep = nullptr) {
    std::wstring command = L"\"" + image + L"\" " + arguments;
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return GetLastError() | 0x80000000u;
    }
    CloseHandle(process.hThread);
    if (keep) {
        *keep = process.hProcess;
        return 0;
    }
    const UniqueKernelHandle owner(process.hProcess);
    if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        return 99;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
}

// The fixture copied into a portable run folder under Program Files.
class PortableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        run_id_ = L"0123456789abcdef" + std::to_wstring(100000000 + GetCurrentProcessId()) + L"fedcba0";
        run_id_.resize(32, L'0');
        const std::wstring program_files = program_files_folder();
        portable_ = join_path(program_files, kPortableFolderName);
        root_ = join_path(portable_, run_id_);
        CreateDirectoryW(portable_.c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        image_ = join_path(root_, kHostImageName);
        ASSERT_TRUE(CopyFileW(join_path(own_folder(), L"uac_fixture.exe").c_str(), image_.c_str(), FALSE));
        out_ = join_path(temp_folder(L"vln-fixture-"), L"out.txt");
    }
    void TearDown() override {
        DeleteFileW(image_.c_str());
        RemoveDirectoryW(root_.c_str());
        RemoveDirectoryW(portable_.c_str());
        DeleteFileW(out_.c_str());
    }
    std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    std::wstring run_id_, portable_, root_, image_, out_;
};


}  // namespace qor::uac::testing
