// The module's VST3 entry point. JUCE's client publishes the audio module and controller classes;
// this layer sits in front of its factory (whose entry point the build renames) and adds the
// plug-in compatibility class, which JUCE 7.0.5 does not know about.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include "plugin/PluginCompatibility.h"

#include <atomic>
#include <cstring>
#include <mutex>

#ifdef GetPluginFactory
#undef GetPluginFactory
#endif

namespace Steinberg
{
#if !COM_COMPATIBLE
// Defines the id object of the interface. A program may hold only one such definition, so it
// belongs in a source file and not in a header.
DEF_CLASS_IID (IPluginCompatibility)
#endif
} // namespace Steinberg

namespace
{
using namespace Steinberg;

// The class listing and createInstance share this id, so what a host reads from the one is what
// the other recognises. The last two words are the plug-in's own codes, which keeps it apart from
// plug-ins with other codes.
const TUID compatibilityClassId =
    INLINE_UID (0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);

// An array parameter is really a pointer, so the size must come from the type: sizeof (a) would
// compare only 8 of the 16 bytes on a 64-bit build.
bool sameId (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

/** Reference counting shared by the two small COM objects below. */
class RefCounted
{
protected:
    uint32 increment() { return ++count; }
    // Returns the count from the same atomic step that lowers it, so of several threads releasing
    // at once just one sees 0 and deletes.
    uint32 decrement() { return --count; }

private:
    // Starts at 1: whoever creates the object already holds a reference and must release it or
    // hand it on.
    std::atomic<uint32> count { 1 };
};

/** Answers the compatibility query with an empty list: Morvane replaces no older classes. */
class CompatibilityInfo final : public IPluginCompatibility, private RefCounted
{
public:
    tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        static constexpr char json[] = "[]";
        int32 written = 0;
        // Two bytes go out, as sizeof also counts the closing zero. A stream that reports success
        // but took only one of them still yields kResultFalse.
        const auto result = stream->write (const_cast<char*> (json), static_cast<int32> (sizeof (json) - 1), &written);
        return result == kResultOk && written == static_cast<int32> (sizeof (json) - 1) ? kResultOk : kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginCompatibility_iid))
        {
            // The reference added here belongs to the caller, who has to release it.
            addRef();
            *obj = static_cast<IPluginCompatibility*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return increment(); }

    uint32 PLUGIN_API release() override
    {
        // Kept in a local because the object, count included, may be gone by the return.
        const auto remaining = decrement();
        if (remaining == 0)
            delete this;
        return remaining;
    }
};

// The one source for all three class info queries, so that id, name and category agree whichever
// struct the host asks for.
PClassInfo2 makeCompatibilityClassInfo()
{
    return PClassInfo2 (compatibilityClassId, PClassInfo::kManyInstances, morvane::vst3::pluginCompatibilityClass,
                        JucePlugin_Name, 0, "", JucePlugin_Manufacturer, JucePlugin_VersionString, kVstVersionString);
}

class MorvaneFactory;
// Does not own the factory: it is null before the first GetPluginFactory call and again after the
// last release. Read and write it only with factoryMutex held.
MorvaneFactory* currentFactory = nullptr;

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

/** Forwards everything to JUCE's factory and appends the compatibility class after its classes. */
class MorvaneFactory final : public IPluginFactory3, private RefCounted
{
public:
    // Takes over the reference that came with `wrapped`, which must not be null. Each successful
    // query adds one more, and the destructor gives them all back. A version JUCE's factory lacks
    // leaves its pointer null.
    explicit MorvaneFactory (IPluginFactory* wrapped)
        : juceFactory (wrapped)
    {
        void* second = nullptr;
        if (juceFactory->queryInterface (IPluginFactory2_iid, &second) == kResultOk)
            juceFactory2 = static_cast<IPluginFactory2*> (second);

        void* third = nullptr;
        if (juceFactory->queryInterface (IPluginFactory3_iid, &third) == kResultOk)
            juceFactory3 = static_cast<IPluginFactory3*> (third);
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return juceFactory->getFactoryInfo (info); }

