#include "files/outgoing_file_win.h"

#include <bcrypt.h>

#include <vector>

#include "files/file_messages.h"
#include "files/local_paths.h"
#include "files/local_paths_win.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

class CngSha256 final : public Sha256State {
public:
    bool start() {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            return false;
        }
        DWORD object_length = 0;
        ULONG written = 0;
        if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm_.get(), BCRYPT_OBJECT_LENGTH,
                                              reinterpret_cast<PUCHAR>(&object_length), sizeof(object_length),
                                              &written, 0))) {
            return false;
        }
        object_.resize(object_length);
        return BCRYPT_SUCCESS(
            BCryptCreateHash(algorithm_.get(), hash_.put(), object_.data(), object_length, nullptr, 0, 0));
    }

    bool update(std::string_view bytes) override {
        if (!hash_ || bytes.size() > ULONG_MAX) return false;
        return BCRYPT_SUCCESS(BCryptHashData(hash_.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                             static_cast<ULONG>(bytes.size()), 0));
    }

    std::string finish_hex() override {
        UCHAR digest[32];
        if (!hash_ || !BCRYPT_SUCCESS(BCryptFinishHash(hash_.get(), digest, sizeof(digest), 0))) return {};
        hash_.reset();
        constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (UCHAR b : digest) {
            text.push_back(kHex[b >> 4]);
            text.push_back(kHex[b & 15]);
        }
        return text;
    }

private:
    // The hash object lives in object_, so the handle is declared after it
    // and destroyed first.
    qor::UniqueAlgorithm algorithm_;
    std::vector<UCHAR> object_;
    qor::UniqueHash hash_;
};

class LocalSource final : public OutgoingSource {
public:
    LocalSource(qor::UniqueKernelHandle file, PinList pins) : file_(std::move(file)), pins_(std::move(pins)) {}

    bool still_plain_with_size(std::uint64_t size) override {
        LARGE_INTEGER now{};
        return is_plain_local_file(file_.get()) && GetFileSizeEx(file_.get(), &now) &&
               static_cast<std::uint64_t>(now.QuadPart) == size;
    }

    bool read_exact(std::string& out, std::size_t size) override {
        out.assign(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
            if (!ReadFile(file_.get(), out.data() + done, want, &got, nullptr) || got == 0) {
                out.clear();
                return false;
            }
            done += got;
        }
        return true;
    }

private:
    qor::UniqueKernelHandle file_;
    PinList pins_;  // the folders stay pinned while the file is sent
};

}  // namespace

std::unique_ptr<Sha256State> make_sha256_state() {
    auto state = std::make_unique<CngSha256>();
    if (!state->start()) return nullptr;
    return state;
}

bool is_plain_local_file(HANDLE file) {
    if (GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           info.nNumberOfLinks == 1;
}

std::unique_ptr<FileState> open_outgoing_file(const std::wstring& path, const std::string& session,
                                              std::uint64_t epoch, std::wstring& error) {
    auto file = std::make_unique<FileState>();
    file->name = wide_to_utf8(last_component(path));
    file->transfer_id = qor::random_string(32, "0123456789abcdef");
    file->last_activity = GetTickCount64();
    file->digest = make_sha256_state();
    PinList pins;
    if (!file->digest || !pin_parent_folders(path, pins)) {
        error = L"안전한 로컬 일반 파일만 보낼 수 있습니다. 링크·네트워크 경로는 사용할 수 없습니다.";
        return nullptr;
    }
    qor::UniqueKernelHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER size{};
    if (!handle || !is_plain_local_file(handle.get()) || !GetFileSizeEx(handle.get(), &size) || size.QuadPart < 0) {
        error = L"파일을 읽을 수 없습니다. 접근 권한·사용 중 여부와 일반 파일인지 확인해 주세요.";
        return nullptr;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > max_file_size) {
        error = L"개별 파일 전송 크기는 64 GiB까지입니다.";
        return nullptr;
    }
    file->size = static_cast<std::uint64_t>(size.QuadPart);
    file->session = session;
    file->epoch = epoch;
    file->source = std::make_unique<LocalSource>(std::move(handle), std::move(pins));
    return file;
}

}  // namespace qor::direct::files
