// The launcher's calls into DLLs that are not KnownDLLs (bcrypt, comctl32,
// crypt32, userenv, version, winhttp), taken from System32 at their first
// call. Imported statically, the loader would look for such a DLL beside the
// launcher first, before any of the launcher's code runs, and the launcher
// may sit in a user-writable Downloads folder when an administrator prompt
// elevates it.
//
// The code the launcher shares with the host calls these functions through
// the import slots "__imp_<name>" that the Windows headers' dllimport
// declarations refer to. This file defines those slots for the launcher, so
// the linker never takes the import libraries' own: each slot starts at a
// resolver that loads the DLL from System32, looks the function up, stores it
// in the slot and makes the call.
#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
#include <dpapi.h>
#include <userenv.h>
#include <winver.h>
#include <winhttp.h>

#include <cstdlib>

namespace {

template <const wchar_t* Dll, const char* Name>
FARPROC resolve() noexcept {
    HMODULE module = LoadLibraryExW(Dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC function = module ? GetProcAddress(module, Name) : nullptr;
    // Nothing sensible can follow a call that cannot be made: System32 lacks
    // a function this program was built against.
    if (!function) std::abort();
    return function;
}

template <typename F, F* Slot, const wchar_t* Dll, const char* Name>
struct Resolver;

template <typename R, typename... A, R (WINAPI** Slot)(A...), const wchar_t* Dll, const char* Name>
struct Resolver<R(WINAPI*)(A...), Slot, Dll, Name> {
    static R WINAPI first_call(A... args) {
        auto* function = reinterpret_cast<R(WINAPI*)(A...)>(reinterpret_cast<void*>(resolve<Dll, Name>()));
        __atomic_store_n(Slot, function, __ATOMIC_RELEASE);
        return function(args...);
    }
};

constexpr wchar_t bcrypt_dll[] = L"bcrypt.dll";
constexpr wchar_t comctl32_dll[] = L"comctl32.dll";
constexpr wchar_t crypt32_dll[] = L"crypt32.dll";
constexpr wchar_t userenv_dll[] = L"userenv.dll";
constexpr wchar_t version_dll[] = L"version.dll";
constexpr wchar_t winhttp_dll[] = L"winhttp.dll";

}  // namespace

// One import slot: `name` as the headers declare it, from `dll`.
#define VLN_SYSTEM_IMPORT(dll, name)                                                                          \
    namespace {                                                                                               \
    constexpr char name##_text[] = #name;                                                                     \
    }                                                                                                         \
    extern "C" decltype(&::name) vln_import_##name __asm__("__imp_" #name);                                   \
    decltype(&::name) vln_import_##name =                                                                     \
        &Resolver<decltype(&::name), &vln_import_##name, dll, name##_text>::first_call;

VLN_SYSTEM_IMPORT(comctl32_dll, InitCommonControlsEx)
// The run's sealed records (the lease) and the diagnostics viewer's reader.
VLN_SYSTEM_IMPORT(crypt32_dll, CryptProtectData)
VLN_SYSTEM_IMPORT(crypt32_dll, CryptUnprotectData)

// bcrypt.h, userenv.h, winver.h and winhttp.h declare their functions without dllimport, so
// callers call the function itself rather than through its slot: these are
// defined here as the functions, calling System32's through a slot of their
// own.
#define VLN_SYSTEM_FUNCTION(dll, name, result, parameters, arguments)                                       \
    namespace {                                                                                               \
    constexpr char name##_text[] = #name;                                                                     \
    decltype(&::name) vln_slot_##name =                                                                       \
        &Resolver<decltype(&::name), &vln_slot_##name, dll, name##_text>::first_call;                       \
    }                                                                                                         \
    extern "C" result WINAPI name parameters { return __atomic_load_n(&vln_slot_##name, __ATOMIC_ACQUIRE) arguments; }

VLN_SYSTEM_FUNCTION(version_dll, GetFileVersionInfoSizeW, DWORD, (LPCWSTR file, LPDWORD handle), (file, handle))
VLN_SYSTEM_FUNCTION(version_dll, GetFileVersionInfoW, BOOL, (LPCWSTR file, DWORD handle, DWORD size, LPVOID data),
                    (file, handle, size, data))
VLN_SYSTEM_FUNCTION(version_dll, VerQueryValueW, BOOL, (LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, PUINT size),
                    (block, sub_block, buffer, size))

VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptOpenAlgorithmProvider, NTSTATUS,
                    (BCRYPT_ALG_HANDLE * algorithm, LPCWSTR id, LPCWSTR implementation, ULONG flags),
                    (algorithm, id, implementation, flags))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptCloseAlgorithmProvider, NTSTATUS, (BCRYPT_ALG_HANDLE algorithm, ULONG flags),
                    (algorithm, flags))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptGetProperty, NTSTATUS,
                    (BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG size, ULONG* result, ULONG flags),
                    (object, property, output, size, result, flags))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptCreateHash, NTSTATUS,
                    (BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object, ULONG object_size,
                     PUCHAR secret, ULONG secret_size, ULONG flags),
                    (algorithm, hash, object, object_size, secret, secret_size, flags))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptHashData, NTSTATUS, (BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG size, ULONG flags),
                    (hash, input, size, flags))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptFinishHash, NTSTATUS,
                    (BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG flags), (hash, output, size, flags))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptDestroyHash, NTSTATUS, (BCRYPT_HASH_HANDLE hash), (hash))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptDestroyKey, NTSTATUS, (BCRYPT_KEY_HANDLE key), (key))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptGenRandom, NTSTATUS,
                    (BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags),
                    (algorithm, buffer, size, flags))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptImportKeyPair, NTSTATUS,
                    (BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE import_key, LPCWSTR blob_type, BCRYPT_KEY_HANDLE* key,
                     PUCHAR input, ULONG size, ULONG flags),
                    (algorithm, import_key, blob_type, key, input, size, flags))
