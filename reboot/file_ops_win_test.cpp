// The file-operation table against the loader: each slot is the function the
// system's own DLL exports under that name, and every thread that asks first,
// all at once, gets the one table.
#include "reboot/file_ops.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace qor::host::reboot {
namespace {

// The function an address ends up in: the linker may place an import thunk
// (jmp qword ptr [rip+disp32]) in the program for a function it imports;
// the loader's answer is the address that thunk jumps through.
void* resolved(void* address) {
    const auto* code = static_cast<const std::uint8_t*>(address);
    if (code[0] != 0xFF || code[1] != 0x25) return address;
    std::int32_t displacement = 0;
    std::memcpy(&displacement, code + 2, sizeof displacement);
    void* target = nullptr;
    std::memcpy(&target, code + 6 + displacement, sizeof target);
    return target;
}

void* slot_address(auto function) { return resolved(reinterpret_cast<void*>(function)); }

TEST(FileOps, EachSlotIsTheExportOfItsName) {
    const FileOps& ops = file_ops();
    struct Slot {
        const char* name;
        void* address;
    };
    const std::array<Slot, 8> slots{{
        {"CreateFileW", slot_address(ops.CreateFileW)},
        {"CloseHandle", slot_address(ops.CloseHandle)},
        {"GetFileInformationByHandle", slot_address(ops.GetFileInformationByHandle)},
        {"GetSecurityInfo", slot_address(ops.GetSecurityInfo)},
        {"GetSecurityDescriptorControl", slot_address(ops.GetSecurityDescriptorControl)},
        {"GetAce", slot_address(ops.GetAce)},
        {"GetFileSizeEx", slot_address(ops.GetFileSizeEx)},
        {"ReadFile", slot_address(ops.ReadFile)},
    }};
    static_assert(sizeof(FileOps) == slots.size() * sizeof(void*), "eight slots and nothing else");
    const HMODULE kernel = LoadLibraryW(L"kernel32.dll");
    const HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    ASSERT_TRUE(kernel && advapi);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        void* exported = reinterpret_cast<void*>(GetProcAddress(kernel, slots[i].name));
        if (!exported) exported = reinterpret_cast<void*>(GetProcAddress(advapi, slots[i].name));
        ASSERT_NE(exported, nullptr) << slots[i].name;
        EXPECT_EQ(slots[i].address, exported) << "slot " << i << " " << slots[i].name;
        EXPECT_EQ(resolved(reinterpret_cast<void* const*>(&ops)[i]), exported) << "slot " << i << " out of its place";
    }
}

TEST(FileOps, OneTableForEveryThread) {
    std::vector<const FileOps*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &file_ops(); });
    for (auto& thread : threads) thread.join();
    for (const FileOps* table : seen) EXPECT_EQ(table, &file_ops());
}

}  // namespace
}  // namespace qor::host::reboot
