#include <gtest/gtest.h>

#include <string>

#include "foundation/ascii_case.h"
#include "foundation/utilities.h"

namespace {

// The two rules side by side: Windows' ordinal folding for what Windows
// names, ASCII folding for protocol tokens. They differ only where a letter
// outside ASCII differs in case, as a folder under a Program Files path of
// another language may.
TEST(CaseRules, WindowsNamesFoldEveryLetterTokensOnlyAscii) {
    const struct {
        const char* name;
        std::wstring a;
        std::wstring b;
        bool windows;
        bool ascii;
    } cases[] = {
        {"a program name in other ASCII case", L"VLN-Host.exe", L"vln-host.EXE", true, true},
        {"the letters at both ends of the alphabet", L"AaZz", L"aAzZ", true, true},
        {"the unit before a is no lower-case at sign", L"`", L"@", false, false},
        {"the unit after z is no lower-case bracket", L"{", L"[", false, false},
        {"a run folder under a French Program Files", L"C:\\Programmes\\\u00C9quipe\\run", L"C:\\PROGRAMMES\\\u00E9quipe\\RUN",
         true, false},
        {"a Cyrillic folder name", L"\u041F\u0430\u043F\u043A\u0430", L"\u041F\u0410\u041F\u041A\u0410", true, false},
        {"a Greek folder name", L"\u03B1\u03B2\u03B3", L"\u0391\u0392\u0393", true, false},
        {"an accented letter is another letter", L"Default", L"D\u00E9fault", false, false},
        {"sharp s is not SS", L"stra\u00DFe", L"STRASSE", false, false},
        {"lengths differ", L"Winlogon", L"Winlogon ", false, false},
        {"a NUL inside is compared too", std::wstring(L"a\0b", 3), std::wstring(L"a\0c", 3), false, false},
        {"both empty", L"", L"", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qor::same_windows_name(c.a, c.b), c.windows) << c.name;
        EXPECT_EQ(qor::same_windows_name(c.b, c.a), c.windows) << c.name;
        EXPECT_EQ(qor::equal_ignoring_ascii_case(c.a, c.b), c.ascii) << c.name;
    }
}

}  // namespace
