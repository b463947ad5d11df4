// The built LV2 bundle in a minimal host of our own, written straight on lilv as small hosts are:
// it passes its options the way Audacity 3.2 does (block lengths typed atom:Int but 8 bytes wide),
// runs blocks, and reads what the plug-in tells it on its notify port.

#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioChecks.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/TestSignals.h"
#include "tools/hosting/PluginHost.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
// LV2's headers are C; their inline helpers do not build clean as C++ with all warnings on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr uint32_t sequenceCapacity = 16384;

/** How the host passes its block lengths: the nominal one is the block it runs. */
struct OptionStyle
{
    const char* name;
    bool blockLengthsEightBytesWide; // as Audacity 3.2 passes them (its size_t members)
    int maximumBlockLength;          // 0: the nominal one
    bool givesNominalLength = true;
};

/** Audacity 3.2's options: minimum 1, maximum 1048576 and nominal 8192, all atom:Int 8 bytes wide. */
const OptionStyle audacity { "as Audacity 3.2 passes them", true, 1048576 };
/** A host that gives its block as the maximum, in 4-byte atom:Int. */
const OptionStyle plain { "4-byte atom:Int, maximum = the block", false, 0 };

class MinimalHost
{
public:
    MinimalHost (int blockLength, OptionStyle style)
        : blockLength (blockLength)
    {
        const auto folder = juce::File::addTrailingSeparator (morvane::hosting::builtLv2Bundle().getFullPathName());
        auto* bundle = lilv_new_file_uri (world, nullptr, folder.toRawUTF8());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        auto* uri = lilv_new_uri (world, morvane::hosting::lv2Uri().toRawUTF8());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            return;

        // The lengths: minimum, maximum, nominal; stored 8 or 4 bytes wide.
        const std::array<std::int64_t, 3> lengths {
            1, style.maximumBlockLength > 0 ? style.maximumBlockLength : blockLength, blockLength
        };
        for (size_t i = 0; i < lengths.size(); ++i)
        {
            wideLengths[i] = static_cast<std::uint64_t> (lengths[i]);
            narrowLengths[i] = static_cast<std::int32_t> (lengths[i]);
        }
        const auto intType = map (LV2_ATOM__Int), floatType = map (LV2_ATOM__Float);
        const uint32_t lengthSize = style.blockLengthsEightBytesWide ? sizeof (std::uint64_t) : sizeof (std::int32_t);
        const auto length = [&] (size_t i)
        {
            return style.blockLengthsEightBytesWide ? static_cast<const void*> (&wideLengths[i])
                                                    : static_cast<const void*> (&narrowLengths[i]);
        };
        const LV2_Options_Option end { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        options = { {
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__sequenceSize), sizeof (sequenceSize), intType,
              &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), lengthSize, intType, length (0) },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), lengthSize, intType, length (1) },
            style.givesNominalLength
                ? LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), lengthSize,
                                       intType, length (2) }
                : end,
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (rate), floatType, &rate },
            end,
        } };

        const std::array<const LV2_Feature*, 4> features { &mapFeature, &optionsFeature, &boundedBlockLength, nullptr };
        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;

        for (auto& channel : audio)
            channel.assign (static_cast<size_t> (blockLength), 0.0f);
        for (uint32_t port = 0; port < 4; ++port)
            lilv_instance_connect_port (instance, port, audio[port].data());
        lilv_instance_connect_port (instance, 4, control.data());
        lilv_instance_connect_port (instance, 5, notify.data());
        lilv_instance_connect_port (instance, 6, &latency);
        lilv_instance_connect_port (instance, 7, &freeWheeling);
        lilv_instance_connect_port (instance, 8, &enabled);
        lilv_instance_activate (instance);
    }

    ~MinimalHost()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    bool isRunning() const noexcept { return instance != nullptr; }

    /** One block: the input through the plug-in in place, what it notified kept in `told`. */
    void run (juce::AudioBuffer<float>& block, bool askForValues = false)
    {
        const auto n = block.getNumSamples();
        for (int ch = 0; ch < 2; ++ch)
            std::copy (block.getReadPointer (ch), block.getReadPointer (ch) + n, audio[(size_t) ch].begin());

        prepareSequences (askForValues);
        lilv_instance_run (instance, static_cast<uint32_t> (n));
        readNotifications();

        for (int ch = 0; ch < 2; ++ch)
            std::copy (audio[(size_t) ch + 2].begin(), audio[(size_t) ch + 2].begin() + n, block.getWritePointer (ch));
    }

    /** Restores a state holding only our state string, as a host restores a session or preset. */
    void restore (const juce::MemoryBlock& savedState)
    {
        struct Value
        {
            LV2_URID key, type;
            juce::String text;
        } value { map ((morvane::hosting::lv2Uri() + ":StateString").toRawUTF8()), map (LV2_ATOM__String),
                  savedState.toBase64Encoding() };
        const auto retrieve = [] (LV2_State_Handle handle, uint32_t wanted, size_t* size, uint32_t* type,
                                  uint32_t* flags) -> const void*
        {
            const auto& v = *static_cast<const Value*> (handle);
            if (wanted != v.key)
                return nullptr;
            *size = v.text.getNumBytesAsUTF8() + 1;
            *type = v.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return v.text.toRawUTF8();
        };
        const auto* interface =
            static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        ASSERT_NE (interface, nullptr);
        EXPECT_EQ (interface->restore (lilv_instance_get_handle (instance), retrieve, &value, 0, nullptr),
                   LV2_STATE_SUCCESS);
    }

    /** LV2's deactivate and activate, as a host does before it starts anew (an export, say). */
    void restart()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_activate (instance);
    }

    /** The last value the plug-in told for each property (patch:Set) since the last call, by
        property URI. */
    std::map<std::string, float> takeTold()
    {
        std::map<std::string, float> values;
        for (size_t i = 0; i < numTold; ++i)
            values[uris[told[i].first]] = told[i].second;
        numTold = 0;
        return values;
    }

    float latency = 0.0f;

