// A received file on disk: its temporary file beside the new save name in
// the receive folder, the identity it had when the last byte was written,
// and the removal and rename through its own handle.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "files/local_paths_win.h"
#include "files/transfer_engine.h"
#include "foundation/unique_handle.h"

namespace qor::direct::files {

// The identity of a written file: its volume, file index and size.
struct FileStamp {
    BY_HANDLE_FILE_INFORMATION info{};
    // `file` is a plain local file with the same volume, index and size.
    bool matches(HANDLE file) const;
};

// Marks the open file for deletion and closes it; false when it stays.
bool discard_by_handle(qor::UniqueKernelHandle& file);

// Gives the open file (opened with DELETE) the name `target`, never
// replacing an existing file.
bool rename_by_handle(HANDLE file, const std::wstring& target);

// ".vln-" + id + ".part" + the target's extension, in the target's folder.
std::wstring temporary_path_for(const std::wstring& target, const std::string& transfer_id);

class LocalIncomingFile final : public IncomingFile {
public:
    LocalIncomingFile(std::wstring folder, std::wstring target, std::wstring temporary, qor::UniqueKernelHandle file,
                      PinList pins);
    ~LocalIncomingFile() override;

    bool write(std::string_view bytes) override;
    bool seal() override;
    bool discard() override;
    std::wstring target_name() const override;
    std::wstring folder() const override { return folder_; }

    const std::wstring& target_path() const { return target_; }
    const std::wstring& temporary_path() const { return temporary_; }
    const FileStamp& stamp() const { return stamp_; }
    // Closes the written file; the temporary file stays on disk for the save.
    void close() { file_.reset(); }
    PinList take_pins() { return std::move(pins_); }

private:
    std::wstring folder_;
    std::wstring target_;
    std::wstring temporary_;
    qor::UniqueKernelHandle file_;
    PinList pins_;
    FileStamp stamp_;
};

// Prepares Downloads\VLN Remote Support, chooses a new name for `name` there
// and creates the temporary file of transfer `id` with every check.
std::unique_ptr<IncomingFile> open_incoming_file(const std::string& name, const std::string& id,
                                                 IncomingRefusal& why);

// The same below a given folder (tests use a folder of their own).
std::unique_ptr<IncomingFile> open_incoming_file_in(const std::wstring& folder, PinList folder_pins,
                                                    const std::string& name, const std::string& id,
                                                    IncomingRefusal& why);

// The temporary file of transfer `id` for exactly `target` in `folder`,
// which must not exist yet.
std::unique_ptr<IncomingFile> open_incoming_file_at(const std::wstring& folder, const std::wstring& target,
                                                    PinList pins, const std::string& id, IncomingRefusal& why);

}  // namespace qor::direct::files
