#include "Agent/Tasks/TLATaskCmdOutput.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdlib>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZUnicode.h"

namespace {

constexpr const char* kTag = "TLATaskCmd";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

bool isUTF8Name(const std::string& charset) {
    return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

}  // namespace

TLATaskCmdOutput::TLATaskCmdOutput(const std::string& charset)
    : m_charset(charset.empty() ? localeCharset() : charset) {
    m_isUTF8 = isUTF8Name(m_charset);
    if (m_isUTF8)
        return;
    iconv_t converter = iconv_open("UTF-8", m_charset.c_str());
    if (converter == kNoConverter)
        ZLog(kTag, nullptr, kZLogDebug, "cannot convert from %s (error 0x%x); output is sent as it is.", m_charset.c_str(),
             static_cast<uint32_t>(errno));
    else
        m_converter = converter;
}

TLATaskCmdOutput::~TLATaskCmdOutput() {
    if (m_converter)
        iconv_close(static_cast<iconv_t>(m_converter));
}

std::string TLATaskCmdOutput::localeCharset() {
    const char* language = std::getenv("LANG");
    if (!language || !*language)
        language = "C.UTF-8";
    locale_t locale = newlocale(LC_CTYPE_MASK, language, static_cast<locale_t>(nullptr));
    if (!locale) {
        // The command's own C library falls back to the C locale too.
        locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
        if (!locale)
            return "ANSI_X3.4-1968";
    }
    const char* codeset = nl_langinfo_l(CODESET, locale);
    std::string charset = codeset && *codeset ? codeset : "ANSI_X3.4-1968";
    freelocale(locale);
    return charset;
}

size_t TLATaskCmdOutput::incompleteUTF8Tail(const std::string& text, size_t length) {
    if (length > text.size())
        length = text.size();
    const size_t window = length < 6 ? length : 6;
    for (size_t back = 1; back <= window; ++back) {
        const unsigned char byte = static_cast<unsigned char>(text[length - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte
        // back - 1 continuation bytes follow the lead; ASCII and the bytes
        // that lead nothing end no sequence.
        const int needed = ZUTF8SequenceLength(byte);
        return needed >= 2 && back != static_cast<size_t>(needed) ? back : 0;
    }
    return 0;
}

std::string TLATaskCmdOutput::takeChunk(std::string& pending, size_t maximum, bool isFinal) {
    size_t length = pending.size() < maximum ? pending.size() : maximum;
    if (m_isUTF8) {
        if (!isFinal)
            length -= incompleteUTF8Tail(pending, length);
        std::string chunk = pending.substr(0, length);
        pending.erase(0, length);
        return chunk;
    }
    if (!m_converter) {
        std::string chunk = pending.substr(0, length);
        pending.erase(0, length);
        return chunk;
    }
    iconv_t converter = static_cast<iconv_t>(m_converter);
    // Every input byte becomes at most four bytes of UTF-8.
    std::string converted(length * 4 + 16, '\0');
    char* in = pending.data();
    size_t inLeft = length;
    char* out = converted.data();
    size_t outLeft = converted.size();
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
    const int error = done == static_cast<size_t>(-1) ? errno : 0;
    if (error == EINVAL && !isFinal) {
        // An incomplete character at the end waits for its other bytes.
        length -= inLeft;
    } else if (error != 0) {
        ZLog(kTag, nullptr, kZLogDebug, "conversion from %s failed with error 0x%x.", m_charset.c_str(),
             static_cast<uint32_t>(error));
        std::string chunk = pending.substr(0, length);
        pending.erase(0, length);
        return chunk;
    }
    converted.resize(converted.size() - outLeft);
    pending.erase(0, length);
    return converted;
}
