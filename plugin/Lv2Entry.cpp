// The LV2 bundle's entry points. JUCE's LV2 client makes the plug-in and its editor; this layer sits
// in front of its two descriptors (whose names the build changes) and adds what hosts need of it:
// the options as every host passes them, a fresh start on activate, and the parameter values
// told to the host whenever it may not know them (first run, activate, a restored state, a
// patch:Get). The host's handle is ours; JUCE's own travels inside it.

#include "plugin/Lv2Instantiation.h"
#include "plugin/Lv2Options.h"
#include "plugin/MorvaneAudioProcessor.h"

// LV2's headers are C; their inline helpers do not build clean as C++ with all warnings on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <cstring>
#include <vector>

// The headers above declared JUCE's renamed functions; ours keep the names hosts look for.
#undef lv2_descriptor
#undef lv2ui_descriptor

namespace
{
/** JUCE's answer for the one extension it offers without an instance (its Turtle writer). */
constexpr const char* juceTurtleRecall = "https://lv2-extensions.juce.com/turtle_recall";

const LV2_Descriptor& juceDescriptor() { return *juceLv2Descriptor (0); }

const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return *feature;
    return nullptr;
}

/** The host's features, null-terminated as LV2 passes them, with `replaced` (if there) swapped for
    `replacement`: JUCE's client is handed what it would misread in a form it reads right. */
std::vector<const LV2_Feature*> withFeatureReplaced (const LV2_Feature* const* features, const LV2_Feature* replaced,
                                                     const LV2_Feature* replacement)
{
    std::vector<const LV2_Feature*> result;
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        result.push_back (*feature == replaced ? replacement : *feature);
    result.push_back (nullptr);
    return result;
}

/** One plug-in instance as the host sees it: JUCE's instance and the processor it runs. */
class Instance
{
public:
    Instance (LV2_Handle juceInstance, MorvaneAudioProcessor& processorToUse, const LV2_URID_Map& map)
        : juce (juceInstance)
        , processor (processorToUse)
    {
        const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
        lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (&map));
        atomBlank = urid (LV2_ATOM__Blank);
        patchGet = urid (LV2_PATCH__Get);
        patchSet = urid (LV2_PATCH__Set);
        patchSubject = urid (LV2_PATCH__subject);
        patchProperty = urid (LV2_PATCH__property);
        patchValue = urid (LV2_PATCH__value);
        pluginUrid = urid (JucePlugin_LV2URI);

        // The property URIs JUCE's client gives the parameters: the plug-in's URI, ':', the ID.
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                parameters.push_back (
                    { urid ((juce::String (JucePlugin_LV2URI) + ":" + ranged->getParameterID()).toRawUTF8()),
                      processor.getParameterState().getRawParameterValue (ranged->getParameterID()) });

        // JUCE's ports: the audio inputs, the audio outputs, then the control and notify sequences.
        controlPort =
            static_cast<uint32_t> (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels());
        notifyPort = controlPort + 1;
        restoresSeen = processor.getRestoreCount();
    }

    ~Instance() { juceDescriptor().cleanup (juce); }

    LV2_Handle getJuceInstance() const noexcept { return juce; }

    void connect (uint32_t port, void* data)
    {
        if (port == controlPort)
            control = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == notifyPort)
            notify = static_cast<LV2_Atom_Sequence*> (data);
        juceDescriptor().connect_port (juce, port, data);
    }

    void activate()
    {
        if (juceDescriptor().activate != nullptr)
            juceDescriptor().activate (juce);
        processor.reset();
        announce = true;
    }

    void run (uint32_t numSamples) noexcept
    {
        if (hostAsksForValues())
            announce = true;

        // The host sets the notify port's size to its capacity; JUCE's client then writes into it.
        const auto capacity = notify != nullptr ? notify->atom.size : 0u;
        juceDescriptor().run (juce, numSamples);

        const auto restores = processor.getRestoreCount();
        if (restores != restoresSeen)
        {
            restoresSeen = restores;
            announce = true;
        }
        if (announce && appendValues (capacity))
            announce = false;
    }

    void deactivate()
    {
        if (juceDescriptor().deactivate != nullptr)
            juceDescriptor().deactivate (juce);
    }