VLN_SYSTEM_FUNCTION(bcrypt_dll, BCryptVerifySignature, NTSTATUS,
                    (BCRYPT_KEY_HANDLE key, VOID* padding, PUCHAR hash, ULONG hash_size, PUCHAR signature,
                     ULONG signature_size, ULONG flags),
                    (key, padding, hash, hash_size, signature, signature_size, flags))
VLN_SYSTEM_FUNCTION(userenv_dll, CreateEnvironmentBlock, BOOL, (LPVOID * environment, HANDLE token, BOOL inherit),
                    (environment, token, inherit))
VLN_SYSTEM_FUNCTION(userenv_dll, DestroyEnvironmentBlock, BOOL, (LPVOID environment), (environment))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpOpen, HINTERNET,
                    (LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags),
                    (agent, access, proxy, bypass, flags))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpCloseHandle, WINBOOL, (HINTERNET handle), (handle))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpConnect, HINTERNET,
                    (HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved),
                    (session, server, port, reserved))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpOpenRequest, HINTERNET,
                    (HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
                     LPCWSTR* types, DWORD flags),
                    (connection, verb, object, version, referrer, types, flags))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpSetOption, WINBOOL, (HINTERNET handle, DWORD option, LPVOID buffer, DWORD size),
                    (handle, option, buffer, size))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpSetTimeouts, WINBOOL,
                    (HINTERNET handle, int resolve, int connect, int send, int receive),
                    (handle, resolve, connect, send, receive))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpSendRequest, WINBOOL,
                    (HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional, DWORD optional_length,
                     DWORD total_length, DWORD_PTR context),
                    (request, headers, headers_length, optional, optional_length, total_length, context))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpReceiveResponse, WINBOOL, (HINTERNET request, LPVOID reserved),
                    (request, reserved))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpQueryHeaders, WINBOOL,
                    (HINTERNET request, DWORD level, LPCWSTR name, LPVOID buffer, LPDWORD length, LPDWORD index),
                    (request, level, name, buffer, length, index))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpQueryDataAvailable, WINBOOL, (HINTERNET request, LPDWORD available),
                    (request, available))
VLN_SYSTEM_FUNCTION(winhttp_dll, WinHttpReadData, WINBOOL, (HINTERNET request, LPVOID buffer, DWORD size, LPDWORD read),
                    (request, buffer, size, read))
