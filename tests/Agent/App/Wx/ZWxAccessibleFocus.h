// Where the keyboard focus is as the accessibility bus reports it, for a
// test whose toolkit runs in this process: tests/Support/atspi_focus.py asks
// the bus while the toolkit keeps running (it answers the reader's
// questions), and its verdict is parsed here.
//
//   ZWxAccessibleFocus focus = ZWxAccessibleFocus::read(session);
//   c.check(focus.isOn("text", field->GetScreenRect()), "the field: " + focus.text);
#pragma once

#include <unistd.h>
#include <wx/gdicmn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZWxTestPump.h"
#include "Support/ZGUISession.h"

struct ZWxAccessibleFocus {
    // The focused accessibles, one "role|name|x,y,w,h" line each; "none"
    // when there was none, "" when the reader did not answer.
    std::string text;

    // Reads this process's focused accessibles, waiting up to the seconds.
    static ZWxAccessibleFocus read(const ZGUISession& session, double seconds = 60.0) {
        static std::atomic<int> s_count{0};
        const std::string out = session.folder() / ("focus-" + std::to_string(++s_count));
        const char* source = std::getenv("TELVANE_SOURCE_DIR");
        warden_test::Process reader(session.withEnvironment(
            {"/usr/bin/python3", std::string(source ? source : ".") + "/tests/Support/atspi_focus.py",
             std::to_string(getpid()), out}));
        ZWxAccessibleFocus focus;
        if (!ZWxPumpUntil([&] { return std::filesystem::exists(out); }, seconds))
            return focus;
        (void)reader.waitForExit(10.0);  // its verdict is in the file
        std::ifstream file(out);
        std::ostringstream content;
        content << file.rdbuf();
        focus.text = content.str();
        return focus;
    }

    // Whether a focused accessible has the role and lies on the rectangle
    // (screen coordinates, a few pixels either way).
    bool isOn(const std::string& role, const wxRect& rect) const {
        for (const std::string& line : lines()) {
            const std::vector<std::string> fields = split(line, '|');
            if (fields.size() < 3 || fields[0] != role)
                continue;
            const std::vector<std::string> box = split(fields.back(), ',');
            if (box.size() != 4)
                continue;
            const int values[4] = {std::atoi(box[0].c_str()), std::atoi(box[1].c_str()), std::atoi(box[2].c_str()),
                                   std::atoi(box[3].c_str())};
            const int wanted[4] = {rect.x, rect.y, rect.width, rect.height};
            bool isClose = true;
            for (int i = 0; i < 4; ++i)
                isClose = isClose && std::abs(values[i] - wanted[i]) <= 4;
            if (isClose)
                return true;
        }
        return false;
    }
    // Whether any focused accessible's role contains the word.
    bool hasRole(const std::string& word) const {
        for (const std::string& line : lines())
            if (line.substr(0, line.find('|')).find(word) != std::string::npos)
                return true;
        return false;
    }

private:
    std::vector<std::string> lines() const { return split(text, '\n'); }
    static std::vector<std::string> split(const std::string& text, char separator) {
        std::vector<std::string> parts;
        std::istringstream stream(text);
        for (std::string part; std::getline(stream, part, separator);)
            parts.push_back(part);
        return parts;
    }
};
