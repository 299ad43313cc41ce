#include "files/attachment_service_testing_win.h"

#include <chrono>

namespace qor::direct::files {
namespace {

class ScriptedAttachmentService final : public AttachmentService {
public:
    explicit ScriptedAttachmentService(AttachmentScript& script) : script_(script) {}

    HRESULT set_client_guid(const GUID&) override { return step(1, L"SetClientGuid"); }
    HRESULT set_client_title(const wchar_t* title) override { return step(2, L"SetClientTitle:" + std::wstring(title)); }
    HRESULT set_local_path(const wchar_t* path) override {
        {
            std::lock_guard lock(script_.mutex);
            script_.local_path = path;
        }
        return step(3, L"SetLocalPath");
    }
    HRESULT set_file_name(const wchar_t* name) override { return step(4, L"SetFileName:" + std::wstring(name)); }
    HRESULT set_source(const wchar_t* address) override { return step(6, L"SetSource:" + std::wstring(address)); }
    HRESULT check_policy() override {
        step(5, L"CheckPolicy");
        return script_.policy_hr;
    }
    HRESULT save() override {
        step(5, L"Save");
        std::wstring path;
        {
            std::lock_guard lock(script_.mutex);
            path = script_.local_path;
        }
        switch (script_.save) {
        case AttachmentScript::Save::pass: return S_OK;
        case AttachmentScript::Save::block: DeleteFileW(path.c_str()); return attachment_blocked_hr;
        case AttachmentScript::Save::change_bytes: {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return E_FAIL;
            DWORD wrote = 0;
            const char changed = '\x7f';
            WriteFile(file, &changed, 1, &wrote, nullptr);
            CloseHandle(file);
            return S_OK;
        }
        case AttachmentScript::Save::replace: {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
            // Moved aside rather than deleted, so the new file cannot get its number.
            MoveFileW(path.c_str(), (path + L".moved").c_str());
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return E_FAIL;
            std::string same_size(data.nFileSizeLow, '\0');
            DWORD wrote = 0;
            WriteFile(file, same_size.data(), static_cast<DWORD>(same_size.size()), &wrote, nullptr);
            CloseHandle(file);
            return S_OK;
        }
        case AttachmentScript::Save::slow: {
            std::unique_lock lock(script_.mutex);
            script_.save_entered = true;
            script_.changed.notify_all();
            script_.changed.wait(lock, [&] { return script_.released; });
            return S_OK;
        }
        }
        return E_UNEXPECTED;
    }

private:
    HRESULT step(std::uint32_t stage, std::wstring call) {
        std::lock_guard lock(script_.mutex);
        script_.calls.push_back(std::move(call));
        return script_.fail_stage == stage ? script_.fail_hr : S_OK;
    }
    AttachmentScript& script_;
};

}  // namespace

void AttachmentScript::release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
}

bool AttachmentScript::wait_for_save_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return save_entered; });
}

AttachmentServiceFactory AttachmentScript::factory() {
    return [this](std::unique_ptr<AttachmentService>& out) {
        if (FAILED(create_hr)) return create_hr;
        out = std::make_unique<ScriptedAttachmentService>(*this);
        return S_OK;
    };
}

}  // namespace qor::direct::files
