#include "update/update_roles.h"

#include <gtest/gtest.h>

#include "update/executable_image.h"
#include "update/update_failure.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

TEST(UpdateRoles, VersionGrammar) {
    for (const char* good : {"0.0.0", "2.3.9", "99999.99999.99999", "70000.0.0", "2.10.0"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(valid_version_text(good));
        EXPECT_NO_THROW(parse_version(good));
    }
    for (const char* bad : {"01.2.3", "1.2", "1.2.3.4", "100000.0.0", "1.2.3 ", " 1.2.3", "1..3", "", "a.b.c", "-1.2.3",
                            "1.2.03"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(valid_version_text(bad));
        EXPECT_THROW(parse_version(bad), std::runtime_error);
    }
    EXPECT_EQ(parse_version("99999.2.10"), (Version{99999, 2, 10}));
    EXPECT_LT(parse_version("2.9.9"), parse_version("2.10.0"));
    EXPECT_EQ(parse_version("2.3.9"), parse_version("2.3.9"));
}

TEST(UpdateRoles, RolesAndProgramNames) {
    EXPECT_TRUE(valid_role("host"));
    for (const char* bad : {"Host", "HOST", "host ", "", "updater"}) EXPECT_FALSE(valid_role(bad));
    EXPECT_TRUE(program_name_matches_role("host", L"C:\\x\\VLNHOST64.EXE"));
    EXPECT_TRUE(program_name_matches_role("host", L"C:\\x\\vln-host.exe"));
    EXPECT_FALSE(program_name_matches_role("host", L"C:\\x\\vlnhost32.exe"));
    EXPECT_FALSE(program_name_matches_role("host", L"C:\\x\\vlnhost64-old.exe"));
    EXPECT_FALSE(program_name_matches_role("viewer", L"C:\\x\\vlnhost64.exe"));
    EXPECT_TRUE(is_role_program_name(0, false, L"vlnhost32.exe"));
    EXPECT_FALSE(is_role_program_name(0, true, L"vlnhost32.exe"));
    EXPECT_FALSE(is_role_program_name(4, true, L"vlnhost64.exe"));
    EXPECT_TRUE(program_name_matches_role("collector", L"C:\\x\\vlncollector-2.3.9.exe"));
    EXPECT_TRUE(program_name_matches_role("collector", L"C:\\x\\VLNCollector.exe"));
    EXPECT_FALSE(program_name_matches_role("collector", L"C:\\x\\vlncollector_2.3.9.exe"));
    EXPECT_FALSE(program_name_matches_role("collector", L"C:\\x\\vlncollector-.exe"));
}

TEST(UpdateRoles, StartArguments) {
    std::wstring text;
    EXPECT_TRUE(accepted_start_arguments("host", {}, text));
    EXPECT_FALSE(accepted_start_arguments("host", {L"--managed"}, text));
    EXPECT_TRUE(accepted_start_arguments("server", {L"--managed"}, text));
    EXPECT_EQ(text, L"--managed");
    EXPECT_FALSE(accepted_start_arguments("server", {L"--managed", L"x"}, text));
    EXPECT_TRUE(accepted_start_arguments("collector", {L"--start-collection"}, text));
    EXPECT_TRUE(check_plan_arguments("host", ""));
    EXPECT_FALSE(check_plan_arguments("host", "--managed"));
    EXPECT_TRUE(check_plan_arguments("server", "--managed"));
    EXPECT_FALSE(check_plan_arguments("server", "--start-collection"));
}

TEST(UpdateRoles, PipeAndFolderNames) {
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(update_pipe_name(4242, "host", nonce, false),
              L"\\\\.\\pipe\\Velnor.RemoteSupport.Update220.host.windows-x64.Apply.4242.0123456789abcdef0123456789abcdef");
    EXPECT_EQ(update_pipe_name(7, "server", nonce, true),
              L"\\\\.\\pipe\\Velnor.RemoteSupport.Update220.server.windows-x64.Restart.7.0123456789abcdef0123456789abcdef");
    const auto code = [](auto&& f) {
        try {
            f();
            return 0;
        } catch (const native220::Failure& e) {
            return e.code();
        }
    };
    EXPECT_EQ(code([&] { update_pipe_name(1, "Host", nonce, false); }), 13);
    EXPECT_EQ(code([&] { update_pipe_name(0, "host", nonce, false); }), 13);
    EXPECT_EQ(code([&] { update_pipe_name(1, "host", "0123456789ABCDEF0123456789ABCDEF", false); }), 13);
    EXPECT_EQ(rollback_folder_name(L"C:\\VLN\\vlnhost64.exe", nonce), L"C:\\VLN\\.vln-update220-" + from_utf8(nonce));
    EXPECT_EQ(probe_folder_name(L"C:\\VLN\\vlnhost64.exe", nonce), L"C:\\VLN\\.vln-update220-probe-" + from_utf8(nonce));
    EXPECT_EQ(code([&] { rollback_folder_name(L"C:\\VLN\\vlnhost64.exe", "abc"); }), 13);
}

TEST(UpdateText, ConversionsHexAndQuoting) {
    EXPECT_EQ(to_utf8(from_utf8("벨노르 \xF0\x9F\x98\x80")), "벨노르 \xF0\x9F\x98\x80");
    EXPECT_EQ(from_utf8("\xF0\x9F\x98\x80").size(), 2u);
    EXPECT_THROW(from_utf8("a\x80"), native220::Failure);  // a lone continuation byte
    EXPECT_THROW(to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))), native220::Failure);
    EXPECT_THROW(from_utf8(std::string(32769, 'a')), native220::Failure);
    EXPECT_EQ(decode_hex("0a"), std::vector<std::uint8_t>{0x0A});
    for (const char* bad : {"0A", "abc", "", "0g"}) EXPECT_THROW(decode_hex(bad), std::runtime_error);
    EXPECT_EQ(to_hex(decode_hex("00ff10")), "00ff10");
    EXPECT_EQ(quote_program_path(L"C:\\a b\\x.exe"), L"\"C:\\a b\\x.exe\"");
    EXPECT_THROW(quote_program_path(L"C:\\a\"b\\x.exe"), native220::Failure);
}

