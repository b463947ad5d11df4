// The LV2 bundle's description as lilv, the library most LV2 hosts read it with, sees it: what a
// host shows before it runs any of the plug-in's code (JUCE's LV2 host reads little of it).

#include "plugin/MorvaneAudioProcessor.h"
#include "tools/hosting/PluginHost.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <string>

namespace
{
constexpr const char* lv2Core = "http://lv2plug.in/ns/lv2core#";

/** A lilv world holding the built bundle only, with a node factory that frees what it makes. */
struct BundleWorld
{
    BundleWorld()
    {
        const auto folder = juce::File::addTrailingSeparator (morvane::hosting::builtLv2Bundle().getFullPathName());
        auto* bundle = own (lilv_new_file_uri (world, nullptr, folder.toRawUTF8()));
        lilv_world_load_bundle (world, bundle);
    }

    ~BundleWorld()
    {
        for (auto* node : nodes)
            lilv_node_free (node);
        lilv_world_free (world);
    }

    LilvNode* own (LilvNode* node)
    {
        if (node != nullptr)
            nodes.push_back (node);
        return node;
    }

    LilvNode* uri (const std::string& text) { return own (lilv_new_uri (world, text.c_str())); }

    /** The first object of (subject, predicate), or null. */
    const LilvNode* get (const LilvNode* subject, const std::string& predicate)
    {
        return own (lilv_world_get (world, subject, uri (predicate), nullptr));
    }

    /** The plug-in, with the rest of its description (dsp.ttl) loaded, as hosts load it. */
    const LilvPlugin* plugin()
    {
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world),
                                                      uri (morvane::hosting::lv2Uri().toStdString()));
        if (plugin != nullptr)
            own (lilv_plugin_get_name (plugin)); // the first question that needs the plug-in's data
        return plugin;
    }

    LilvWorld* world = lilv_world_new();
    std::vector<LilvNode*> nodes;
};

std::string text (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : "(none)"; }
} // namespace

TEST (Lv2Turtle, TheManifestAloneGivesTheVersion)
{
    // Hosts compare the versions of two copies from their manifests, before loading anything else.
    BundleWorld bundle;
    auto* plugin = bundle.uri (morvane::hosting::lv2Uri().toStdString());
    EXPECT_EQ (text (bundle.get (plugin, std::string (lv2Core) + "minorVersion")), "0");
    EXPECT_EQ (text (bundle.get (plugin, std::string (lv2Core) + "microVersion")), "2");
}

TEST (Lv2Turtle, DescribesThePlugInItsMaintainerAndRelease)
{
    BundleWorld bundle;
    const auto* plugin = bundle.plugin();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (text (bundle.own (lilv_plugin_get_name (plugin))), "Morvane");
    EXPECT_EQ (text (bundle.own (lilv_plugin_get_author_name (plugin))), "Halvorn");
    EXPECT_EQ (text (bundle.own (lilv_plugin_get_author_email (plugin))), "mailto:support@halvorn.example");
    EXPECT_EQ (text (bundle.own (lilv_plugin_get_author_homepage (plugin))), "https://halvorn.example");

    const auto* release = bundle.get (lilv_plugin_get_uri (plugin), "http://usefulinc.com/ns/doap#release");
    EXPECT_EQ (text (bundle.get (release, "http://usefulinc.com/ns/doap#revision")), "1.0.2");
}

TEST (Lv2Turtle, ReleaseIsInMillisecondsAndBypassIsASwitch)
{
    BundleWorld bundle;
    ASSERT_NE (bundle.plugin(), nullptr);
    const auto prefix = morvane::hosting::lv2Uri().toStdString() + ":";

    auto* release = bundle.uri (prefix + "release");
    EXPECT_EQ (text (bundle.get (release, "http://lv2plug.in/ns/extensions/units#unit")),
               "http://lv2plug.in/ns/extensions/units#ms");
    EXPECT_EQ (text (bundle.get (release, std::string (lv2Core) + "minimum")), "10");
    EXPECT_EQ (text (bundle.get (release, std::string (lv2Core) + "maximum")), "300");
    EXPECT_EQ (text (bundle.get (release, std::string (lv2Core) + "default")), "62");

    auto* bypass = bundle.uri (prefix + "bypass");
    EXPECT_EQ (text (bundle.get (bypass, "http://www.w3.org/2000/01/rdf-schema#range")),
               "http://lv2plug.in/ns/ext/atom#Bool");
}

TEST (Lv2Turtle, HasTheLatencyAndEnabledPortsHostsLookFor)
{
    BundleWorld bundle;
    const auto* plugin = bundle.plugin();
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (lilv_plugin_has_latency (plugin));

    const auto* enabled = lilv_plugin_get_port_by_designation (plugin, bundle.uri (std::string (lv2Core) + "InputPort"),
                                                               bundle.uri (std::string (lv2Core) + "enabled"));
    ASSERT_NE (enabled, nullptr);
    EXPECT_TRUE (lilv_port_is_a (plugin, enabled, bundle.uri (std::string (lv2Core) + "ControlPort")));

    auto* uis = lilv_plugin_get_uis (plugin);
    EXPECT_EQ (lilv_uis_size (uis), 1u);
    lilv_uis_free (uis);
}

TEST (Lv2Turtle, TheProgramPresetIsLabelledWithTheProgramsName)
{
    BundleWorld bundle;
    const auto* plugin = bundle.plugin();
    ASSERT_NE (plugin, nullptr);

    auto* presets = lilv_plugin_get_related (plugin, bundle.uri ("http://lv2plug.in/ns/ext/presets#Preset"));
    ASSERT_EQ (lilv_nodes_size (presets), 1u);
    const auto* preset = lilv_nodes_get (presets, lilv_nodes_begin (presets));
    lilv_world_load_resource (bundle.world, preset);

    MorvaneAudioProcessor processor;
    EXPECT_EQ (text (bundle.get (preset, "http://www.w3.org/2000/01/rdf-schema#label")),
               processor.getProgramName (0).toStdString());
    lilv_nodes_free (presets);
}
