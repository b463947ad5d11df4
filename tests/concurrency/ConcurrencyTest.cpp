// Everything a host does at once: audio on its thread, automation from another, the state saved
// and restored, and the editor polling the processor on the message thread. Run by every build;
// the thread-sanitizer build exists for these.

#include "editor/MorvaneAudioProcessorEditor.h"
#include "tests/support/AudioChecks.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using morvane::testing::runMessageLoopFor;
using morvane::testing::runMessageLoopUntil;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockLength = 256;
/** Bound of each busy phase; they end much earlier once every thread has done its share. */
constexpr juce::uint32 timeLimitMs = 30000;

float parameterValue (MorvaneAudioProcessor& processor, const char* id)
{
    return processor.getParameterState().getRawParameterValue (id)->load();
}

/** Runs `step` over and over on its own thread until stopped; counts the rounds. */
class Worker
{
public:
    explicit Worker (std::function<void (int round)> stepToRun)
        : step (std::move (stepToRun))
        , thread ([this] { run(); })
    {
    }

    ~Worker() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    int rounds() const { return completed.load(); }

private:
    void run()
    {
        for (int round = 0; running.load(); ++round)
        {
            step (round);
            completed.store (round + 1);
        }
    }

    std::function<void (int)> step;
    std::atomic<bool> running { true };
    std::atomic<int> completed { 0 };
    std::thread thread;
};

/** The host's audio thread: music in blocks through the prepared processor. */
struct AudioThread
{
    explicit AudioThread (MorvaneAudioProcessor& p)
        : processor (p)
        , signal (morvane::testing::makeMusicLikeSignal (rate, 2.0, 2, 0.5f))
        , block (2, blockLength)
        , worker (
              [this] (int round)
              {
                  const auto start = (round * blockLength) % (signal.getNumSamples() - blockLength);
                  for (int ch = 0; ch < 2; ++ch)
                      block.copyFrom (ch, 0, signal, ch, start, blockLength);
                  processor.processBlock (block, midi);
                  if (!morvane::testing::allFinite (block))
                      nonFinite.store (true);
                  std::this_thread::yield();
              })
    {
    }

    MorvaneAudioProcessor& processor;
    juce::AudioBuffer<float> signal;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    std::atomic<bool> nonFinite { false };
    Worker worker; // last: starts once everything it uses exists
};

/** Host automation of both parameters, as a host sends it from its own thread, and now and then
    a switch into and out of offline processing (which resets the chain at the next block). */
std::unique_ptr<Worker> startAutomation (MorvaneAudioProcessor& processor)
{
    return std::make_unique<Worker> (
        [&processor] (int round)
        {
            static constexpr float releases[] = { 10.0f, 62.0f, 300.0f, 123.4f, 47.2f, 250.0f, 10.2f };
            auto* release = processor.getParameterState().getParameter ("release");
            auto* bypass = processor.getParameterState().getParameter ("bypass");
            release->setValueNotifyingHost (release->convertTo0to1 (releases[round % 7]));
            if (round % 5 == 0)
                bypass->setValueNotifyingHost ((round / 5) % 2 == 0 ? 1.0f : 0.0f);
            if (round % 13 == 0)
                processor.setNonRealtime ((round / 13) % 2 == 0);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        });
}

/** Saved states with other values, made by another instance. */
std::vector<juce::MemoryBlock> makeStates()
{
    std::vector<juce::MemoryBlock> states;
    // Each with an editor size of its own, so that the open editor resizes as they are restored.
    struct Values
    {
        float release, bypass;
        int editorSize;
    };
    for (const auto& [release, bypass, editorSize] :
         { Values { 20.0f, 0.0f, 150 }, Values { 280.0f, 1.0f, 100 }, Values { 99.8f, 0.0f, 75 } })
    {
        MorvaneAudioProcessor source;
        auto* r = source.getParameterState().getParameter ("release");
        r->setValueNotifyingHost (r->convertTo0to1 (release));
        source.getParameterState().getParameter ("bypass")->setValueNotifyingHost (bypass);
        source.setEditorSize (editorSize);
        states.emplace_back();
        source.getStateInformation (states.back());
    }
    return states;
}

juce::MouseEvent clickOn (juce::Component& component)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position { 10.0f, 10.0f };
    return { source,     position, juce::ModifierKeys::leftButtonModifier,
             1.0f,       0.0f,     0.0f,
             0.0f,       0.0f,     &component,
             &component, now,      position,
             now,        1,        false };
}