    // With three JUCE classes this gives 4: indices 0 to 2 go to JUCE's factory, 3 is the
    // compatibility class and 4 is refused.
    int32 PLUGIN_API countClasses() override { return juceClassCount() + 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        if (index < juceClassCount())
            return juceFactory->getClassInfo (index, info);
        if (index != juceClassCount())
            return kInvalidArgument;

        const auto full = makeCompatibilityClassInfo();
        // Zeroing first matters for the copies below: strncpy stops one short of each field's
        // size, so the last byte stays 0 and even a cut-off name is terminated.
        std::memset (info, 0, sizeof (PClassInfo));
        std::memcpy (info->cid, full.cid, sizeof (TUID));
        info->cardinality = full.cardinality;
        std::strncpy (info->category, full.category, PClassInfo::kCategorySize - 1);
        std::strncpy (info->name, full.name, PClassInfo::kNameSize - 1);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        if (index < juceClassCount())
            return juceFactory2 != nullptr ? juceFactory2->getClassInfo2 (index, info) : kNotImplemented;
        if (index != juceClassCount())
            return kInvalidArgument;

        *info = makeCompatibilityClassInfo();
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        if (index < juceClassCount())
            return juceFactory3 != nullptr ? juceFactory3->getClassInfoUnicode (index, info) : kNotImplemented;
        if (index != juceClassCount())
            return kInvalidArgument;

        std::memset (info, 0, sizeof (PClassInfoW));
        // Widens the narrow strings of the shared class info to the UTF-16 fields of this struct.
        info->fromAscii (makeCompatibilityClassInfo());
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        if (cid == nullptr || iid == nullptr || obj == nullptr)
            return kInvalidArgument;

        if (!sameId (cid, compatibilityClassId))
            return juceFactory->createInstance (cid, iid, obj);

        // The new object holds one reference and a successful query makes it two, so the release
        // leaves the host's one. If the query fails, the release takes the count from 1 to 0 and
        // the object deletes itself.
        auto* instance = new CompatibilityInfo();
        const auto result = instance->queryInterface (iid, obj);
        instance->release();
        return result;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return juceFactory3 != nullptr ? juceFactory3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        // Versions 2 and 3 are offered only if JUCE's factory has them too. One pointer serves all
        // four ids, since each factory interface extends the one before.
        if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginFactory_iid)
            || (juceFactory2 != nullptr && sameId (iid, IPluginFactory2_iid))
            || (juceFactory3 != nullptr && sameId (iid, IPluginFactory3_iid)))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override
    {
        const std::lock_guard<std::mutex> lock (factoryMutex());
        return increment();
    }

    uint32 PLUGIN_API release() override
    {
        // Reaching zero and clearing currentFactory must be one step for GetPluginFactory, which
        // could otherwise hand out a factory about to be deleted. The mutex lives outside the
        // object, so unlocking it after the delete is valid.
        const std::lock_guard<std::mutex> lock (factoryMutex());
        const auto remaining = decrement();
        if (remaining == 0)
        {
            if (currentFactory == this)
                currentFactory = nullptr;
            delete this;
        }
        return remaining;
    }

    /** Adds a reference for a further GetPluginFactory call; the caller holds factoryMutex. */
    void retainLocked() { increment(); }

private:
    // Private, so that release is the only way to destroy a factory.
    ~MorvaneFactory()
    {
        if (juceFactory3 != nullptr)
            juceFactory3->release();
        if (juceFactory2 != nullptr)
            juceFactory2->release();
        juceFactory->release();
    }

    int32 juceClassCount() const { return juceFactory->countClasses(); }

    IPluginFactory* juceFactory = nullptr;
    IPluginFactory2* juceFactory2 = nullptr;
    IPluginFactory3* juceFactory3 = nullptr;
};
} // namespace

// Has to match the name the build gives JUCE's entry point, or the module does not link.
extern "C" IPluginFactory* PLUGIN_API juceGetPluginFactory();

// Each call returns a pointer with a reference that the caller must release. Calls share one
// factory for as long as any reference to it is left; after that the next call wraps JUCE's
// factory anew.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    const std::lock_guard<std::mutex> lock (factoryMutex());

    if (currentFactory != nullptr)
    {
        // Not addRef: it would lock the mutex this thread already holds, and std::mutex is not
        // recursive.
        currentFactory->retainLocked();
        return currentFactory;
    }

    auto* wrapped = juceGetPluginFactory();
    if (wrapped == nullptr)
        return nullptr;

    // No retain here, as the initial count of 1 is the caller's reference.
    currentFactory = new MorvaneFactory (wrapped);
    return currentFactory;
}