private:
    LV2_URID map (const char* uri)
    {
        const auto [it, added] = urids.emplace (uri, static_cast<LV2_URID> (urids.size() + 1));
        if (added)
            uris[it->second] = uri;
        return it->second;
    }

    /** The URIDs run() uses, mapped beforehand: mapping allocates. */
    struct Urids
    {
        LV2_URID sequence, object, floatType, patchGet, patchSet, patchProperty, patchValue;
    };

    void prepareSequences (bool askForValues)
    {
        // The control port: empty, or one patch:Get for the plug-in's properties.
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (control.data());
        in->atom.type = urid.sequence;
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->body.unit = 0;
        in->body.pad = 0;
        if (askForValues)
        {
            auto* event = reinterpret_cast<LV2_Atom_Event*> (in + 1);
            event->time.frames = 0;
            auto* object = reinterpret_cast<LV2_Atom_Object*> (&event->body);
            object->atom.type = urid.object;
            object->atom.size = sizeof (LV2_Atom_Object_Body);
            object->body.id = 0;
            object->body.otype = urid.patchGet;
            in->atom.size += lv2_atom_pad_size (sizeof (LV2_Atom_Event) + object->atom.size);
        }

        // The notify port: empty, its size the capacity, as hosts hand it over.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (notify.data());
        out->atom.type = 0;
        out->atom.size = sequenceCapacity - sizeof (LV2_Atom);
    }

    void readNotifications()
    {
        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*> (notify.data());
        if (out->atom.type != urid.sequence)
            return;
        for (auto* event = lv2_atom_sequence_begin (&out->body);
             !lv2_atom_sequence_is_end (&out->body, out->atom.size, event); event = lv2_atom_sequence_next (event))
        {
            if (event->body.type != urid.object)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urid.patchSet)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urid.patchProperty, &property, urid.patchValue, &value, 0);
            if (property != nullptr && value != nullptr && value->type == urid.floatType && numTold < told.size())
                told[numTold++] = { reinterpret_cast<const LV2_Atom_URID*> (property)->body,
                                    reinterpret_cast<const LV2_Atom_Float*> (value)->body };
        }
    }

    int blockLength;
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    std::map<std::string, LV2_URID> urids;
    std::map<LV2_URID, std::string> uris;
    LV2_URID_Map urIdMap { this, [] (LV2_URID_Map_Handle handle, const char* uri)
                           { return static_cast<MinimalHost*> (handle)->map (uri); } };
    LV2_Feature mapFeature { LV2_URID__map, &urIdMap };

    std::int32_t sequenceSize = static_cast<std::int32_t> (sequenceCapacity);
    std::array<std::uint64_t, 3> wideLengths {};
    std::array<std::int32_t, 3> narrowLengths {};
    float rate = static_cast<float> (sampleRate);
    std::array<LV2_Options_Option, 6> options {};
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    LV2_Feature boundedBlockLength { LV2_BUF_SIZE__boundedBlockLength, nullptr };

    Urids urid { map (LV2_ATOM__Sequence), map (LV2_ATOM__Object),    map (LV2_ATOM__Float), map (LV2_PATCH__Get),
                 map (LV2_PATCH__Set),     map (LV2_PATCH__property), map (LV2_PATCH__value) };
    std::array<std::pair<LV2_URID, float>, 64> told {};
    size_t numTold = 0;

    std::array<std::vector<float>, 4> audio;
    alignas (8) std::array<uint8_t, sequenceCapacity> control {};
    alignas (8) std::array<uint8_t, sequenceCapacity> notify {};
    float freeWheeling = 0.0f, enabled = 1.0f;
};

