// Pixels of the session's screen as a screenshot shows them: the places are
// gathered first (points and boxes in screen coordinates), then the whole
// screen is photographed (ImageMagick's import) and every place read at
// once with Pillow (tests/Support/read_pixels.py).
//
//   ZScreenPixels pixels;
//   const size_t dot = pixels.point(120, 300);
//   if (pixels.shoot(session, session.folder() / "shot.png"))
//       EXPECT_EQ(pixels.at(dot), "73,223,100");
#pragma once

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ZGUISession.h"

class ZScreenPixels {
public:
    using RGB = std::array<int, 3>;

    // The index of the place in the answers.
    size_t point(int x, int y) {
        m_places.push_back(std::to_string(x) + "," + std::to_string(y));
        return m_places.size() - 1;
    }
    size_t box(int x, int y, int width, int height) {
        m_places.push_back(std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
                           std::to_string(height));
        return m_places.size() - 1;
    }

    // Photographs the screen into the file and reads every place; false,
    // with the reason in error(), when either step failed.
    bool shoot(const ZGUISession& session, const std::string& path) {
        m_lines.clear();
        if (!session.screenshot("root", path)) {
            m_error = "import could not photograph the screen";
            return false;
        }
        std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/Support/read_pixels.py", path};
        argv.insert(argv.end(), m_places.begin(), m_places.end());
        std::string output;
        if (session.run(argv, output, 60.0) != 0) {
            m_error = "read_pixels.py failed: " + output;
            return false;
        }
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            m_lines.push_back(line);
        if (m_lines.size() != m_places.size()) {
            m_error = "read_pixels.py answered " + std::to_string(m_lines.size()) + " of " +
                      std::to_string(m_places.size()) + " places";
            m_lines.clear();
            return false;
        }
        return true;
    }
    const std::string& error() const { return m_error; }

    // The point's "R,G,B" ("outside" off the screen, "" before a shot).
    std::string at(size_t place) const { return place < m_lines.size() ? m_lines[place] : std::string(); }

    // The box's pixels row by row ({-1, -1, -1} for one off the screen).
    std::vector<RGB> pixels(size_t place) const {
        std::vector<RGB> found;
        std::istringstream words(at(place));
        for (std::string word; words >> word;)
            found.push_back(parse(word));
        return found;
    }

    static RGB parse(const std::string& text) {
        RGB value = {-1, -1, -1};
        const char* at = text.c_str();
        for (int& channel : value) {
            char* end = nullptr;
            const long number = std::strtol(at, &end, 10);
            if (end == at)
                return {-1, -1, -1};
            channel = static_cast<int>(number);
            at = *end == ',' ? end + 1 : end;
        }
        return value;
    }

private:
    static std::string sourceDir() {
        const char* dir = std::getenv("TELVANE_SOURCE_DIR");
        return dir ? dir : ".";
    }

    std::vector<std::string> m_places;
    std::vector<std::string> m_lines;
    std::string m_error;
};
