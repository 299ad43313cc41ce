// Test tool for the launcher's embedded files; never shipped.
//   vln-payload-tool extract EXE ID OUT        writes RT_RCDATA ID of EXE to OUT
//   vln-payload-tool replace EXE ID FILE       replaces RT_RCDATA ID with FILE's bytes
//   vln-payload-tool remove EXE ID             removes RT_RCDATA ID
// Exit 0 on success, 1 on any failure (with the Windows error on stderr).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "%s failed: %lu\n", what, GetLastError());
    return 1;
}

int extract(const wchar_t* exe, WORD id, const wchar_t* out) {
    HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return fail("LoadLibraryExW");
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (!found) return fail("FindResourceW");
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return fail("LoadResource");
    std::ofstream file(out, std::ios::binary);
    file.write(static_cast<const char*>(bytes), SizeofResource(module, found));
    FreeLibrary(module);
    return file ? 0 : fail("write");
}

// The resources of these programs carry the neutral language.
constexpr WORD neutral_language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

int replace(const wchar_t* exe, WORD id, const wchar_t* source) {
    std::ifstream file(source, std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(file), {});
    if (bytes.empty()) return fail("read");
    HANDLE editor = BeginUpdateResourceW(exe, FALSE);
    if (!editor) return fail("BeginUpdateResourceW");
    if (!UpdateResourceW(editor, RT_RCDATA, MAKEINTRESOURCEW(id), neutral_language, bytes.data(),
                         static_cast<DWORD>(bytes.size()))) {
        EndUpdateResourceW(editor, TRUE);
        return fail("UpdateResourceW");
    }
    return EndUpdateResourceW(editor, FALSE) ? 0 : fail("EndUpdateResourceW");
}

struct KeptResource {
    std::wstring type;  // "#N" for an integer type or name
    std::wstring name;
    WORD language;
    std::vector<char> bytes;
};

std::wstring resource_key(LPCWSTR value) {
    if (IS_INTRESOURCE(value)) return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(value));
    return value;
}

LPCWSTR resource_arg(const std::wstring& key) {
    if (key.size() > 1 && key[0] == L'#') return MAKEINTRESOURCEW(std::wcstoul(key.c_str() + 1, nullptr, 10));
    return key.c_str();
}

struct Collector {
    HMODULE module;
    std::vector<KeptResource> kept;
    WORD skip_id;
    const wchar_t* type = nullptr;
    const wchar_t* name = nullptr;
};

BOOL CALLBACK collect_language(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR param) {
    auto& c = *reinterpret_cast<Collector*>(param);
    if (type == RT_RCDATA && IS_INTRESOURCE(name) && reinterpret_cast<ULONG_PTR>(name) == c.skip_id) return TRUE;
    HRSRC found = FindResourceExW(module, type, name, language);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!bytes) return FALSE;
    c.kept.push_back({resource_key(type), resource_key(name), language,
                      std::vector<char>(bytes, bytes + SizeofResource(module, found))});
    return TRUE;
}

BOOL CALLBACK collect_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    return EnumResourceLanguagesW(module, type, name, collect_language, param);
}

BOOL CALLBACK collect_type(HMODULE module, LPWSTR type, LONG_PTR param) {
    return EnumResourceNamesW(module, type, collect_name, param);
}

// Rewrites the program's resources without RT_RCDATA `id` (deleting one
// entry through UpdateResourceW is not honoured everywhere, a rewrite is).
int remove(const wchar_t* exe, WORD id) {
    Collector collector{LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE), {}, id};
    if (!collector.module) return fail("LoadLibraryExW");
    const BOOL listed = EnumResourceTypesW(collector.module, collect_type, reinterpret_cast<LONG_PTR>(&collector));
    FreeLibrary(collector.module);
    if (!listed) return fail("EnumResourceTypesW");
    HANDLE editor = BeginUpdateResourceW(exe, TRUE);
    if (!editor) return fail("BeginUpdateResourceW");
    for (auto& r : collector.kept) {
        if (!UpdateResourceW(editor, resource_arg(r.type), resource_arg(r.name), r.language, r.bytes.data(),
                             static_cast<DWORD>(r.bytes.size()))) {
            EndUpdateResourceW(editor, TRUE);
            return fail("UpdateResourceW");
        }
    }
    return EndUpdateResourceW(editor, FALSE) ? 0 : fail("EndUpdateResourceW");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const std::wstring verb = argv[1];
    const WORD id = static_cast<WORD>(std::wcstoul(argv[3], nullptr, 10));
    if (verb == L"extract" && argc == 5) return extract(argv[2], id, argv[4]);
    if (verb == L"replace" && argc == 5) return replace(argv[2], id, argv[4]);
    if (verb == L"remove" && argc == 4) return remove(argv[2], id);
    return 2;
}
