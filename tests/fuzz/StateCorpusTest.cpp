// The committed corpus of saved states (real ones, foreign, truncated and garbled blobs, and every
// input the fuzzer ever failed on), replayed through the fuzzer's checks in every build.

#include "tests/fuzz/StateFuzzTarget.h"

#include <gtest/gtest.h>

TEST (StateCorpus, EveryBlobRestoresValidValuesOrChangesNothing)
{
    const juce::File corpus (MORVANE_STATE_CORPUS_DIR);
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty()) << "no seed corpus in " << corpus.getFullPathName();

    morvane::testing::StateFuzzTarget target;
    for (const auto& file : files)
    {
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob)) << file.getFileName();
        EXPECT_EQ (target.check (static_cast<const std::uint8_t*> (blob.getData()), blob.getSize()), "")
            << file.getFileName();
    }
}

namespace
{
juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), blob);
    return blob;
}

/** Raw bytes as text in the frame copyXmlToBinary writes: magic number, length, text, zero. */
juce::MemoryBlock framedAsSaved (const std::string& text)
{
    juce::MemoryOutputStream blob;
    blob.writeInt (0x21324356);
    blob.writeInt ((int) text.size());
    blob.write (text.data(), text.size());
    blob.writeByte (0);
    return blob.getMemoryBlock();
}

float valueOf (MorvaneAudioProcessor& processor, const char* id)
{
    return processor.getParameterState().getRawParameterValue (id)->load();
}
} // namespace

TEST (StateRestore, OddStatesGiveTheValuesTheyNameAndNothingElse)
{
    struct Case
    {
        const char* params; ///< children of PARAMETERS
        float release, bypass;
    };
    // Before each restore: release 200, bypass on (neither is the default).
    const Case cases[] = {
        { R"(<PARAM id="release" value="nan"/><PARAM id="bypass" value="0"/>)", 62.0f, 0.0f },
        { R"(<PARAM id="release" value="80"/>)", 80.0f, 1.0f },
        { R"(<PARAM id="release"/><PARAM id="bypass"/>)", 62.0f, 0.0f },
        { R"(<PARAM id="release" value="20"/><PARAM id="release" value="150"/>)", 150.0f, 1.0f },
        { R"(<PARAM id="release" value="1000"/><PARAM id="bypass" value="-1"/>)", 300.0f, 0.0f },
        { R"(<PARAM id="release" value="-inf"/><PARAM id="bypass" value="0.5"/>)", 10.0f, 1.0f },
        { R"(<PARAM id="release" value="55.55"/><EDITOR width="500"/><PARAM id="gain" value="3"/>)", 55.6f, 1.0f },
        { R"(<PARAM id="release" value="70"><PARAM id="bypass" value="0"/></PARAM>)", 70.0f, 1.0f },
    };

    MorvaneAudioProcessor processor;
    auto* release = processor.getParameterState().getParameter ("release");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.params);
        release->setValueNotifyingHost (release->convertTo0to1 (200.0f));
        processor.getParameterState().getParameter ("bypass")->setValueNotifyingHost (1.0f);

        const auto blob = blobOf (juce::String ("<PARAMETERS>") + c.params + "</PARAMETERS>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_NEAR (valueOf (processor, "release"), c.release, 1.0e-4f);
        EXPECT_EQ (valueOf (processor, "bypass"), c.bypass);
        EXPECT_EQ (processor.isActive(), c.bypass == 0.0f);

        // What is saved next is exactly the two values, so a further save and restore keeps them.
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PARAMETERS");
        ASSERT_EQ (xml->getNumChildElements(), 2);
        EXPECT_NEAR (xml->getChildByAttribute ("id", "release")->getDoubleAttribute ("value"), c.release, 1.0e-4);
        EXPECT_EQ (xml->getChildByAttribute ("id", "bypass")->getDoubleAttribute ("value"), c.bypass);
    }
}

TEST (StateRestore, OnlyTheExactRootIsOurs)
{
    MorvaneAudioProcessor processor;
    for (const auto* root : { "parameters", "Parameters", "PARAMETERSX" })
    {
        SCOPED_TRACE (root);
        const auto blob = blobOf (juce::String ("<") + root + R"(><PARAM id="release" value="20"/></)" + root + ">");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (valueOf (processor, "release"), 62.0f);
        EXPECT_EQ (processor.getParameterState().state.getType().toString(), "PARAMETERS");
    }
}

TEST (StateRestore, TextWeNeverWriteIsIgnoredBeforeItIsParsed)
{
    // Each would restore release 250 if read, and each trips JUCE's XML parser: reading past the
    // end of the text (bytes that are not UTF-8, text stopping inside an entity), a stack
    // overflow (nesting), an endless loop (a processing instruction before text in an element).
    // A bare '&', comments, CDATA and DOCTYPE are not in what we save either.
    const std::string release = "<PARAM id=\"release\" value=\"250\"/>";
    std::string nested;
    for (int i = 0; i < 200000; ++i)
        nested += "<A>";

    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        { "not UTF-8", "<PARAMETERS>" + release + "<X note=\"\xff\xfe\"/></PARAMETERS>" },
        { "open entity at the end", "<PARAMETERS>" + release + "&#x1" },
        { "bare ampersand", "<PARAMETERS>" + release + "a & b</PARAMETERS>" },
        { "nested 200000 deep", "<PARAMETERS>" + release + nested + "</PARAMETERS>" },
        { "processing instruction before text", "<PARAMETERS>" + release + "<A><?pi?>text</A></PARAMETERS>" },
        { "comment", "<PARAMETERS>" + release + "<!-- note --></PARAMETERS>" },
        { "CDATA", "<PARAMETERS>" + release + "<![CDATA[x]]></PARAMETERS>" },
        { "DOCTYPE", "<!DOCTYPE PARAMETERS><PARAMETERS>" + release + "</PARAMETERS>" },
        { "'<' at the end", "<PARAMETERS>" + release + "</PARAMETERS><" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MorvaneAudioProcessor processor;
        const auto blob = framedAsSaved (c.text);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (valueOf (processor, "release"), 62.0f);
    }

    // What JUCE writes is still read: declaration, closed entities, text.
    MorvaneAudioProcessor processor;
    const auto blob =
        framedAsSaved ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS note=\"a&amp;b&#x41;&#66;\">" + release
                       + "text</PARAMETERS>");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (valueOf (processor, "release"), 250.0f);

    // A null pointer with a size is no state either.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (valueOf (processor, "release"), 250.0f);
}
