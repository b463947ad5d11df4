// Opens the bundle's shared object (the DLL inside it on Windows) by hand and talks to its factory
// through the raw VST3 interfaces, so the identifiers and strings a host reads are checked byte
// for byte.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include "plugin/PluginCompatibility.h"

#include <gtest/gtest.h>

#if SMTG_OS_WINDOWS
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;

// The bundle's outer folder, not the binary in it: both platform branches append their own
// Contents subfolder and file name to this path.
const std::string bundlePath = MORVANE_VST3_BUNDLE_PATH;

#if SMTG_OS_WINDOWS
using ModuleHandle = HMODULE;

std::string modulePath()
{
    auto path = bundlePath + "/Contents/x86_64-win/Morvane.vst3";
    // Windows takes backslashes as its native separator and LoadLibrary asks for them, so the
    // slashes of the bundle path and of the suffix added above are all converted.
    std::replace (path.begin(), path.end(), '/', '\\');
    return path;
}

/** The module, loaded as a Windows host loads it: LoadLibrary, InitDll, GetPluginFactory. */
ModuleHandle openModule() { return LoadLibraryA (modulePath().c_str()); }
void closeModule (ModuleHandle handle) { FreeLibrary (handle); }
// Reads the calling thread's last error code, so it has to be called straight after the failed
// load, before another system call can replace the code.
std::string loadError() { return "LoadLibrary failed with error " + std::to_string (GetLastError()); }

template <typename Function>
Function symbol (ModuleHandle handle, const char* name)
{
    // The step through void* turns the generic function pointer into the wanted type without a
    // direct cast between unrelated function types. A missing export stays null, so callers test
    // the result before calling it.
    return reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (handle, name)));
}

bool enterModule (ModuleHandle handle)
{
    auto entry = symbol<bool (*)()> (handle, "InitDll");
    // A module without InitDll counts as not entered, just like one whose InitDll returns false.
    return entry != nullptr && entry();
}

void exitModule (ModuleHandle handle)
{
    // The exit function is optional here: without it the module is simply unloaded, and its return
    // value is not looked at.
    if (auto exit = symbol<bool (*)()> (handle, "ExitDll"); exit != nullptr)
        exit();
}
#else
using ModuleHandle = void*;