std::string property (const char* id) { return (morvane::hosting::lv2Uri() + ":" + id).toStdString(); }

juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> block (2, length);
    block.clear();
    return block;
}
} // namespace

TEST (MinimalLv2Host, InstantiatesAndRunsWithTheOptionsAsAudacityPassesThem)
{
    const auto input = morvane::testing::makeMusicLikeSignal (sampleRate, 2.0);
    std::vector<juce::AudioBuffer<float>> outputs;
    for (const auto& style : { plain, audacity })
    {
        SCOPED_TRACE (style.name);
        constexpr int block = 8192; // Audacity's block
        MinimalHost host (block, style);
        ASSERT_TRUE (host.isRunning()) << "the plug-in refused to instantiate";

        // The plug-in is prepared for the blocks the host runs, not for Audacity's maximum of a
        // million samples (which made each block cost as much as one of that size): the output is
        // the same bits as with a host whose maximum is its block, and nothing on the audio thread
        // allocates.
        auto output = input;
        std::size_t allocations = 0;
        morvane::testing::runInBlocks (output, { block },
                                       [&] (juce::AudioBuffer<float>& view)
                                       {
                                           const morvane::testing::ScopedAllocationCounter counter;
                                           host.run (view);
                                           allocations += counter.count();
                                       });
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (host.latency, 879.0f);
        EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.05f);
        outputs.push_back (output);
    }
    morvane::testing::expectIdentical (outputs[0], outputs[1]);
}

TEST (MinimalLv2Host, TellsTheHostItsValuesAtTheStartAfterARestoreAndWhenAsked)
{
    MinimalHost host (512, audacity);
    ASSERT_TRUE (host.isRunning());
    auto block = silence (512);

    // The first block tells the values the plug-in starts with.
    host.run (block);
    auto told = host.takeTold();
    EXPECT_EQ (told[property ("release")], 62.0f);
    EXPECT_EQ (told[property ("bypass")], 0.0f);

    // After a restore, the restored ones, even those the host never set itself.
    juce::MemoryBlock saved;
    {
        juce::XmlElement state ("PARAMETERS");
        for (const auto& [id, value] : { std::pair { "release", 150.0 }, { "bypass", 1.0 } })
        {
            auto* entry = state.createNewChildElement ("PARAM");
            entry->setAttribute ("id", id);
            entry->setAttribute ("value", value);
        }
        juce::AudioProcessor::copyXmlToBinary (state, saved);
    }
    host.restore (saved);
    host.run (block);
    told = host.takeTold();
    EXPECT_EQ (told[property ("release")], 150.0f);
    EXPECT_EQ (told[property ("bypass")], 1.0f);

    // Not again unprompted; every value again when the host asks (patch:Get).
    host.run (block);
    EXPECT_TRUE (host.takeTold().empty());
    std::size_t allocations = 0;
    {
        const morvane::testing::ScopedAllocationCounter counter;
        host.run (block, true);
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0u) << "answering on the audio thread";
    told = host.takeTold();
    EXPECT_EQ (told[property ("release")], 150.0f);
    EXPECT_EQ (told[property ("bypass")], 1.0f);
}

TEST (MinimalLv2Host, ActivatingAgainStartsAfresh)
{
    // What the plug-in gives after a deactivate and an activate does not depend on what it ran before.
    const auto history = morvane::testing::makeMusicLikeSignal (sampleRate, 1.0, 2, 0.9f);
    const auto signal = morvane::testing::makeMusicLikeSignal (sampleRate, 1.0);
    MinimalHost used (512, audacity);
    MinimalHost fresh (512, audacity);
    ASSERT_TRUE (used.isRunning());
    ASSERT_TRUE (fresh.isRunning());

    const auto runAll = [] (MinimalHost& host, juce::AudioBuffer<float> audio)
    {
        morvane::testing::runInBlocks (audio, { 512 }, [&host] (juce::AudioBuffer<float>& view) { host.run (view); });
        return audio;
    };
    runAll (used, history);
    used.restart();
    morvane::testing::expectIdentical (runAll (used, signal), runAll (fresh, signal));
}
