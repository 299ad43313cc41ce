// The credential files: what a first start writes, what a later start
// accepts, and that a bad file is refused and left as it was.
#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

#include "foundation/utilities.h"
#include "host/device_credentials.h"
#include "host/server_messages.h"

namespace {

namespace fs = std::filesystem;

class DeviceCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / (L"vln-credentials-" + qor::utf8_to_utf16(qor::random_string(8, "0123456789abcdef")));
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void write(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::size_t files_in_folder() {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file();
        return n;
    }
    fs::path folder;
};

TEST_F(DeviceCredentialsTest, FirstStartWritesBothFilesAndLaterStartsReadThem) {
    std::string id_cache, secret_cache;
    const DeviceCredential id = load_or_create_credential(id_cache, folder / device_id_file_name, CredentialStorage::plain);
    const DeviceCredential secret =
        load_or_create_credential(secret_cache, folder / device_secret_file_name, CredentialStorage::protected_);
    ASSERT_EQ(id.status, DeviceCredentialStatus::ok);
    ASSERT_EQ(secret.status, DeviceCredentialStatus::ok);
    EXPECT_TRUE(is_device_credential(id.value));
    EXPECT_TRUE(is_device_credential(secret.value));
    EXPECT_NE(id.value, secret.value);
    // The id file is the 64 characters and nothing else; the secret file
    // never holds the secret in the clear.
    EXPECT_EQ(read(folder / device_id_file_name), id.value);
    const std::string record = read(folder / device_secret_file_name);
    EXPECT_EQ(record.substr(0, 4), "VLNS");
    EXPECT_EQ(record.find(secret.value), std::string::npos);
    EXPECT_EQ(files_in_folder(), 2u);  // no temporary file left behind

    // A new process reads the same values; a filled cache is not re-read.
    std::string id2, secret2;
    EXPECT_EQ(load_or_create_credential(id2, folder / device_id_file_name, CredentialStorage::plain).value, id.value);
    EXPECT_EQ(
        load_or_create_credential(secret2, folder / device_secret_file_name, CredentialStorage::protected_).value,
        secret.value);
    fs::remove(folder / device_id_file_name);
    EXPECT_EQ(load_or_create_credential(id2, folder / device_id_file_name, CredentialStorage::plain).value, id.value);
}

TEST_F(DeviceCredentialsTest, BadFilesAreRefusedAndLeftUnchanged) {
    const std::string hex(64, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        CredentialStorage storage;
    };
    for (const Case& c : {
             Case{"line end after the id", hex + "\n", CredentialStorage::plain},
             Case{"upper case id", std::string(64, 'A'), CredentialStorage::plain},
             Case{"short id", std::string(63, 'a'), CredentialStorage::plain},
             Case{"empty id", std::string(), CredentialStorage::plain},
             Case{"plain secret with a line end", hex + "\r\n", CredentialStorage::protected_},
             Case{"record of another program", "VLNS" + std::string(200, 'x'), CredentialStorage::protected_},
             Case{"blob without our entropy", std::string(), CredentialStorage::protected_},
         }) {
        std::string bytes = c.bytes;
        if (std::string(c.name) == "blob without our entropy") {
            // A real DPAPI blob of this user, made without the entropy.
            DATA_BLOB in{64, reinterpret_cast<BYTE*>(const_cast<char*>(hex.data()))}, out{};
            ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
            const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
            LocalFree(out.pbData);
            const std::uint32_t size = static_cast<std::uint32_t>(12 + blob.size());
            bytes = std::string("VLNS\x01\0\0\0", 8) + std::string(reinterpret_cast<const char*>(&size), 4) + blob;
        }
        const fs::path path = folder / L"credential.txt";
        write(path, bytes);
        std::string cache;
        const DeviceCredential got = load_or_create_credential(cache, path, c.storage);
        EXPECT_EQ(got.status, DeviceCredentialStatus::unreadable) << c.name;
        EXPECT_TRUE(got.value.empty()) << c.name;
        EXPECT_TRUE(cache.empty()) << c.name;
        EXPECT_EQ(read(path), bytes) << c.name;
    }
}

TEST_F(DeviceCredentialsTest, DirectoryInPlaceOfTheFileIsUnreadable) {
    fs::create_directories(folder / device_id_file_name);
    std::string cache;
    EXPECT_EQ(load_or_create_credential(cache, folder / device_id_file_name, CredentialStorage::plain).status,
              DeviceCredentialStatus::unreadable);
    EXPECT_EQ(read_credential_file(folder / device_id_file_name, 64).status, CredentialFileRead::Status::unusable);
    EXPECT_EQ(read_credential_file(folder / L"absent.txt", 64).status, CredentialFileRead::Status::absent);
}

TEST_F(DeviceCredentialsTest, OnlyTheMissingSecretIsCreated) {
    const std::string id = qor::random_string(64, "0123456789abcdef");
    write(folder / device_id_file_name, id);
    std::string id_cache, secret_cache;
    EXPECT_EQ(load_or_create_credential(id_cache, folder / device_id_file_name, CredentialStorage::plain).value, id);
    EXPECT_EQ(load_or_create_credential(secret_cache, folder / device_secret_file_name, CredentialStorage::protected_)
                  .status,
              DeviceCredentialStatus::ok);
    EXPECT_EQ(read(folder / device_id_file_name), id);
}

TEST_F(DeviceCredentialsTest, PlainSecretOfAnEarlierBuildIsRewrittenProtected) {
    const std::string plain = qor::random_string(64, "0123456789abcdef");
    write(folder / device_secret_file_name, plain);
    std::string cache;
    const DeviceCredential got =
        load_or_create_credential(cache, folder / device_secret_file_name, CredentialStorage::protected_);
    EXPECT_EQ(got.status, DeviceCredentialStatus::ok);
    EXPECT_EQ(got.value, plain);
    const std::string record = read(folder / device_secret_file_name);
    EXPECT_EQ(unprotect_credential(record), plain);
    EXPECT_EQ(record.find(plain), std::string::npos);
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(DeviceCredentialsTest, AtomicWriteNeverReplacesAnExistingFile) {
    const fs::path path = folder / L"target.txt";
    ASSERT_TRUE(write_file_atomically(path, "first"));
    EXPECT_FALSE(write_file_atomically(path, "second"));
    EXPECT_EQ(read(path), "first");
    EXPECT_EQ(files_in_folder(), 1u);
    // Only the protected rewrite of an earlier plain file replaces it.
    EXPECT_TRUE(write_protected_file_atomically(path, "third", true));
    EXPECT_EQ(read(path), "third");
    EXPECT_FALSE(write_protected_file_atomically(path, "fourth", false));
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(DeviceCredentialsTest, SecretFileIsForTheUserAndSystemOnly) {
    // Wine keeps no file security descriptors, so what is shown here is the
    // descriptor the file is created with.
    const std::wstring sddl = user_only_file_sddl();
    ASSERT_FALSE(sddl.empty());
    EXPECT_EQ(sddl.rfind(L"D:P(A;;FA;;;SY)(A;;FA;;;S-1-5-", 0), 0u) << sddl;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 2);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    LocalFree(descriptor);

    // The record round-trips only with our entropy and only as a whole.
    const std::string value(64, 'c');
    const std::string record = protect_credential(value);
    EXPECT_EQ(unprotect_credential(record), value);
    EXPECT_TRUE(unprotect_credential(record.substr(0, record.size() - 1)).empty());
    std::string tampered = record;
    tampered[tampered.size() / 2] ^= 0x55;
    EXPECT_TRUE(unprotect_credential(tampered).empty());
}

TEST(DeviceName, IsTheComputerNameOrTheFallback) {
    const std::string name = device_name();
    EXPECT_FALSE(name.empty());
    wchar_t buffer[16] = {};
    DWORD size = 16;
    if (GetComputerNameW(buffer, &size)) {
        EXPECT_EQ(name, qor::utf16_to_utf8(std::wstring_view(buffer, size)));
    } else {
        EXPECT_EQ(name, "고객 PC");
    }
}

}  // namespace