/** The module, loaded as a Linux host loads it: dlopen, ModuleEntry, GetPluginFactory. */
ModuleHandle openModule()
{
    // RTLD_NOW resolves every function symbol at load time, so a missing dependency fails here
    // with a message instead of at some later call. RTLD_LOCAL keeps the plug-in's symbols from
    // satisfying lookups by libraries loaded afterwards.
    return dlopen ((bundlePath + "/Contents/x86_64-linux/Morvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
}
void closeModule (ModuleHandle handle) { dlclose (handle); }
// dlerror returns null when no error is pending, and a std::string cannot be built from null, so
// this is for use only after a failed dlopen. Reading the message also clears it.
std::string loadError() { return dlerror(); }

template <typename Function>
Function symbol (ModuleHandle handle, const char* name)
{
    return reinterpret_cast<Function> (dlsym (handle, name));
}

bool enterModule (ModuleHandle handle)
{
    // Unlike InitDll, ModuleEntry takes an argument: the handle that dlopen returned.
    auto entry = symbol<bool (*) (void*)> (handle, "ModuleEntry");
    return entry != nullptr && entry (handle);
}

void exitModule (ModuleHandle handle)
{
    if (auto exit = symbol<bool (*)()> (handle, "ModuleExit"); exit != nullptr)
        exit();
}
#endif

/** The module loaded, entered and asked for its factory, as a host does; let go in reverse order. */
class LoadedModule
{
public:
    // Failures don't throw; they stay visible in the members, and a test asserts on these before
    // going on. A failed load leaves handle null and error filled, a failed entry leaves entered
    // false, and in both cases factory stays null.
    LoadedModule()
    {
        handle = openModule();
        if (handle == nullptr)
        {
            error = loadError();
            return;
        }

        entered = enterModule (handle);
        auto getFactory = symbol<GetFactoryProc> (handle, "GetPluginFactory");
        // The factory is requested only once the entry function has succeeded, since the module's
        // own set-up runs there.
        if (entered && getFactory != nullptr)
            factory = getFactory();
    }

    // The factory's code lives in the module, so its reference goes first, then the exit function
    // runs, and unloading comes last. For the same reason a test must release each interface it
    // obtained before this object goes out of scope.
    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            // The exit function pairs with a successful entry, so a module that loaded but refused
            // to start is closed without it.
            if (entered)
                exitModule (handle);
            closeModule (handle);
        }
    }

    // On success the caller owns one reference and must release it. A null return covers both a
    // missing factory and an interface the factory does not support. Interface and iid must name
    // the same interface, because the void pointer is cast without a check.
    template <typename Interface>
    Interface* query (const TUID iid)
    {
        void* result = nullptr;
        if (factory == nullptr || factory->queryInterface (iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    ModuleHandle handle = nullptr;
    std::string error;
    bool entered = false;
    // Holds the one reference returned by GetPluginFactory, given back in the destructor.
    IPluginFactory* factory = nullptr;
};

using ClassId = std::array<unsigned char, 16>;

// A TUID parameter decays to a pointer, so comparing two of them would compare addresses, and the
// length has to be given explicitly. Copying into unsigned bytes also lets values such as 0xEF
// compare equal where plain char is signed.
ClassId bytesOf (const TUID id)
{
    ClassId bytes {};
    std::memcpy (bytes.data(), id, 16);
    return bytes;
}

std::string fromUtf16 (const char16* text)
{
    std::string result;
    // Keeps the low byte of each unit, which is exact for the ASCII strings compared here: 0x004D
    // becomes 'M'. The text must be zero-terminated.
    for (; *text != 0; ++text)
        result.push_back (static_cast<char> (*text));
    return result;
}

/** A growing memory stream, enough for the compatibility answer. */
class MemoryStream final : public IBStream
{
public:
    // Reports zero bytes read along with the failure, so a caller that looks only at the count
    // sees no data either.
    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;
        return kResultFalse;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* bytes = static_cast<const char*> (buffer);
        // Appends by length rather than up to a terminator, so zero bytes would be kept, and an
        // answer written in pieces, "[" and then "]", ends up as "[]".
        data.append (bytes, bytes + numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell (int64* pos) override
    {
        // With seek not implemented and writes only appending, the position is always the end of
        // the data.
        if (pos != nullptr)
            *pos = static_cast<int64> (data.size());
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is fixed because the stream lives on the test's stack: release must never delete
    // it, whatever number of references the callee takes and drops.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::string data;
};

struct ExpectedClass
{
    const char* category;
    /** The identifier's 16 bytes as hosts on this platform read them. Its words are ABCDEF01, a
        second word of the class's own and the codes "Manu" and "Nbf9"; on Windows the bytes are
        in COM order (first word little-endian, the second as two little-endian halves, high half
        first), elsewhere every word is stored big-endian. */
    ClassId id;
    const char* subCategories;
};

// The order is part of the check, as entry n is compared with the factory's class n. In the first
// entry the second word is 0x9182FAEB: stored big-endian it reads 91 82 FA EB, while on Windows
// each half is swapped on its own, giving 82 91 EB FA.
const std::vector<ExpectedClass> expectedClasses
{
#if SMTG_OS_WINDOWS
    { "Audio Module Class",
      { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 'M', 'a', 'n', 'u', 'N', 'b', 'f', '9' },
      "Fx|Dynamics" },
        { "Component Controller Class",
          { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 'M', 'a', 'n', 'u', 'N', 'b', 'f', '9' },
          "Fx|Dynamics" },
        { "Plugin Compatibility Class",
          { 0x01, 0xEF, 0xCD, 0xAB, 0xDE, 0xC0, 0x0D, 0xF0, 'M', 'a', 'n', 'u', 'N', 'b', 'f', '9' },
          "" },
#else
    { "Audio Module Class",
      { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'M', 'a', 'n', 'u', 'N', 'b', 'f', '9' },
      "Fx|Dynamics" },
        { "Component Controller Class",
          { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'M', 'a', 'n', 'u', 'N', 'b', 'f', '9' },
          "Fx|Dynamics" },
        { "Plugin Compatibility Class",
          { 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 'M', 'a', 'n', 'u', 'N', 'b', 'f', '9' },
          "" },
#endif
};
} // namespace

TEST (Factory, ModuleLoadsAndGivesItsFactoryInformation)
{
    LoadedModule module;
    // The three assertions follow the loading steps, so the first to fail tells whether loading,
    // entry or the factory request went wrong.
    ASSERT_NE (module.handle, nullptr) << module.error;
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Halvorn");
    // Masked, so that other flags may be set without failing the test.
    EXPECT_EQ (info.flags & PFactoryInfo::kUnicode, PFactoryInfo::kUnicode);
    EXPECT_EQ (module.factory->countClasses(), 3);
}

TEST (Factory, PublishesTheThreeClassesWithTheirIdentifiers)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);
    auto* factory2 = module.query<IPluginFactory2> (IPluginFactory2_iid);
    auto* factory3 = module.query<IPluginFactory3> (IPluginFactory3_iid);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    // Each class is read through all three generations of the factory interface, since hosts
    // differ in which one they use and the answers have to agree.
    for (int32 index = 0; index < 3; ++index)
    {
        SCOPED_TRACE (expectedClasses[(size_t) index].category);
        const auto& expected = expectedClasses[(size_t) index];
        const auto& expectedBytes = expected.id;

        PClassInfo basic {};
        ASSERT_EQ (module.factory->getClassInfo (index, &basic), kResultOk);
        EXPECT_EQ (bytesOf (basic.cid), expectedBytes);
        EXPECT_STREQ (basic.category, expected.category);
        EXPECT_STREQ (basic.name, "Morvane");
        EXPECT_EQ (basic.cardinality, 0x7FFFFFFF);

        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);
        EXPECT_EQ (bytesOf (info.cid), expectedBytes);
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, "Morvane");
        EXPECT_STREQ (info.vendor, "Halvorn");
        EXPECT_STREQ (info.version, "1.0.2");
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.8");
        EXPECT_STREQ (info.subCategories, expected.subCategories);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (info.classFlags, 0u);

        PClassInfoW wide {};
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &wide), kResultOk);
        EXPECT_EQ (bytesOf (wide.cid), expectedBytes);
        EXPECT_STREQ (wide.category, expected.category);
        // In the wide structure the name, vendor, version and SDK version are UTF-16 and need
        // converting, while the category and subcategories are still plain char strings.
        EXPECT_EQ (fromUtf16 (wide.name), "Morvane");
        EXPECT_EQ (fromUtf16 (wide.vendor), "Halvorn");
        EXPECT_EQ (fromUtf16 (wide.version), "1.0.2");
        EXPECT_EQ (fromUtf16 (wide.sdkVersion), "VST 3.7.8");
        EXPECT_STREQ (wide.subCategories, expected.subCategories);
        EXPECT_EQ (wide.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (wide.classFlags, 0u);
    }

    // Valid indices run from 0 to 2, so 3 is the first one past the end.
    PClassInfo2 beyond {};
    EXPECT_NE (factory2->getClassInfo2 (3, &beyond), kResultOk);
    EXPECT_NE (module.factory->getClassInfo (0, nullptr), kResultOk);

    // Both references came from query and must be returned while the module is still loaded.
    factory3->release();
    factory2->release();
}

