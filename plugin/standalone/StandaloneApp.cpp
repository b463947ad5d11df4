// The standalone application: JUCE's plug-in window with its audio settings, started as JUCE's own
// standalone application starts it, and telling the user when no audio device could be opened.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <iostream>

namespace
{
// Runs the plug-in in JUCE's standalone window, with settings kept in a file of the user's.
// Start-up builds and shows the window, then checks whether a device is open and warns if none is.
// A request to quit stores the plug-in's state and repeats itself until no modal dialog is left.
// Shutdown then destroys the window before writing the settings, which the window uses but does
// not own.
class MorvaneStandaloneApp final : public juce::JUCEApplication
{
public:
    MorvaneStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        // Must come before initialise, where getUserSettings needs to know which file to open.
        settings.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // The final false leaves the settings owned by this class; with true the window would
        // delete them as well.
        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.getUserSettings(), false);
        window->setVisible (true);

        if (window->getDeviceManager().getCurrentAudioDevice() == nullptr)
            reportMissingDevice();
    }

    void shutdown() override
    {
        // The window goes first because it works on these settings: whatever it stores up to its
        // end is then still written below.
        window = nullptr;
        settings.saveIfNeeded();
    }

    /** As JUCE's own standalone application: the state is kept, open dialogs are dismissed first. */
    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // True if any dialog was open. Dismissal finishes only through the message loop, hence
        // another attempt 100 ms later instead of quitting at once. The callback looks the
        // application up again, since it may be gone by then.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        else
            quit();
    }

private:
    /** Without a device the window still opens and works; audio starts once one is chosen. */
    void reportMissingDevice()
    {
        auto& devices = window->getDeviceManager();
        const auto* type = devices.getCurrentDeviceTypeObject();
        // With a device type named ALSA the text begins "No audio device could be opened (ALSA),
        // so"; without a type the brackets are left out.
        const auto message = juce::String ("No audio device could be opened")
                             + (type != nullptr ? " (" + type->getTypeName() + ")" : juce::String())
                             + ", so Morvane is not processing audio. Connect a sound card or start a JACK "
                               "server, then choose a device under Options > Audio/MIDI Settings.";
        std::cerr << "Morvane: " << message << std::endl;
        // Returns at once, so start-up goes on while the alert is open.
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("No audio device")
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (window.get()),
                                      nullptr);
    }

    // Declared before the window, so that it is destroyed after it.
    juce::ApplicationProperties settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

// JUCE's start-up code calls this by name, so it stays outside the unnamed namespace. The caller
// takes ownership of the application.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new MorvaneStandaloneApp(); }
