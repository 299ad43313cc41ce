// The protected run folder under Program Files and the pins that keep every
// folder and file the launcher relies on in place: each is opened once
// without following links, checked through its handle (kind, one link,
// final path, owner and DACL) and held open with sharing that forbids
// deleting or renaming it until the run is over.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/unique_handle.h"
#include "portable/payload_table.h"
#include "uac/security_descriptor.h"

// What Windows knows of an object's security. The launcher creates its
// folders and files with their descriptor and reads it back through the
// handle. Wine stores no descriptors, so tests give a recording double.
class RunFolderSecurity {
public:
    virtual ~RunFolderSecurity() = default;
    // GetSecurityInfo (owner and DACL); 0 or its result.
    virtual std::uint32_t read(HANDLE object, qor::uac::sd::SecurityDescriptor& out) = 0;
    // An object was just created with the descriptor of `sddl`; Windows has
    // stored it with the object already.
    virtual void created_with(HANDLE object, std::wstring_view sddl) = 0;
};

RunFolderSecurity& system_run_folder_security();

std::filesystem::path program_files_folder();
std::filesystem::path launcher_program_path();
// GetFinalPathNameByHandleW without its "\\?\" prefix.
std::wstring handle_final_path(HANDLE handle);

void check_pinned_path(HANDLE handle, const std::filesystem::path& path, bool is_folder);
void check_protected_acl(HANDLE handle, bool strict, std::wstring_view user_sid, RunFolderSecurity& security);
void require_local_path(const std::filesystem::path& path);

using FolderPins = std::vector<qor::UniqueKernelHandle>;
FolderPins pin_path_chain(const std::filesystem::path& path, bool check_acl, RunFolderSecurity& security);

// Creates the folder with `sddl` (when given) or opens it, then requires
// the strict rule. A folder that must be new is never reused. `created`,
// when given, is set as soon as this call has made the folder, so that a
// caller can remove it again when a later check fails.
qor::UniqueKernelHandle open_protected_folder(const std::filesystem::path& path, const wchar_t* sddl, bool must_create,
                                              std::wstring_view user_sid, RunFolderSecurity& security,
                                              bool* created_here = nullptr);

// Writes one embedded file as a new file, verifies it, and returns a pin
// that shares only reading.
qor::UniqueKernelHandle place_embedded_file(const std::filesystem::path& run_folder, const EmbeddedFile& row,
                                            const wchar_t* sddl,
                                            RunFolderSecurity& security);

qor::UniqueKernelHandle pin_placed_file(const std::filesystem::path& path, bool check_acl, std::wstring_view user_sid,
                                        RunFolderSecurity& security);

// Keeps the launcher's own file open with read sharing only; while an
// update may still replace it, with delete sharing until repin() succeeds.
class SourceImagePin {
public:
    struct Opened {
        qor::UniqueKernelHandle handle;
        std::uint32_t error = 0;
        bool repin_pending = false;
    };
    static Opened open(const std::filesystem::path& path, bool allow_reopen);

    SourceImagePin(const std::filesystem::path& path, Opened opened)
        : path_(path), handle_(std::move(opened.handle)), repin_pending_(opened.repin_pending) {}

    // False while the updater still holds the file; Failure when the file
    // became another one.
    bool repin();
    HANDLE handle() const noexcept { return handle_.get(); }
    bool repin_pending() const noexcept { return repin_pending_; }

private:
    const std::filesystem::path& path_;
    qor::UniqueKernelHandle handle_;
    bool repin_pending_ = false;
};
