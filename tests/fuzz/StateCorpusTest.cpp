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
    return processor.apvts.getRawParameterValue (id)->load();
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
    auto* release = processor.apvts.getParameter ("release");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.params);
        release->setValueNotifyingHost (release->convertTo0to1 (200.0f));
        processor.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);

        const auto blob = blobOf (juce::String ("<PARAMETERS>") + c.params + "</PARAMETERS>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_NEAR (valueOf (processor, "release"), c.release, 1.0e-4f);
        EXPECT_EQ (valueOf (processor, "bypass"), c.bypass);
        EXPECT_EQ (processor.active.load(), c.bypass == 0.0f ? 1 : 0);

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
        EXPECT_EQ (processor.apvts.state.getType().toString(), "PARAMETERS");
    }
}

TEST (StateRestore, TextThatIsNotUtf8IsCorrupt)
{
    // A valid state but for two bytes that are not UTF-8 in an attribute; JUCE's parser would read
    // past the end of such text, so the blob is ignored like any other corrupt one.
    const std::string text = "<PARAMETERS><PARAM id=\"release\" value=\"250\" note=\"\xff\xfe\"/></PARAMETERS>";
    const auto blob = framedAsSaved (text);

    MorvaneAudioProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (valueOf (processor, "release"), 62.0f);

    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (valueOf (processor, "release"), 62.0f);
}

TEST (StateRestore, DeeplyNestedTextIsCorrupt)
{
    // JUCE's parser recurses once per nested element: this would overflow the restoring thread's
    // stack. Our states are flat, so a blob like this is ignored before it is parsed.
    std::string utf8 ("<PARAMETERS><PARAM id=\"release\" value=\"250\"/>");
    for (int i = 0; i < 200000; ++i)
        utf8 += "<A>";
    utf8 += "</PARAMETERS>";
    const auto blob = framedAsSaved (utf8);

    MorvaneAudioProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (valueOf (processor, "release"), 62.0f);
}

TEST (StateRestore, TextWithAnOpenEntityIsCorrupt)
{
    // JUCE's parser steps past the end of text that stops inside a "&#x" entity; a bare '&' is no
    // XML either. Neither is anything we save.
    for (const std::string text : { "<PARAMETERS><PARAM id=\"release\" value=\"250\"/>&#x1",
                                    "<PARAMETERS><PARAM id=\"release\" value=\"2&50\"/></PARAMETERS>" })
    {
        SCOPED_TRACE (text);
        MorvaneAudioProcessor processor;
        const auto blob = framedAsSaved (text);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (valueOf (processor, "release"), 62.0f);
    }

    // Closed entities are what JUCE writes, and are read.
    MorvaneAudioProcessor processor;
    const auto blob = framedAsSaved ("<PARAMETERS note=\"a&amp;b&#x41;&#66;\"><PARAM id=\"release\" "
                                     "value=\"250\"/></PARAMETERS>");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (valueOf (processor, "release"), 250.0f);
}