/** The editor's children in their fixed order. */
struct EditorParts
{
    explicit EditorParts (juce::AudioProcessorEditor& editor)
        : knob (dynamic_cast<juce::Slider*> (editor.getChildComponent (0)))
        , bypassButton (dynamic_cast<juce::Button*> (editor.getChildComponent (1)))
        , meter (dynamic_cast<ScrollMeter*> (editor.getChildComponent (2)))
        , input (dynamic_cast<DigiDisplay*> (editor.getChildComponent (3)))
        , output (dynamic_cast<DigiDisplay*> (editor.getChildComponent (4)))
    {
    }

    bool complete() const
    {
        return knob != nullptr && bypassButton != nullptr && meter != nullptr && input != nullptr && output != nullptr;
    }

    juce::Slider* knob;
    juce::Button* bypassButton;
    ScrollMeter* meter;
    DigiDisplay* input;
    DigiDisplay* output;
};
} // namespace

namespace
{
enum class RestoreOn
{
    messageThread,
    ownThread
};

/** Audio, automation, state save and restore, a user on the knob and the editor's timer, all at
    once until each has done its share; then checks that everything agrees once it is quiet.
*/
void runEverythingAtOnce (RestoreOn restoreOn)
{
    MorvaneAudioProcessor processor;
    processor.prepareToPlay (rate, blockLength);
    const auto states = makeStates();

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    const EditorParts parts (*editor);
    ASSERT_TRUE (parts.complete());

    std::atomic<bool> unreadableSave { false };
    const auto saveAndRestore = [&] (int round)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        if (xml == nullptr || xml->getNumChildElements() != 2)
            unreadableSave.store (true);
        const auto& state = round % 4 == 3 ? saved : states[(size_t) round % states.size()];
        processor.setStateInformation (state.getData(), (int) state.getSize());
    };

    {
        AudioThread audio (processor);
        auto automation = startAutomation (processor);
        std::unique_ptr<Worker> restorer;
        if (restoreOn == RestoreOn::ownThread)
            restorer = std::make_unique<Worker> (
                [&] (int round)
                {
                    saveAndRestore (round);
                    std::this_thread::sleep_for (std::chrono::milliseconds (15));
                });

        // Until every thread has done its share (sanitizer builds are many times slower).
        const auto enoughDone = [&]
        {
            return audio.worker.rounds() >= 100 && automation->rounds() >= 100
                   && (restorer == nullptr || restorer->rounds() >= 20);
        };
        const auto deadline = juce::Time::getMillisecondCounter() + timeLimitMs;
        for (int round = 0; round < 60 || !enoughDone(); ++round)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                break;
            if (restoreOn == RestoreOn::messageThread)
                saveAndRestore (round);
            if (round % 6 == 0) // a user turning the knob meanwhile
                parts.knob->setValue (30.0 + round % 200, juce::sendNotificationSync);
            runMessageLoopFor (20);
        }

        EXPECT_TRUE (enoughDone()) << "audio " << audio.worker.rounds() << ", automation " << automation->rounds();
        if (restorer != nullptr)
            restorer->stop();
        automation->stop();
        audio.worker.stop();
        EXPECT_FALSE (audio.nonFinite.load());
        EXPECT_FALSE (unreadableSave.load()) << "every save holds the two values";
    }

    // The timer really polled the running processor: both read-outs and the bars moved.
    EXPECT_FALSE (parts.input->getText().isEmpty());
    EXPECT_FALSE (parts.output->getText().isEmpty());
    bool anyTraceMoved = false;
    for (const auto& trace : parts.meter->traces)
        anyTraceMoved = anyTraceMoved || trace.positions[0] != 0.0f;
    EXPECT_TRUE (anyTraceMoved);

    // Once everything is quiet, the editor, the processor and the saved state agree.
    ASSERT_TRUE (runMessageLoopUntil (
        [&]
        {
            return std::abs (parts.knob->getValue() - parameterValue (processor, "release")) < 1.0e-3
                   && parts.bypassButton->getToggleState() == (parameterValue (processor, "bypass") == 1.0f);
        },
        2000));
    EXPECT_EQ (parts.meter->bypassed, parts.bypassButton->getToggleState());
    EXPECT_EQ (processor.isActive(), parameterValue (processor, "bypass") == 0.0f);
    // The editor shows the size of the state restored last.
    EXPECT_TRUE (runMessageLoopUntil (
        [&]
        {
            return editor->getWidth()
                   == MorvaneAudioProcessorEditor::boundsFor ((float) processor.getEditorSize() / 100.0f).getWidth();
        },
        2000));

    juce::MemoryBlock finalState;
    processor.getStateInformation (finalState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (finalState.getData(), (int) finalState.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_FLOAT_EQ ((float) xml->getChildByAttribute ("id", "release")->getDoubleAttribute ("value"),
                     parameterValue (processor, "release"));
}
} // namespace

