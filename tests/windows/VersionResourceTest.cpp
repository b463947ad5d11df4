// The version resource of the Windows module, read back as Explorer's Properties read it
// (GetFileVersionInfo): the file and product version, the product, the company, the copyright.
//
//   morvane_windows_version_tests [MODULE]     (default: the built module)

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Not const, because main can replace it before the tests run.
std::wstring modulePath = MORVANE_WINDOWS_MODULE_PATH;

/** The module's whole version resource, empty if it has none. */
std::vector<char> versionInfo()
{
    DWORD handle = 0;
    const auto size = GetFileVersionInfoSizeW (modulePath.c_str(), &handle);
    std::vector<char> data (size);
    // A size of 0 means the lookup failed, and the short circuit then skips the read. A failed
    // read also clears the buffer, so callers need only test for empty.
    if (size == 0 || !GetFileVersionInfoW (modulePath.c_str(), 0, size, data.data()))
        data.clear();
    return data;
}

std::wstring stringValue (std::vector<char>& info, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    // Looks in one fixed string table; a value filed under another gives an empty string.
    const auto path = std::wstring (L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW (info.data(), path.c_str(), &value, &length) || length == 0)
        return {};
    // The value points into info, so it is copied out as a string of its own.
    return std::wstring (static_cast<const wchar_t*> (value));
}
} // namespace

TEST (WindowsVersionResource, NamesTheProductItsVersionMakerAndLicence)
{
    auto info = versionInfo();
    ASSERT_FALSE (info.empty()) << "no version resource in the module";

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE (VerQueryValueW (info.data(), L"\\", reinterpret_cast<void**> (&fixed), &length));
    // Confirms that the block really is a fixed-info structure before its fields are compared.
    ASSERT_EQ (fixed->dwSignature, 0xfeef04bdu);
    // Each half packs two 16-bit numbers, the higher first: 1 and 0 here, 2 and 0 below, which
    // reads as 1.0.2.0.
    EXPECT_EQ (fixed->dwFileVersionMS, (1u << 16) | 0u);
    EXPECT_EQ (fixed->dwFileVersionLS, (2u << 16) | 0u);
    EXPECT_EQ (fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ (fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    // A VST3 module on Windows is a DLL.
    EXPECT_EQ (fixed->dwFileType, static_cast<DWORD> (VFT_DLL));

    struct Expected
    {
        const wchar_t* name;
        std::wstring text;
    };
    const Expected expected[] = {
        { L"ProductName", L"Morvane" },           { L"FileVersion", L"1.0.2" },
        { L"ProductVersion", L"1.0.2" },          { L"CompanyName", L"Halvorn" },
        { L"OriginalFilename", L"Morvane.vst3" },
    };
    for (const auto& e : expected)
        EXPECT_EQ (stringValue (info, e.name), e.text) << std::string (e.name, e.name + wcslen (e.name));

    const auto copyright = stringValue (info, L"LegalCopyright");
    EXPECT_NE (copyright.find (L"Halvorn"), std::wstring::npos);
    EXPECT_NE (copyright.find (L"GPL"), std::wstring::npos);
    EXPECT_NE (stringValue (info, L"FileDescription").find (L"Morvane"), std::wstring::npos);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // GoogleTest has already taken its own flags out of argv, so the first argument left is the
    // module.
    if (argc > 1)
        modulePath = std::wstring (argv[1], argv[1] + std::strlen (argv[1]));
    return RUN_ALL_TESTS();
}
