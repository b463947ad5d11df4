// Opens the bundle's shared object by hand and talks to its factory through the raw VST3
// interfaces, so the identifiers and strings a host reads are checked byte for byte.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include "plugin/PluginCompatibility.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;

const std::string bundlePath = MORVANE_VST3_BUNDLE_PATH;
const std::string sharedObject = bundlePath + "/Contents/x86_64-linux/Morvane.so";

/** The module, loaded as a host loads it: dlopen, ModuleEntry, GetPluginFactory. */
class LoadedModule
{
public:
    LoadedModule()
    {
        handle = dlopen (sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using EntryProc = bool (*) (void*);
        auto entry = reinterpret_cast<EntryProc> (dlsym (handle, "ModuleEntry"));
        entered = entry != nullptr && entry (handle);

        auto getFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));
        if (entered && getFactory != nullptr)
            factory = getFactory();
    }

    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            using ExitProc = bool (*)();
            if (auto exit = reinterpret_cast<ExitProc> (dlsym (handle, "ModuleExit")); exit != nullptr && entered)
                exit();
            dlclose (handle);
        }
    }

    template <typename Interface>
    Interface* query (const TUID iid)
    {
        void* result = nullptr;
        if (factory == nullptr || factory->queryInterface (iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

std::array<unsigned char, 16> bytesOf (const TUID id)
{
    std::array<unsigned char, 16> bytes {};
    std::memcpy (bytes.data(), id, 16);
    return bytes;
}

/** The 16 bytes of a class identifier as this platform stores them (words big-endian here). */
std::array<unsigned char, 16> expectedId (uint32 first, uint32 second)
{
    const TUID id = INLINE_UID (first, second, 0x4D616E75 /* "Manu" */, 0x4E626639 /* "Nbf9" */);
    return bytesOf (id);
}

std::string fromUtf16 (const char16* text)
{
    std::string result;
    for (; *text != 0; ++text)
        result.push_back (static_cast<char> (*text));
    return result;
}

/** A growing memory stream, enough for the compatibility answer. */
class MemoryStream final : public IBStream
{
public:
    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;
        return kResultFalse;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* bytes = static_cast<const char*> (buffer);
        data.append (bytes, bytes + numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = static_cast<int64> (data.size());
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::string data;
};

struct ExpectedClass
{
    const char* category;
    uint32 secondWord;
    const char* subCategories;
};

const std::vector<ExpectedClass> expectedClasses {
    { "Audio Module Class", 0x9182FAEB, "Fx|Dynamics" },
    { "Component Controller Class", 0x1234ABCD, "Fx|Dynamics" },
    { "Plugin Compatibility Class", 0xC0DEF00D, "" },
};
} // namespace

TEST (Factory, ModuleLoadsAndGivesItsFactoryInformation)
{
    LoadedModule module;
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Halvorn");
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

    for (int32 index = 0; index < 3; ++index)
    {
        SCOPED_TRACE (expectedClasses[(size_t) index].category);
        const auto& expected = expectedClasses[(size_t) index];
        const auto expectedBytes = expectedId (0xABCDEF01, expected.secondWord);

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
        EXPECT_EQ (fromUtf16 (wide.name), "Morvane");
        EXPECT_EQ (fromUtf16 (wide.vendor), "Halvorn");
        EXPECT_EQ (fromUtf16 (wide.version), "1.0.2");
        EXPECT_EQ (fromUtf16 (wide.sdkVersion), "VST 3.7.8");
        EXPECT_STREQ (wide.subCategories, expected.subCategories);
        EXPECT_EQ (wide.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (wide.classFlags, 0u);
    }

    PClassInfo2 beyond {};
    EXPECT_NE (factory2->getClassInfo2 (3, &beyond), kResultOk);
    EXPECT_NE (module.factory->getClassInfo (0, nullptr), kResultOk);

    factory3->release();
    factory2->release();
}

TEST (Factory, OnLinuxTheIdentifierWordsAreStoredBigEndian)
{
    // The Windows (COM) order of the same words is 01 EF CD AB 82 91 EB FA; here the words keep
    // their natural order, followed by the two four-character codes.
    const std::array<unsigned char, 16> audioModule { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                                      'M',  'a',  'n',  'u',  'N',  'b',  'f',  '9' };
    EXPECT_EQ (expectedId (0xABCDEF01, 0x9182FAEB), audioModule);
}

TEST (Factory, CompatibilityClassAnswersWithAnEmptyList)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    PClassInfo info {};
    ASSERT_EQ (module.factory->getClassInfo (2, &info), kResultOk);

    void* object = nullptr;
    ASSERT_EQ (module.factory->createInstance (info.cid, IPluginCompatibility_iid, &object), kResultOk);
    ASSERT_NE (object, nullptr);
    auto* compatibility = static_cast<IPluginCompatibility*> (object);

    MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (stream.data, "[]");
    EXPECT_NE (compatibility->getCompatibilityJSON (nullptr), kResultOk);
    compatibility->release();

    // Asking the compatibility class for an interface it does not have fails cleanly.
    void* wrong = reinterpret_cast<void*> (0x1);
    EXPECT_EQ (module.factory->createInstance (info.cid, Vst::IComponent_iid, &wrong), kNoInterface);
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
    EXPECT_EQ (audioComponent->queryInterface (Vst::IAudioProcessor_iid, &processor), kResultOk);
    if (processor != nullptr)
        static_cast<Vst::IAudioProcessor*> (processor)->release();
    audioComponent->release();
}

TEST (Factory, RepeatedEntryPointCallsShareOneFactory)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    auto getFactory = reinterpret_cast<GetFactoryProc> (dlsym (module.handle, "GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    auto* again = getFactory();
    EXPECT_EQ (again, module.factory);
    EXPECT_EQ (again->countClasses(), 3);
    again->release();
    EXPECT_EQ (module.factory->countClasses(), 3) << "the first reference still holds";
}
