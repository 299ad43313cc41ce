#include <windows.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

namespace {

using ::testing::IsEmpty;

struct Vector {
    std::string plain;
    std::string encoded;
};

// RFC 4648, section 10, plus bytes that reach '+' and '/'.
const Vector kBase64[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
    {std::string("\0\0\0\0", 4), "AAAAAA=="},
};

TEST(Base64, BothEncodersGiveTheRfcText) {
    for (const auto& v : kBase64) {
        EXPECT_EQ(qor::base64_encode(v.plain), v.encoded);
        EXPECT_EQ(qor::base64_encode_bytes(v.plain), v.encoded);
        EXPECT_EQ(qor::base64_decode(v.encoded), v.plain) << v.encoded;
    }
}

TEST(Base64, LongInputHasNoLineBreaksAndRoundTrips) {
    // CryptoAPI breaks lines every 64 characters unless told not to.
    const std::string bytes = qor::random_bytes(3000);
    const std::string text = qor::base64_encode(bytes);
    EXPECT_EQ(text.size(), 4000u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text, qor::base64_encode_bytes(bytes));
    EXPECT_EQ(qor::base64_decode(text), bytes);
    for (std::size_t n = 0; n < 40; ++n) {
        const std::string part = bytes.substr(0, n);
        EXPECT_EQ(qor::base64_encode(part), qor::base64_encode_bytes(part)) << n;
    }
}

TEST(Base64, TextThatDoesNotDecodeGivesNothing) {
    // The platform decoder alone would give "foobar" for the data-after-padding
    // case and accept the ones with white space or missing padding.
    for (const char* text : {"", "Zm9v!", "Zm9v*mFy", "Zm9v\x80", "@@@@", "Zm9vYmFy=Zm9v", "Zm9v YmFy", "Zm9vYg",
                             "Zm9vYh==", "Zm9v\r\nYmFy"}) {
        EXPECT_THAT(qor::base64_decode(text), IsEmpty()) << text;
    }
}

TEST(Utf, ConvertsBothWays) {
    const std::string korean = "\xEB\xB2\xA8\xEB\x85\xB8\xEB\xA5\xB4";  // 벨노르
    EXPECT_EQ(qor::utf8_to_utf16(korean), L"\uBCA8\uB178\uB974");
    EXPECT_EQ(qor::utf16_to_utf8(L"\uBCA8\uB178\uB974"), korean);
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
    EXPECT_EQ(qor::utf8_to_utf16(emoji), std::wstring(L"\xD83D\xDE00"));
    EXPECT_EQ(qor::utf16_to_utf8(std::wstring(L"\xD83D\xDE00")), emoji);
    EXPECT_EQ(qor::utf8_to_utf16(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_THAT(qor::utf8_to_utf16(""), IsEmpty());
    EXPECT_THAT(qor::utf16_to_utf8(L""), IsEmpty());
}

TEST(Utf, RefusesInvalidUtf8) {
    const char* const bad[] = {
        "\xED\xA0\x80",      // encoded high surrogate
        "\xED\xBF\xBF",      // encoded low surrogate
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong "/" in three bytes
        "\xF0\x80\x80\xAF",  // overlong "/" in four bytes
        "abc\xE2\x82",       // truncated sequence at the end
        "\x80",              // lone continuation byte
        "\xFF",
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "ok\xC3(",           // lead byte followed by a non-continuation
    };
    for (const char* text : bad) EXPECT_THAT(qor::utf8_to_utf16(text), IsEmpty()) << text;
}

TEST(Utf, RefusesUnpairedSurrogates) {
    const std::wstring bad[] = {
        std::wstring(1, L'\xD800'),
        std::wstring(L"a") + L'\xDC00' + L"b",
        std::wstring(L"x") + L'\xD83D',
        std::wstring(1, L'\xDE00') + L'\xD83D',
    };
    for (const auto& text : bad) EXPECT_THAT(qor::utf16_to_utf8(text), IsEmpty());
}

TEST(Random, GivesTheRequestedSizeAndDiffers) {
    EXPECT_THAT(qor::random_bytes(0), IsEmpty());
    for (std::size_t n : {1u, 16u, 32u, 4096u}) EXPECT_EQ(qor::random_bytes(n).size(), n);
    // 2^-256 chance of a false failure.
    EXPECT_NE(qor::random_bytes(32), qor::random_bytes(32));
    // A zero-filled buffer left unfilled would show as a long run of zeros.
    EXPECT_NE(qor::random_bytes(64), std::string(64, '\0'));
}

TEST(Random, StringsUseOnlyTheAlphabet) {
    EXPECT_THAT(qor::random_string(0, "0123456789abcdef"), IsEmpty());
    EXPECT_THAT(qor::random_string(32, ""), IsEmpty());
    EXPECT_EQ(qor::random_string(5, "x"), "xxxxx");
    const std::string text = qor::random_string(4096, "0123456789abcdef");
    ASSERT_EQ(text.size(), 4096u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Every hex digit shows up in 4096 draws (each is missing with chance ~1e-115).
    EXPECT_EQ(std::set<char>(text.begin(), text.end()).size(), 16u);
}

TEST(Sha256, MatchesPublishedVectors) {
    // FIPS 180-2 examples and the empty message.
    EXPECT_EQ(qor::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(qor::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(qor::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string million(1000000, 'a');
    EXPECT_EQ(qor::sha256_hex(million.data(), million.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Run by the sha256sum comparison test, which names a file and the digest
// that the Linux tool computed for it.
TEST(Sha256, MatchesSha256sumOfAFile) {
    const char* path = std::getenv("VLN_SHA256_FILE");
    const char* expected = std::getenv("VLN_SHA256_EXPECTED");
    if (!path || !expected) GTEST_SKIP() << "run through foundation_sha256sum";
    std::string content;
    ASSERT_TRUE(qor::read_whole_file(qor::utf8_to_utf16(path), content));
    EXPECT_GT(content.size(), 0u);
    EXPECT_EQ(qor::sha256_hex(content), expected);
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / (L"vln-util-" + qor::utf8_to_utf16(qor::random_string(12, "abcdef")));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
};

using ReadWholeFile = TempFolder;

TEST_F(ReadWholeFile, ReadsExactBytesAndReplacesTheOutput) {
    const std::string bytes = std::string("a\0\r\n\x1a", 5) + qor::random_bytes(200000);
    const auto path = folder_ / L"파일.bin";
    { std::ofstream(path, std::ios::binary) << bytes; }
    std::string out = "old content";
    ASSERT_TRUE(qor::read_whole_file(path, out));
    EXPECT_EQ(out, bytes);

    const auto empty = folder_ / L"empty";
    { std::ofstream(empty, std::ios::binary); }
    ASSERT_TRUE(qor::read_whole_file(empty, out));
    EXPECT_THAT(out, IsEmpty());
}

TEST_F(ReadWholeFile, ReadsAFileAnotherHandleHasOpenForWriting) {
    const auto path = folder_ / L"open.txt";
    qor::UniqueKernelHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(writer.get(), "hello", 5, &written, nullptr));
    std::string out;
    ASSERT_TRUE(qor::read_whole_file(path, out));
    EXPECT_EQ(out, "hello");
}

TEST_F(ReadWholeFile, FailsWhenMissingAndKeepsTheOutput) {
    std::string out = "kept";
    EXPECT_FALSE(qor::read_whole_file(folder_ / L"missing", out));
    EXPECT_FALSE(qor::read_whole_file(folder_, out));  // a folder is not a file
    EXPECT_EQ(out, "kept");
}

std::filesystem::path local_app_data() {
    PWSTR known = nullptr;
    EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known), S_OK);
    std::filesystem::path path(known ? known : L"");
    ::CoTaskMemFree(known);
    return path;
}

// Runs before the folder is made by the next test. Other programs of the test
// run may use the real folder, so it is never removed here: with the folder
// already present there is nothing to show.
TEST(Folders, DataFolderPathStaysWhenTheFolderCannotBeMade) {
    const auto folder = local_app_data() / L"VLN Remote Support";
    if (std::filesystem::exists(folder)) GTEST_SKIP() << "the data folder exists already";
    // A plain file with the folder's name blocks its creation.
    { std::ofstream(folder, std::ios::binary) << "x"; }
    ASSERT_TRUE(std::filesystem::is_regular_file(folder));
    EXPECT_EQ(qor::data_folder(), folder);
    std::error_code ignored;
    std::filesystem::remove(folder, ignored);
}

TEST(Folders, DataFolderIsCreatedUnderLocalAppData) {
    const auto folder = qor::data_folder();
    EXPECT_EQ(folder, local_app_data() / L"VLN Remote Support");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(Folders, ExecutableFolderHoldsThisProgram) {
    const auto folder = qor::executable_folder();
    ASSERT_FALSE(folder.empty());
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    EXPECT_EQ(folder, std::filesystem::path(self).parent_path());
    EXPECT_TRUE(std::filesystem::exists(folder / std::filesystem::path(self).filename()));
}

template <typename F>
F user32_function(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

// Where the system knows per-monitor v2 the process ends up with it; where it
// does not (Wine 8 refuses the context) the fallback still makes it DPI aware.
TEST(Dpi, MakesTheProcessDpiAware) {
    qor::enable_dpi_awareness();
    qor::enable_dpi_awareness();  // a second call must not undo the first
    EXPECT_TRUE(::IsProcessDPIAware());
    auto is_valid = user32_function<BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT)>("IsValidDpiAwarenessContext");
    auto current = user32_function<DPI_AWARENESS_CONTEXT(WINAPI*)()>("GetThreadDpiAwarenessContext");
    auto equal = user32_function<BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT)>(
        "AreDpiAwarenessContextsEqual");
    // Without per-monitor v2 the fallback above is all there is to see.
    if (!is_valid || !current || !equal || !is_valid(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    EXPECT_TRUE(equal(current(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
}

}  // namespace