private:
    struct Parameter
    {
        LV2_URID property;
        const std::atomic<float>* value;
    };

    /** Whether the control sequence holds a patch:Get for the plug-in (no subject, or ours). */
    bool hostAsksForValues() const noexcept
    {
        if (control == nullptr || control->atom.type == 0)
            return false;

        for (auto* event = lv2_atom_sequence_begin (&control->body);
             !lv2_atom_sequence_is_end (&control->body, control->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if (event->body.type != forge.Object && event->body.type != atomBlank)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != patchGet)
                continue;
            const LV2_Atom* subject = nullptr;
            lv2_atom_object_get (object, patchSubject, &subject, 0);
            if (subject == nullptr
                || (subject->type == forge.URID
                    && reinterpret_cast<const LV2_Atom_URID*> (subject)->body == pluginUrid))
                return true;
        }
        return false;
    }

    /** Appends a patch:Set with the current value of every parameter to what JUCE's client wrote
        on the notify port, if it fits in `capacity` bytes (counted as JUCE's client counts them). */
    bool appendValues (uint32_t capacity) noexcept
    {
        if (notify == nullptr || capacity == 0)
            return false;

        auto* start = reinterpret_cast<uint8_t*> (notify);
        auto* end = reinterpret_cast<uint8_t*> (lv2_atom_sequence_end (&notify->body, notify->atom.size));
        for (const auto& parameter : parameters)
        {
            alignas (LV2_Atom) uint8_t object[96];
            lv2_atom_forge_set_buffer (&forge, object, sizeof (object));
            LV2_Atom_Forge_Frame frame;
            if (lv2_atom_forge_object (&forge, &frame, 0, patchSet) == 0)
                return false;
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, parameter.property);
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, parameter.value->load (std::memory_order_relaxed));
            lv2_atom_forge_pop (&forge, &frame);

            const auto& atom = *reinterpret_cast<const LV2_Atom*> (object);
            const auto eventSize = static_cast<uint32_t> (sizeof (LV2_Atom_Event) + atom.size);
            if (static_cast<uint32_t> (end - start) + lv2_atom_pad_size (eventSize) > capacity)
                return false;

            auto* event = reinterpret_cast<LV2_Atom_Event*> (end);
            event->time.frames = 0;
            std::memcpy (&event->body, object, sizeof (LV2_Atom) + atom.size);
            end += lv2_atom_pad_size (eventSize);
            notify->atom.size = static_cast<uint32_t> (end - reinterpret_cast<uint8_t*> (&notify->body));
        }
        return true;
    }

    LV2_Handle juce;
    MorvaneAudioProcessor& processor;
    LV2_Atom_Forge forge {};
    LV2_URID atomBlank = 0, patchGet = 0, patchSet = 0, patchSubject = 0, patchProperty = 0, patchValue = 0,
             pluginUrid = 0;
    std::vector<Parameter> parameters;
    uint32_t controlPort = 0, notifyPort = 0;
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    unsigned restoresSeen = 0;
    /** The host gets every value in the next run (audio thread only). */
    bool announce = true;
};

Instance& instanceOf (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    const auto* mapFeature = findFeature (features, LV2_URID__map);
    if (mapFeature == nullptr || mapFeature->data == nullptr)
        return nullptr;
    const auto& map = *static_cast<const LV2_URID_Map*> (mapFeature->data);

    // JUCE's client is handed the host's features, with the options typed as wide as they are.
    const auto* optionsFeature = findFeature (features, LV2_OPTIONS__options);
    const morvane::lv2::CorrectedOptions options (
        optionsFeature != nullptr ? static_cast<const LV2_Options_Option*> (optionsFeature->data) : nullptr, map);
    const LV2_Feature correctedOptions { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options.get()) };
    const auto forJuce = withFeatureReplaced (features, optionsFeature, &correctedOptions);

    const morvane::lv2::InstantiationScope scope;
    auto* juceInstance = juceDescriptor().instantiate (&juceDescriptor(), sampleRate, bundlePath, forJuce.data());
    if (juceInstance == nullptr)
        return nullptr;
    if (scope.getProcessor() == nullptr)
    {
        juceDescriptor().cleanup (juceInstance);
        return nullptr;
    }
    return new Instance (juceInstance, *scope.getProcessor(), map);
}

/** JUCE's state interface, handed JUCE's instance. */
const LV2_State_Interface& juceState()
{
    return *static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
}

const LV2_State_Interface stateInterface {
    [] (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
        const LV2_Feature* const* features)
    { return juceState().save (instanceOf (instance).getJuceInstance(), store, handle, flags, features); },
    [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
        const LV2_Feature* const* features)
    { return juceState().restore (instanceOf (instance).getJuceInstance(), retrieve, handle, flags, features); }
};

const void* extensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;
    // JUCE's Turtle writer asks for this one; it takes no instance.
    if (std::strcmp (uri, juceTurtleRecall) == 0)
        return juceDescriptor().extension_data (uri);
    return nullptr;
}

/** JUCE's editor reaches its instance through LV2's instance access: hand it JUCE's. */
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    const auto* access = findFeature (features, LV2_INSTANCE_ACCESS_URI);
    const LV2_Feature juceAccess { LV2_INSTANCE_ACCESS_URI, access != nullptr && access->data != nullptr
                                                                ? instanceOf (access->data).getJuceInstance()
                                                                : nullptr };
    const auto forJuce = withFeatureReplaced (features, access, &juceAccess);

    const auto& ui = *juceLv2uiDescriptor (0);
    return ui.instantiate (&ui, pluginUri, bundlePath, writeFunction, controller, widget, forJuce.data());
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor {
        juceDescriptor().URI,
        instantiate,
        [] (LV2_Handle instance, uint32_t port, void* data) { instanceOf (instance).connect (port, data); },
        [] (LV2_Handle instance) { instanceOf (instance).activate(); },
        [] (LV2_Handle instance, uint32_t numSamples) { instanceOf (instance).run (numSamples); },
        [] (LV2_Handle instance) { instanceOf (instance).deactivate(); },
        [] (LV2_Handle instance) { delete static_cast<Instance*> (instance); },
        extensionData,
    };
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2UI_Descriptor descriptor = []
    {
        auto copy = *juceLv2uiDescriptor (0);
        copy.instantiate = instantiateUi;
        return copy;
    }();
    return &descriptor;
}