TEST (Factory, CompatibilityClassAnswersWithAnEmptyList)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    PClassInfo info {};
    ASSERT_EQ (module.factory->getClassInfo (2, &info), kResultOk);

    // The instance is created from the identifier the factory has just reported, the way a host
    // would do it, rather than from the table above.
    void* object = nullptr;
    ASSERT_EQ (module.factory->createInstance (info.cid, IPluginCompatibility_iid, &object), kResultOk);
    ASSERT_NE (object, nullptr);
    auto* compatibility = static_cast<IPluginCompatibility*> (object);

    MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (stream.data, "[]");
    // A null stream has to be refused with an error code instead of being written to.
    EXPECT_NE (compatibility->getCompatibilityJSON (nullptr), kResultOk);
    compatibility->release();

    // Asking the compatibility class for an interface it does not have fails cleanly.
    void* wrong = reinterpret_cast<void*> (0x1);
    EXPECT_EQ (module.factory->createInstance (info.cid, Vst::IComponent_iid, &wrong), kNoInterface);
    // The pointer started out non-null, so this shows that the failed call cleared it and did not
    // merely leave it alone.
    EXPECT_EQ (wrong, nullptr);
}

TEST (Factory, AudioClassesStillComeFromJuce)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    PClassInfo component {};
    ASSERT_EQ (module.factory->getClassInfo (0, &component), kResultOk);

    void* object = nullptr;
    ASSERT_EQ (module.factory->createInstance (component.cid, Vst::IComponent_iid, &object), kResultOk);
    ASSERT_NE (object, nullptr);
    auto* audioComponent = static_cast<Vst::IComponent*> (object);

    void* processor = nullptr;
    // An expectation rather than an assertion, so a failure here still reaches the release of the
    // component below.
    EXPECT_EQ (audioComponent->queryInterface (Vst::IAudioProcessor_iid, &processor), kResultOk);
    if (processor != nullptr)
        static_cast<Vst::IAudioProcessor*> (processor)->release();
    audioComponent->release();
}

TEST (Factory, RepeatedEntryPointCallsShareOneFactory)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    auto getFactory = symbol<GetFactoryProc> (module.handle, "GetPluginFactory");
    ASSERT_NE (getFactory, nullptr);
    // The module is not entered a second time; only the exported function is called again. It
    // returns the same object with a reference of its own, which the release below gives back,
    // leaving the one that LoadedModule holds.
    auto* again = getFactory();
    EXPECT_EQ (again, module.factory);
    EXPECT_EQ (again->countClasses(), 3);
    again->release();
    EXPECT_EQ (module.factory->countClasses(), 3) << "the first reference still holds";
}
