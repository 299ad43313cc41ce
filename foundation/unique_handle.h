// Move-only owners for Windows handles: each handle is wrapped the line after
// it is obtained, so every path closes it exactly once.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <utility>

#include "foundation/secret_bytes.h"

namespace qor {

// T is the handle type, Close a function that releases one valid handle.
// Both null and INVALID_HANDLE_VALUE (all bits set) count as empty, since
// Windows uses either as the failure value depending on the function.
template <typename T, auto Close>
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(T handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    static bool is_valid_value(T handle) noexcept {
        const auto bits = reinterpret_cast<std::uintptr_t>(handle);
        return bits != 0 && bits != UINTPTR_MAX;
    }

    bool valid() const noexcept { return is_valid_value(handle_); }
    explicit operator bool() const noexcept { return valid(); }
    T get() const noexcept { return handle_; }

    T release() noexcept { return std::exchange(handle_, T{}); }
    void reset(T handle = T{}) noexcept {
        const T old = std::exchange(handle_, handle);
        if (is_valid_value(old)) Close(old);
    }

    // For functions that return a handle through an out parameter. Closes
    // what is held first.
    T* put() noexcept {
        reset();
        return &handle_;
    }

private:
    T handle_{};
};

namespace handle_closers {
inline void close_handle(HANDLE h) noexcept { ::CloseHandle(h); }
inline void close_key(HKEY h) noexcept { ::RegCloseKey(h); }
inline void free_local(HLOCAL h) noexcept { ::LocalFree(h); }
inline void close_algorithm(BCRYPT_ALG_HANDLE h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
inline void destroy_hash(BCRYPT_HASH_HANDLE h) noexcept { ::BCryptDestroyHash(h); }
inline void destroy_key(BCRYPT_KEY_HANDLE h) noexcept { ::BCryptDestroyKey(h); }
inline void close_service(SC_HANDLE h) noexcept { ::CloseServiceHandle(h); }
inline void delete_dc(HDC h) noexcept { ::DeleteDC(h); }
template <typename G>
inline void delete_gdi_object(G h) noexcept { ::DeleteObject(h); }
inline void free_library(HMODULE h) noexcept { ::FreeLibrary(h); }
inline void destroy_icon(HICON h) noexcept { ::DestroyIcon(h); }
inline void find_close(HANDLE h) noexcept { ::FindClose(h); }
}  // namespace handle_closers

// Kernel objects: files, events, processes, threads, pipes, mappings, mutexes.
using UniqueKernelHandle = UniqueHandle<HANDLE, handle_closers::close_handle>;
using UniqueKey = UniqueHandle<HKEY, handle_closers::close_key>;
// Memory that a Windows function allocated with LocalAlloc (FormatMessageW,
// ConvertStringSecurityDescriptorToSecurityDescriptorW, CryptProtectData).
using UniqueLocal = UniqueHandle<HLOCAL, handle_closers::free_local>;
using UniqueAlgorithm = UniqueHandle<BCRYPT_ALG_HANDLE, handle_closers::close_algorithm>;
using UniqueHash = UniqueHandle<BCRYPT_HASH_HANDLE, handle_closers::destroy_hash>;
using UniqueCryptKey = UniqueHandle<BCRYPT_KEY_HANDLE, handle_closers::destroy_key>;
using UniqueService = UniqueHandle<SC_HANDLE, handle_closers::close_service>;
// Memory DCs from CreateCompatibleDC / CreateDCW. A window's DC from GetDC
// is released with ReleaseDC instead: see WindowDc.
using UniqueDc = UniqueHandle<HDC, handle_closers::delete_dc>;
template <typename G>
using UniqueGdiObject = UniqueHandle<G, handle_closers::delete_gdi_object<G>>;
using UniqueBitmap = UniqueGdiObject<HBITMAP>;
using UniqueFont = UniqueGdiObject<HFONT>;
using UniqueBrush = UniqueGdiObject<HBRUSH>;
using UniqueModule = UniqueHandle<HMODULE, handle_closers::free_library>;
using UniqueIcon = UniqueHandle<HICON, handle_closers::destroy_icon>;
using UniqueFind = UniqueHandle<HANDLE, handle_closers::find_close>;

// The DC of a window (or of the screen for a null window), from GetDC.
class WindowDc {
public:
    explicit WindowDc(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc() {
        if (dc_) ::ReleaseDC(window_, dc_);
    }
    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// Puts a GDI object into a DC and puts the previous one back at scope end, so
// the object can be deleted afterwards.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(::SelectObject(dc, object)) {}
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    ~SelectedObject() {
        if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
    }
    bool ok() const noexcept { return previous_ && previous_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace qor
