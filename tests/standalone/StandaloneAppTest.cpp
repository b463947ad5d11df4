// The standalone application run as a user runs it, on a display (the suite runs under xvfb-run)
// and with no audio device, as on a machine without a sound card: it opens its window, says that
// no device could be opened, and quits with status 0 when the window is asked to close.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

/** The top-level windows of a process, found by the _NET_WM_PID that JUCE sets on them. */
std::vector<Window> windowsOf (Display* display, pid_t pid)
{
    std::vector<Window> found;
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return found;

    for (unsigned int i = 0; i < count; ++i)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                &remaining, &data)
                == Success
            && data != nullptr)
        {
            if (items == 1 && static_cast<pid_t> (*reinterpret_cast<unsigned long*> (data)) == pid)
                found.push_back (children[i]);
            XFree (data);
        }
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

/** The title JUCE gives a window (WM_NAME, which it writes as UTF-8). */
std::string titleOf (Display* display, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty (display, window, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format, &items,
                            &remaining, &data)
            == Success
        && data != nullptr)
    {
        title.assign (reinterpret_cast<const char*> (data), items);
        XFree (data);
    }
    return title;
}

bool isViewable (Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

/** What a window manager sends when the user clicks a window's close button. */
void requestClose (Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}

/** Asks a window to close again every half second, as a user clicks again when nothing happens
    (a request that comes the moment a window appears can be too early for it), until closed()
    holds; returns whether it does.
*/
template <typename Closed>
bool closeUntil (Display* display, Window window, Closed&& closed)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        requestClose (display, window);
        for (const auto end = Clock::now() + std::chrono::milliseconds (500); Clock::now() < end;)
        {
            if (closed())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
    return closed();
}

/** Waits for the process to end; returns its wait status, or -1 when the time is up. */
int waitForExit (pid_t pid, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end)
    {
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return -1;
}

std::string readFile (const std::filesystem::path& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

TEST (StandaloneApp, OpensItsWindowWithoutAnAudioDeviceAndQuitsCleanlyWhenClosed)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X display (the test suite runs under xvfb-run)";
    // Windows of the application come and go: asking about one just destroyed is no error here.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    // A window manager makes these atoms before any application starts; JUCE only looks them up,
    // and without them a window cannot be asked to close.
    XInternAtom (display, "WM_PROTOCOLS", False);
    XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSync (display, False);

    // A home of its own (the application keeps its settings there), no ALSA configuration and a
    // JACK server that does not exist: no audio device can open, whatever this machine has.
    // The CTest entry at another Xft.dpi runs at the same time: each gets a folder of its own.
    const auto* xftDpi = std::getenv ("MORVANE_TEST_XFT_DPI");
    const auto scratch =
        std::filesystem::path (MORVANE_TEST_ARTEFACTS_DIR)
        / (xftDpi != nullptr ? "standalone-xft-dpi-" + std::string (xftDpi) : std::string ("standalone"));
    std::filesystem::remove_all (scratch);
    std::filesystem::create_directories (scratch / "home");
    const auto log = scratch / "stderr.txt";

    std::vector<std::string> environment { "HOME=" + (scratch / "home").string(), "ALSA_CONFIG_PATH=/dev/null",
                                           "JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=morvane-test-no-server" };
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry (*variable);
        if (entry.rfind ("DISPLAY=", 0) == 0 || entry.rfind ("XAUTHORITY=", 0) == 0 || entry.rfind ("PATH=", 0) == 0)
            environment.push_back (entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back (entry.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program (MORVANE_STANDALONE_PATH);
    char* argv[] = { program.data(), nullptr };
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0) << program;
    posix_spawn_file_actions_destroy (&actions);

    // Shown: the main window, named after the plug-in, and in front of it the message about the
    // audio device.
    const auto findShown = [&] (const std::string& title, std::chrono::seconds limit) -> Window
    {
        for (const auto end = Clock::now() + limit; Clock::now() < end;)
        {
            for (const auto window : windowsOf (display, pid))
                if (titleOf (display, window) == title && isViewable (display, window))
                    return window;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return 0;
    };
    const auto mainWindow = findShown ("Morvane", std::chrono::seconds (30));
    const auto message = mainWindow != 0 ? findShown ("No audio device", std::chrono::seconds (10)) : 0;
    if (mainWindow == 0 || message == 0)
    {
        kill (pid, SIGKILL);
        waitForExit (pid, std::chrono::seconds (5));
        XCloseDisplay (display);
        FAIL() << (mainWindow == 0 ? "no main window" : "no message about the audio device") << " appeared; stderr:\n"
               << readFile (log);
    }

    // The window holds the editor at the desktop's scale: Xft.dpi, when the CTest entry that runs
    // this on a display of its own sets it (tests/support/with-xft-dpi), else 100 %.
    {
        const auto* dpi = std::getenv ("MORVANE_TEST_XFT_DPI");
        const auto scale = dpi != nullptr ? std::atof (dpi) / 96.0 : 1.0;
        const auto editorWidth = static_cast<int> (std::lround (500.0 * scale));
        const auto editorHeight = static_cast<int> (std::lround (341.0 * scale));
        XWindowAttributes attributes {};
        ASSERT_NE (XGetWindowAttributes (display, mainWindow, &attributes), 0);
        std::printf ("the application's window at %.0f %%: %d x %d (the editor %d x %d)\n", scale * 100.0,
                     attributes.width, attributes.height, editorWidth, editorHeight);
        EXPECT_GE (attributes.width, editorWidth);
        EXPECT_LE (attributes.width, editorWidth + 10) << "the window's frame is a few pixels";
        EXPECT_GE (attributes.height, editorHeight);
        EXPECT_LE (attributes.height, editorHeight + 80) << "a title bar and the notice above the editor";
    }

    // The user dismisses the message, then closes the window.
    EXPECT_TRUE (closeUntil (display, message, [&] { return !isViewable (display, message); }))
        << "the message stays after ten seconds of close requests";
    auto status = -1;
    closeUntil (display, mainWindow,
                [&]
                {
                    if (waitpid (pid, &status, WNOHANG) != pid)
                        status = -1;
                    return status != -1;
                });
    if (status == -1)
    {
        kill (pid, SIGKILL);
        waitForExit (pid, std::chrono::seconds (5));
    }
    XCloseDisplay (display);

    const auto errors = readFile (log);
    ASSERT_NE (status, -1) << "still running after ten seconds of close requests; stderr:\n" << errors;
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status) << "; stderr:\n" << errors;
    EXPECT_EQ (WEXITSTATUS (status), 0) << errors;
    EXPECT_NE (errors.find ("Morvane: No audio device could be opened"), std::string::npos) << errors;
}
