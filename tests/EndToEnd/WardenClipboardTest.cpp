// The clipboard through the whole road: text and an image copied on the
// session's display (xclip owns the X clipboard) reach a viewer routed to
// the remote-control agent, and what the viewer sets is pasted on the
// display.
#include "EndToEnd/WardenWithTrayAgentTest.h"

namespace {

using namespace warden_e2e;

constexpr char kXclip[] = "/usr/bin/xclip";

class WardenClipboardTest : public WardenWithTrayAgentTest {
protected:
    // Makes the X clipboard's owner an xclip serving the file as the target;
    // answers when it waits for requests.
    std::unique_ptr<Process> copyOnDisplay(const std::string& target, const std::string& file) {
        auto owner = std::make_unique<Process>(std::vector<std::string>{
            kXclip, "-display", m_xvfb.name(), "-selection", "clipboard", "-quiet", "-t", target, "-i", file});
        EXPECT_TRUE(owner->waitFor("Waiting for selection request", kStartSeconds, talkers())) << owner->output();
        // xclip says so before its claim of the clipboard has left its
        // request buffer: the claim holds once another client is offered
        // the target.
        const double end = warden_test::monotonicNow() + kStartSeconds;
        bool isOffered = false;
        while (!isOffered && warden_test::monotonicNow() < end) {
            Process targets({kXclip, "-display", m_xvfb.name(), "-selection", "clipboard", "-t", "TARGETS", "-o"});
            isOffered = targets.waitForExit(kStartSeconds) == 0 &&
                        ("\n" + targets.output()).find("\n" + target + "\n") != std::string::npos;
        }
        EXPECT_TRUE(isOffered) << target << " is not offered on the display";
        return owner;
    }

    // What a program on the display pastes as the target, in the file.
    bool pasteOnDisplay(const std::string& target, const std::string& file) {
        Process paste({"/bin/sh", "-c",
                       std::string(kXclip) + " -display '" + m_xvfb.name() + "' -selection clipboard -t '" + target +
                           "' -o > '" + file + "'"});
        return paste.waitForExit(kStartSeconds) == 0;
    }

    // "same" when Pillow reads both images to the same RGBA pixels.
    std::string comparePictures(const std::string& ours, const std::string& theirs) {
        Process check({"/usr/bin/python3", "-c",
                       "import sys\nfrom PIL import Image\n"
                       "a, b = (Image.open(p).convert('RGBA') for p in sys.argv[1:3])\n"
                       "print('same' if a.size == b.size and a.tobytes() == b.tobytes() else "
                       "'differ %s %s %s' % (a.size, b.size, [(i, x, y) for i, (x, y) in enumerate(zip(a.getdata(), b.getdata())) if x != y][:2]))",
                       ours, theirs});
        (void)check.waitForExit(kStartSeconds);
        return check.output();
    }
};

TEST_F(WardenClipboardTest, TextAndAnImageGoBothWaysThroughTheAgent) {
    const std::string text = "h\xC3\xA9llo from the display \xE2\x9C\x93";
    const std::string textFile = m_folder / "copied.txt";
    ASSERT_TRUE(writeFile(textFile, text, 0600));
    // A picture whose every pixel differs from its neighbours, translucent
    // (alpha 0, 64, 128, 200 and 255 in turn): it must come out with the
    // same colours and alpha, under alpha 0 too.
    const std::string picture = m_folder / "copied.png";
    Process make({"/usr/bin/python3", "-c",
                  "import sys\nfrom PIL import Image\nimg = Image.new('RGBA', (61, 37))\n"
                  "img.putdata([(x * 4 % 256, y * 7 % 256, (x * y) % 256, (0, 64, 128, 200, 255)[(x + y) % 5]) "
                  "for y in range(37) for x in range(61)])\nimg.save(sys.argv[1])",
                  picture});
    ASSERT_EQ(make.waitForExit(kStartSeconds), 0) << make.output();

    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_clipboard_viewer.py",
                    std::to_string(m_port), kAccessCode});
    ASSERT_TRUE(viewer.waitFor("ready", kStartSeconds, talkers())) << viewer.output() << m_warden->output();

    // From the display to the viewer.
    auto textOwner = copyOnDisplay("UTF8_STRING", textFile);
    ASSERT_TRUE(viewer.writeLine("get public.utf8-plain-text " + (m_folder / "down.txt")));
    ASSERT_TRUE(viewer.waitFor("got public.utf8-plain-text", kStartSeconds, talkers())) << viewer.output();
    EXPECT_EQ(readFile(m_folder / "down.txt"), text) << viewer.output();

    auto pictureOwner = copyOnDisplay("image/png", picture);
    ASSERT_TRUE(viewer.writeLine("get public.png " + (m_folder / "down.png")));
    ASSERT_TRUE(viewer.waitFor("got public.png", kStartSeconds, talkers())) << viewer.output();
    EXPECT_EQ(comparePictures(m_folder / "down.png", picture), "same\n") << viewer.output();

    // From the viewer to the display: the agent owns the X clipboard now.
    const std::string upText = "set by the viewer \xC3\xBC";
    ASSERT_TRUE(writeFile(m_folder / "up.txt", upText, 0600));
    ASSERT_TRUE(viewer.writeLine("put public.utf8-plain-text " + (m_folder / "up.txt")));
    ASSERT_TRUE(viewer.waitFor("#1", kStartSeconds, talkers())) << viewer.output();
    EXPECT_TRUE(viewer.saw("put 0 #1")) << viewer.output();
    ASSERT_TRUE(pasteOnDisplay("UTF8_STRING", m_folder / "pasted.txt"));
    EXPECT_EQ(readFile(m_folder / "pasted.txt"), upText);

    ASSERT_TRUE(viewer.writeLine("put public.png " + picture));
    ASSERT_TRUE(viewer.waitFor("#2", kStartSeconds, talkers())) << viewer.output();
    EXPECT_TRUE(viewer.saw("put 0 #2")) << viewer.output();
    ASSERT_TRUE(pasteOnDisplay("image/png", m_folder / "pasted.png"));
    EXPECT_EQ(comparePictures(m_folder / "pasted.png", picture), "same\n");
}

}  // namespace
