// What the trust checks are given of a real descriptor: the copy of owner,
// DACL and control from descriptors that Windows' own SDDL conversion made
// (set against this project's SDDL reader), and the security reader on a
// kernel object, whose descriptor Wine does keep.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/unique_handle.h"
#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"
#include "uac/installation.h"
#include "uac/sddl.h"
#include "uac/trust_facts.h"

namespace qor::uac {
namespace {

// Windows' conversion returns a self-relative descriptor, whose control word also carries
// SE_SELF_RELATIVE, so the tests compare just these two bits and not the whole word.
constexpr std::uint16_t kDaclBits = SE_DACL_PRESENT | SE_DACL_PROTECTED;

// Each text goes through Windows' conversion plus the copy, and separately through parse_sddl();
// both must agree. The texts include a DACL without entries ("D:P"), an owner without a DACL
// ("O:BU") and a DACL without an owner, so the optional fields are compared when empty as well as
// when filled.
TEST(SecurityReader, CopiesWhatTheSystemsConversionMade) {
    for (const char* text : {"O:SYD:P(A;;FA;;;SY)(A;;0x12019B;;;IU)", "O:BAD:(A;OICI;FA;;;BA)(D;;WD;;;WD)(A;IO;GA;;;CO)",
                             "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P",
                             "O:BU", "D:P(A;;FR;;;BU)"}) {
        SCOPED_TRACE(text);
        // Widening char by char is enough because the texts are plain ASCII.
        const std::wstring wide(text, text + std::char_traits<char>::length(text));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1, &descriptor,
                                                                         nullptr));
        const UniqueLocal owner_of_descriptor(descriptor);
        PSID owner = nullptr;
        PACL dacl = nullptr;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));

        const sd::SecurityDescriptor copied = copy_security_descriptor(owner, dacl, control);
        const std::optional<sd::SecurityDescriptor> expected = sd::parse_sddl(text);
        ASSERT_TRUE(expected);
        EXPECT_EQ(copied.owner, expected->owner);
        // The lists are compared as they stand, so entry order and flags count too, and a missing
        // DACL does not equal an empty one.
        EXPECT_EQ(copied.dacl, expected->dacl);
        EXPECT_EQ(copied.control & kDaclBits, expected->control & kDaclBits);
    }
}

// Creates a real pipe from the broker's SDDL and reads its descriptor back through the system
// reader, which covers GetSecurityInfo as well as the copy.
TEST(SecurityReader, ReadsTheDescriptorAKernelObjectKeeps) {
    // The process id keeps test runs going on at the same time from meeting on one pipe name.
    const std::wstring name = L"\\\\.\\pipe\\VLNSecurityReaderTest-" + std::to_wstring(GetCurrentProcessId());
    std::uint32_t error = 0;
    const UniqueKernelHandle pipe = create_pipe_server(name, kBrokerPipeSddl, &error);
    ASSERT_TRUE(pipe) << error;
    sd::SecurityDescriptor read;
    ASSERT_TRUE(system_security_reader().read(pipe.get(), read, error)) << error;
    const std::string sddl(kBrokerPipeSddl.begin(), kBrokerPipeSddl.end());
    EXPECT_EQ(read.dacl, sd::parse_sddl_dacl(sddl));
    // Comparing with the whole mask requires both bits: a DACL that is present but not protected
    // fails here.
    EXPECT_EQ(read.control & kDaclBits, kDaclBits);
    EXPECT_TRUE(read.owner);
}

}  // namespace
}  // namespace qor::uac
