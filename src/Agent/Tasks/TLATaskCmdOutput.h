// TLATaskCmdOutput: cuts a command's output into chunks that end on whole
// characters and converts each from the command's character set to UTF-8.
//
// The command runs with this process's LANG (the user environment carries
// it), so its output is in that locale's character set. UTF-8 output is sent
// as it is, cut before a trailing sequence that looks incomplete; output in
// another set goes through iconv, which also tells where an incomplete
// character begins. Output that does not convert is logged and sent as it
// came.
//
// Used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

class TLATaskCmdOutput {
public:
    // charset: the output's character set; "" takes the one of the locale
    // LANG names (C.UTF-8 when LANG is unset).
    explicit TLATaskCmdOutput(const std::string& charset = "");
    ~TLATaskCmdOutput();
    TLATaskCmdOutput(const TLATaskCmdOutput&) = delete;
    TLATaskCmdOutput& operator=(const TLATaskCmdOutput&) = delete;

    // The character set of the locale LANG names.
    static std::string localeCharset();
    // How many bytes at the end of the text are the start of a UTF-8
    // sequence without all its continuation bytes: the last byte that is no
    // continuation byte, among the last six, leads a sequence of 2 to 6
    // bytes and is not followed by exactly the rest of it. 0 otherwise.
    static size_t incompleteUTF8Tail(const std::string& text, size_t length);

    const std::string& charset() const { return m_charset; }
    bool isUTF8() const { return m_isUTF8; }

    // Takes up to maximum bytes from the front of pending as one chunk in
    // UTF-8. Bytes of an incomplete last character stay in pending, unless
    // isFinal (the output has ended): then everything up to maximum goes.
    // An empty answer with bytes left in pending means they are all one
    // incomplete character.
    std::string takeChunk(std::string& pending, size_t maximum, bool isFinal);

private:
    std::string m_charset;
    bool m_isUTF8 = true;
    void* m_converter = nullptr;  // iconv_t to UTF-8, null when not needed or not available
};
