// The built bundle's machine code. The plug-in must load and run on any x86-64 processor, so AVX
// (VEX-encoded) instructions may appear only in the AVX2 paths, which run only where
// detectInstructionSet() found AVX2, and which are named for it; and no code may fuse a multiply
// and an add, which would round differently from the paths that do not.

#include "tools/hosting/PluginHost.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace
{
bool isFusedMultiplyAdd (const std::string& mnemonic)
{
    for (const char* prefix : { "vfmadd", "vfmsub", "vfnmadd", "vfnmsub" })
        if (mnemonic.rfind (prefix, 0) == 0)
            return true;
    return false;
}

struct Disassembly
{
    std::set<std::string> functionsUsingAvx, functionsFusingMultiplyAdd;
    int numFunctions = 0;
};

/** objdump -d's listing: a line "<address> <name>:" opens each function, then one line per
    instruction, "\t<mnemonic> <operands>" after the address. */
Disassembly disassemble (const juce::File& sharedObject)
{
    Disassembly result;
    juce::ChildProcess objdump;
    if (!objdump.start (
            juce::StringArray { "objdump", "-d", "--no-show-raw-insn", "-C", sharedObject.getFullPathName() }))
        return result;

    std::istringstream lines (objdump.readAllProcessOutput().toStdString());
    std::string line, function;

    while (std::getline (lines, line))
    {
        if (line.size() > 2 && line.back() == ':' && line.find (" <") != std::string::npos && line.front() != ' ')
        {
            function = line.substr (line.find (" <") + 2);
            function.resize (function.size() - 2);
            ++result.numFunctions;
            continue;
        }

        const auto tab = line.find ('\t');
        if (tab == std::string::npos || function.empty())
            continue;

        std::istringstream instruction (line.substr (tab + 1));
        std::string mnemonic, operands;
        instruction >> mnemonic;
        std::getline (instruction, operands);

        const bool vectorOperands =
            operands.find ("%xmm") != std::string::npos || operands.find ("%ymm") != std::string::npos;
        if (operands.find ("%ymm") != std::string::npos || (mnemonic.rfind ('v', 0) == 0 && vectorOperands))
            result.functionsUsingAvx.insert (function);
        if (isFusedMultiplyAdd (mnemonic))
            result.functionsFusingMultiplyAdd.insert (function);
    }

    objdump.waitForProcessToFinish (60000);
    return result;
}

bool isNamedAsAvx2Path (const std::string& function) { return juce::String (function).containsIgnoreCase ("avx2"); }
} // namespace

TEST (BundleInstructions, OnlyTheAvx2PathsUseAvxAndNothingFusesAMultiplyAndAnAdd)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the AVX2 paths exist on x86-64 only";
#elif defined(MORVANE_SANITIZER_BUILD)
    // The sanitizers put data at the start of functions, which the disassembler reads as
    // instructions; the normal suite checks the build that ships.
    GTEST_SKIP() << "a sanitizer build's code holds the sanitizers' data";
#endif
    const auto sharedObject = morvane::hosting::builtBundle().getChildFile ("Contents/x86_64-linux/Morvane.so");
    ASSERT_TRUE (sharedObject.existsAsFile()) << sharedObject.getFullPathName();

    const auto code = disassemble (sharedObject);
    ASSERT_GT (code.numFunctions, 1000) << "objdump (binutils) gave no listing";

    // The AVX2 paths are there (so the listing was read), and nothing else uses AVX.
    EXPECT_FALSE (code.functionsUsingAvx.empty());
    for (const auto& function : code.functionsUsingAvx)
        EXPECT_TRUE (isNamedAsAvx2Path (function)) << function << " uses AVX but is not an AVX2 path";

    for (const auto& function : code.functionsFusingMultiplyAdd)
        ADD_FAILURE() << function << " fuses a multiply and an add";
}