TEST (Concurrency, AutomationStateAndEditorWhileAudioRuns)
{
    // VST3 hosts call getState and setState on the message thread, between its other messages.
    runEverythingAtOnce (RestoreOn::messageThread);
}

TEST (Concurrency, StateSavedAndRestoredFromAThirdThread)
{
    // Other hosts save (and some restore) from a worker thread of their own.
    runEverythingAtOnce (RestoreOn::ownThread);
}

TEST (Concurrency, InstancesPreparedAndRunOnTheirOwnThreadsAtOnce)
{
    // A host loading a project sets up its instances side by side: whatever JUCE and the
    // processor share between instances (FFT set-up, convolution loading) must stand that.
    struct Setup
    {
        double rate;
        int block, channels;
    };
    const Setup setups[] = { { 44100.0, 512, 2 }, { 48000.0, 64, 1 }, { 96000.0, 256, 2 }, { 192000.0, 1024, 2 } };

    std::atomic<int> good { 0 };
    std::vector<std::thread> hosts;
    for (const auto& setup : setups)
        hosts.emplace_back (
            [&good, setup]
            {
                morvane::testing::ProcessorHarness harness (setup.rate, setup.block, setup.channels);
                const auto out = harness.run (morvane::testing::makeMusicLikeSignal (setup.rate, 0.25, setup.channels));
                juce::MemoryBlock state;
                harness.processor->getStateInformation (state);
                if (morvane::testing::allFinite (out) && out.getMagnitude (0, out.getNumSamples()) > 0.0f
                    && state.getSize() > 8)
                    ++good;
            });
    for (auto& host : hosts)
        host.join();

    EXPECT_EQ (good.load(), 4);
}

TEST (Concurrency, EditorOpenedAndClosedManyTimesWhileAudioRuns)
{
    MorvaneAudioProcessor processor;
    processor.prepareToPlay (rate, blockLength);
    AudioThread audio (processor);
    auto automation = startAutomation (processor);

    for (int round = 0; round < 40; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        runMessageLoopFor (round % 8); // from not at all to a tick or so
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }

    // A late instance still shows the running processor.
    std::unique_ptr<juce::AudioProcessorEditor> last (processor.createEditorIfNeeded());
    const EditorParts parts (*last);
    ASSERT_TRUE (parts.complete());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return !parts.input->getText().isEmpty(); }, 2000));

    automation->stop();
    audio.worker.stop();
    EXPECT_FALSE (audio.nonFinite.load());
}

TEST (Concurrency, EditorDestroyedWhileAMeterClickIsPending)
{
    // A click on the meter posts a change message, whose delivery posts the hidden button's click.
    // The editor may be closed at any point of that: what is still pending must then do nothing.
    MorvaneAudioProcessor processor;
    processor.prepareToPlay (rate, blockLength);
    AudioThread audio (processor);

    enum class ClosedWith
    {
        changeMessagePending,
        buttonClickPending,
        everythingDelivered
    };
    for (const auto stage :
         { ClosedWith::changeMessagePending, ClosedWith::buttonClickPending, ClosedWith::everythingDelivered })
    {
        SCOPED_TRACE ((int) stage);
        const auto before = parameterValue (processor, "bypass");
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        const EditorParts parts (*editor);
        ASSERT_TRUE (parts.complete());

        parts.meter->mouseDown (clickOn (*parts.meter));
        if (stage == ClosedWith::buttonClickPending)
            parts.meter->dispatchPendingMessages(); // the change message now: it posts the click
        if (stage == ClosedWith::everythingDelivered)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return parameterValue (processor, "bypass") != before; }, 2000));
        }
        editor.reset();

        const auto atClose = parameterValue (processor, "bypass");
        EXPECT_EQ (atClose != before, stage == ClosedWith::everythingDelivered);
        runMessageLoopFor (150);
        EXPECT_EQ (parameterValue (processor, "bypass"), atClose) << "nothing arrives after closing";
        EXPECT_EQ (processor.isActive(), atClose == 0.0f);
    }

    audio.worker.stop();
    EXPECT_FALSE (audio.nonFinite.load());
}