TEST(UpdateFailure, CodeAndText) {
    EXPECT_EQ(native220::Failure(0).code(), 13);
    EXPECT_EQ(native220::Failure(1223).code(), 1223);
    EXPECT_STREQ(native220::Failure(1223).what(), "vln_update_validation_failed");
}

std::vector<std::uint8_t> pe_image(std::uint16_t machine, std::uint16_t characteristics, std::uint16_t magic,
                                   std::size_t size = 65536) {
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[0] = 'M', bytes[1] = 'Z';
    const std::uint32_t e = 0x80;
    bytes[60] = e;
    bytes[e] = 'P', bytes[e + 1] = 'E';
    bytes[e + 4] = machine & 0xFF, bytes[e + 5] = machine >> 8;
    bytes[e + 22] = characteristics & 0xFF, bytes[e + 23] = characteristics >> 8;
    bytes[e + 24] = magic & 0xFF, bytes[e + 25] = magic >> 8;
    return bytes;
}

TEST(ExecutableImage, OnlyX64ExecutablesOfAtLeast64KiB) {
    const auto ok = [](const std::vector<std::uint8_t>& b) {
        try {
            require_executable_image(b.data(), b.size());
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    EXPECT_TRUE(ok(pe_image(0x8664, 0x0022, 0x20B)));
    EXPECT_FALSE(ok(pe_image(0x8664, 0x2022, 0x20B)));          // a DLL
    EXPECT_FALSE(ok(pe_image(0x014C, 0x0102, 0x10B)));          // 32-bit
    EXPECT_FALSE(ok(pe_image(0x8664, 0x0020, 0x20B)));          // not executable
    EXPECT_FALSE(ok(pe_image(0x8664, 0x0022, 0x20B, 65535)));   // too small
    auto far = pe_image(0x8664, 0x0022, 0x20B);
    far[60] = 0xC0, far[61] = 0xFF;  // header offset at the very end
    EXPECT_FALSE(ok(far));
}

TEST(ExecutableImage, FixedFileVersionMustBeTheManifestVersionWithBuildZero) {
    const auto block = [](std::uint32_t ms, std::uint32_t ls, std::uint32_t signature = 0xFEEF04BD) {
        std::vector<std::uint8_t> b(52, 0);
        const auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(0, signature);
        put(8, ms);
        put(12, ls);
        put(16, 0x00070000);  // a product version that differs is not read
        return b;
    };
    const auto code = [](const std::vector<std::uint8_t>& b, const char* version) {
        try {
            check_fixed_file_version(b.data(), b.size(), version);
            return 0;
        } catch (const native220::Failure& f) {
            return f.code();
        } catch (const std::runtime_error&) {
            return -1;
        }
    };
    EXPECT_EQ(code(block(0x00020003, 0x00090000), "2.3.9"), 0);
    EXPECT_EQ(code(block(0x00020003, 0x00090001), "2.3.9"), 13);  // 2.3.9.1
    EXPECT_EQ(code(block(0x00020003, 0x00090000), "2.3.10"), 13);
    EXPECT_EQ(code(block(0x00020003, 0x00090000, 0), "2.3.9"), 13);
    EXPECT_EQ(code(block(0, 0), "70000.0.0"), 13);
    auto short_block = block(0x00020003, 0x00090000);
    short_block.resize(51);
    EXPECT_EQ(code(short_block, "2.3.9"), 13);
    // What a program reads of its own resource as the version it runs.
    const auto own = block(0x00020004, 0x00000000);
    EXPECT_EQ(version_text(fixed_file_version(own.data(), own.size())), "2.4.0");
    const auto wide = block(0xFFFF0010, 0x00090000);
    EXPECT_EQ(version_text(fixed_file_version(wide.data(), wide.size())), "65535.16.9");

    // The resource data around the block: lengths, type, key, padding.
    const auto resource = [&](std::string_view key, std::uint16_t value_length) {
        std::vector<std::uint8_t> r(40, 0);
        for (std::size_t i = 0; i < key.size(); ++i) r[6 + 2 * i] = static_cast<std::uint8_t>(key[i]);
        r.insert(r.end(), own.begin(), own.end());
        r.resize(r.size() + 64, 0);  // the string and translation tables
        r[0] = static_cast<std::uint8_t>(r.size()), r[1] = static_cast<std::uint8_t>(r.size() >> 8);
        r[2] = static_cast<std::uint8_t>(value_length);
        return r;
    };
    const auto resource_code = [](const std::vector<std::uint8_t>& r) {
        try {
            return static_cast<int>(resource_file_version(r.data(), r.size()).minor);
        } catch (const native220::Failure& f) {
            return -f.code();
        }
    };
    EXPECT_EQ(resource_code(resource("VS_VERSION_INFO", 52)), 4);
    EXPECT_EQ(resource_code(resource("VS_VERSION_INFX", 52)), -13);
    EXPECT_EQ(resource_code(resource("VS_VERSION_INFO", 51)), -13);
    auto cut = resource("VS_VERSION_INFO", 52);
    cut.resize(80);  // shorter than its own length
    EXPECT_EQ(resource_code(cut), -13);
}

}  // namespace
}  // namespace vlupdate::core220
