// Input for the pane tests: keys typed through xdotool into the window that
// has the focus (the X server delivers them as it would a user's), and a
// choice changed the way the toolkit reports a user's pick.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <wx/choice.h>

#include <string>
#include <vector>

extern char** environ;

// Runs xdotool with the arguments and waits for it; true when it succeeded.
inline bool ZXdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"/usr/bin/xdotool"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Keys by their X names, separated by spaces ("End BackSpace").
inline bool ZPressKeys(const std::string& keys) {
    std::vector<std::string> arguments = {"key", "--delay", "5"};
    std::string word;
    for (char ch : keys + " ") {
        if (ch != ' ') {
            word += ch;
        } else if (!word.empty()) {
            arguments.push_back(word);
            word.clear();
        }
    }
    return ZXdotool(arguments);
}

// ASCII letters, digits and spaces, one key each.
inline bool ZTypeText(const std::string& text) {
    std::string keys;
    for (char ch : text) {
        keys += ch == ' ' ? std::string("space") : std::string(1, ch);
        keys += ' ';
    }
    return ZPressKeys(keys);
}

inline void ZPickChoice(wxChoice* choice, int index) {
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->ProcessWindowEvent(event);
}
