#include "files/incoming_file_win.h"

#include <algorithm>
#include <vector>

#include "files/outgoing_file_win.h"
#include "files/save_names.h"
#include "files/save_names_win.h"

namespace qor::direct::files {

bool FileStamp::matches(HANDLE file) const {
    BY_HANDLE_FILE_INFORMATION now{};
    if (!is_plain_local_file(file) || !GetFileInformationByHandle(file, &now)) return false;
    return now.dwVolumeSerialNumber == info.dwVolumeSerialNumber && now.nFileIndexHigh == info.nFileIndexHigh &&
           now.nFileIndexLow == info.nFileIndexLow && now.nFileSizeHigh == info.nFileSizeHigh &&
           now.nFileSizeLow == info.nFileSizeLow;
}

bool discard_by_handle(qor::UniqueKernelHandle& file) {
    if (!file) return false;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool marked =
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
    file.reset();
    return marked;
}

bool rename_by_handle(HANDLE file, const std::wstring& target) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(target.begin(), target.end(), info->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

std::wstring temporary_path_for(const std::wstring& target, const std::string& transfer_id) {
    const std::size_t slash = target.find_last_of(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash);
    const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
    return folder + L"\\.vln-" + std::wstring(transfer_id.begin(), transfer_id.end()) + L".part" +
           std::wstring(split_save_name(name).extension);
}

LocalIncomingFile::LocalIncomingFile(std::wstring folder, std::wstring target, std::wstring temporary,
                                     qor::UniqueKernelHandle file, PinList pins)
    : folder_(std::move(folder)),
      target_(std::move(target)),
      temporary_(std::move(temporary)),
      file_(std::move(file)),
      pins_(std::move(pins)) {}

// A file still open here was never sealed and handed on: it goes.
LocalIncomingFile::~LocalIncomingFile() { discard_by_handle(file_); }

bool LocalIncomingFile::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!file_ || !WriteFile(file_.get(), bytes.data() + done, want, &wrote, nullptr) || wrote == 0) return false;
        done += wrote;
    }
    return true;
}

bool LocalIncomingFile::seal() {
    return file_ && FlushFileBuffers(file_.get()) && GetFileInformationByHandle(file_.get(), &stamp_.info);
}

bool LocalIncomingFile::discard() { return discard_by_handle(file_); }

std::wstring LocalIncomingFile::target_name() const {
    const std::size_t slash = target_.find_last_of(L'\\');
    return slash == std::wstring::npos ? target_ : target_.substr(slash + 1);
}

std::unique_ptr<IncomingFile> open_incoming_file_in(const std::wstring& folder, PinList pins,
                                                    const std::string& name, const std::string& id,
                                                    IncomingRefusal& why) {
    why = IncomingRefusal::no_target;
    const std::wstring target = unique_save_name(folder, name);
    if (target.empty()) return nullptr;
    return open_incoming_file_at(folder, target, std::move(pins), id, why);
}

std::unique_ptr<IncomingFile> open_incoming_file_at(const std::wstring& folder, const std::wstring& target,
                                                    PinList pins, const std::string& id, IncomingRefusal& why) {
    why = IncomingRefusal::not_new;
    if (!pin_parent_folders(target, pins) || GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return nullptr;
    }
    // The temporary name is longer than the target's: a name near the
    // length limit must fail here, before the offer is accepted.
    why = IncomingRefusal::temp_failed;
    const std::wstring temporary = temporary_path_for(target, id);
    if (!is_safe_local_path(temporary)) return nullptr;
    qor::UniqueKernelHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0,
                                             nullptr, CREATE_NEW,
                                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    if (!is_plain_local_file(file.get())) {
        discard_by_handle(file);
        return nullptr;
    }
    return std::make_unique<LocalIncomingFile>(folder, target, temporary, std::move(file), std::move(pins));
}

std::unique_ptr<IncomingFile> open_incoming_file(const std::string& name, const std::string& id,
                                                 IncomingRefusal& why) {
    why = IncomingRefusal::no_target;
    PinList pins;
    std::wstring folder;
    if (!receive_folder_path(downloads_folder(), folder, pins)) return nullptr;
    return open_incoming_file_in(folder, std::move(pins), name, id, why);
}

}  // namespace qor::direct::files
