/*
 * Measures the CPU time a plug-in takes while audio runs through it in real time and a window is
 * open, with or without its editor. The calling thread delivers the messages, while a second
 * thread feeds the processor and has a CPU clock of its own. measureEditor prepares the plug-in,
 * waits for the window to show, lets it settle, then takes the differences of three CPU clocks
 * over one stretch of wall time. Teardown runs inwards: audio thread, window, editor, plug-in.
 */
#include "tools/bench/EditorPass.h"

#include "plugin/BusLayouts.h"
#include "tools/hosting/MessageLoop.h"
#include "tools/hosting/PluginHost.h"
#include "tools/hosting/PluginWindow.h"
#include "tools/render/DemoSignal.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace morvane::bench
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

double secondsOf (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

/** Feeds the demo signal through the plug-in block by block at the pace of real time. */
class RealTimeAudio
{
public:
    explicit RealTimeAudio (juce::AudioProcessor& p)
        : processor (p)
        , signal (morvane::render::synthesiseDemo (sampleRate, 10.0, 2))
        , work (2, blockSize)
        , thread ([this] { run(); })
    {
        // This clock id lets the message thread read the audio thread's CPU time. It belongs to a
        // living thread, so cpuSeconds must be called before the join.
        pthread_getcpuclockid (thread.native_handle(), &clock);
    }

    ~RealTimeAudio()
    {
        // run looks at the flag once per block, so on schedule the join waits for about one
        // period, 10.67 ms.
        stop = true;
        thread.join();
    }

    double cpuSeconds() const { return secondsOf (clock); }

private:
    void run()
    {
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        juce::MidiBuffer midi;
        int position = 0;
        while (!stop)
        {
            // Wraps before a partial block: with 1300 samples, blocks start at 0 and 512, and 1024
            // + 512 is past the end, so the tail is left out.
            if (position + blockSize > signal.getNumSamples())
                position = 0;
            // processBlock writes its output over its input, so the work buffer is refilled for
            // every block and the signal stays intact.
            for (int channel = 0; channel < 2; ++channel)
                work.copyFrom (channel, 0, signal, channel, position, blockSize);
            position += blockSize;
            processor.processBlock (work, midi);
            midi.clear();

            // Advancing a fixed deadline keeps processing time from adding up as drift; after a
            // late block the sleep returns at once until the schedule is met again.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioProcessor& processor;
    const juce::AudioBuffer<float> signal;
    juce::AudioBuffer<float> work;
    std::atomic<bool> stop { false };
    // Declared after the members that run uses, because the thread starts while the constructor is
    // still initialising.
    std::thread thread;
    clockid_t clock {};
};

/** Delivers messages for the given time, sleeping in the event loop's poll while nothing arrives,
    as a host's idle message thread does. */
void runMessageLoopFor (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}
} // namespace

bool haveDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

std::optional<EditorFigures> measureEditor (const juce::File& bundle, double seconds, bool withEditor,
                                            juce::Point<int> emptyWindowSize, juce::String& error)
{
    if (!haveDisplay())
    {
        error = "no X display to open the editor on (run under xvfb-run)";
        return std::nullopt;
    }

    auto instance = morvane::hosting::loadVst3 (bundle, sampleRate, blockSize, error);
    if (instance == nullptr)
        return std::nullopt;
    if (!instance->setBusesLayout (morvane::matchingLayout (2)))
    {
        error = bundle.getFullPathName() + " refuses the stereo layout";
        return std::nullopt;
    }
    instance->prepareToPlay (sampleRate, blockSize);

    const morvane::hosting::IgnoringXErrors ignoringXErrors;
    std::optional<EditorFigures> figures;
    {
        // Without the editor nothing of it exists, its timer included.
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        if (withEditor)
        {
            editor.reset (instance->createEditorIfNeeded());
            if (editor == nullptr)
            {
                error = bundle.getFullPathName() + " made no editor";
                return std::nullopt;
            }
        }
        juce::Component empty;
        empty.setSize (emptyWindowSize.x, emptyWindowSize.y);
        juce::Component& content = withEditor ? static_cast<juce::Component&> (*editor) : empty;
        auto window = std::make_unique<morvane::hosting::PluginWindow> (content, juce::Point<int> (40, 40));

        // The host embeds the plug-in's own window in its editor once both are on screen.
        const auto shown = morvane::hosting::runMessageLoopUntil (
            [&]
            {
                if (!withEditor)
                    return empty.isShowing();
                return editor->isShowing() && editor->getNumChildComponents() == 1
                       && editor->getChildComponent (0)->isShowing();
            },
            5000);

        if (shown)
        {
            // Lives only in this branch, so the audio thread is joined before the editor goes and
            // releaseResources is called.
            RealTimeAudio audio (*instance);
            runMessageLoopFor (1.0);

            const auto wallStart = juce::Time::getMillisecondCounterHiRes();
            const auto messageStart = secondsOf (CLOCK_THREAD_CPUTIME_ID);
            const auto audioStart = audio.cpuSeconds();
            const auto processStart = secondsOf (CLOCK_PROCESS_CPUTIME_ID);
            runMessageLoopFor (seconds);
            // Measured rather than taken from seconds, because a dispatch waiting for a message
            // can carry the loop past its end.
            const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;

            EditorFigures f;
            // 0.25 s of CPU time over 5 s of wall time gives 5 percent; the process figure can
            // pass 100 when threads run in parallel.
            f.messageThread = 100.0 * (secondsOf (CLOCK_THREAD_CPUTIME_ID) - messageStart) / wall;
            f.audioThread = 100.0 * (audio.cpuSeconds() - audioStart) / wall;
            f.process = 100.0 * (secondsOf (CLOCK_PROCESS_CPUTIME_ID) - processStart) / wall;
            f.width = content.getWidth();
            f.height = content.getHeight();
            figures = f;
        }
        else
        {
            error = withEditor ? "the editor of " + bundle.getFullPathName() + " did not show within 5 s"
                               : juce::String ("the empty window did not show within 5 s");
        }

        // The window goes before the content it was given, and the editor before its processor.
        // The condition below is never true, so messages are delivered for the full 50 ms before
        // the plug-in is released.
        window.reset();
        editor.reset();
        morvane::hosting::runMessageLoopUntil ([] { return false; }, 50);
    }
    instance->releaseResources();
    return figures;
}
} // namespace morvane::bench
