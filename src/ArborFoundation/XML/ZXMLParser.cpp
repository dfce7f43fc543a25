#include "ArborFoundation/XML/ZXMLParser.h"

// The library is built with DTD support; its header declares the entity
// expansion limits only when told so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <climits>
#include <new>
#include <type_traits>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/XML/MXMLParserDelegate.h"
#include "ArborFoundation/XML/ZXMLDocument.h"

Z_DEFINE_CLASS_NAME(ZXMLParser);

static_assert(std::is_same_v<XML_Char, char>, "expat hands out UTF-8");
static_assert(std::is_same_v<XML_Parser, XML_ParserStruct*>);

namespace {

constexpr const char* kTag = "ZXMLParser";
// Entity expansion may make the document at most this many times larger
// than its input, once the expanded text passes the threshold.
constexpr float kMaxEntityAmplification = 100.0f;
constexpr unsigned long long kEntityAmplificationThreshold = 8ull * 1024 * 1024;

constexpr const char* kTooDeepMessage = "elements nested too deeply";
constexpr const char* kNoMemoryMessage = "out of memory";

}  // namespace

// expat's callbacks, passed on to the parser given as user data.
struct ZXMLParserEvents {
    static void XMLCALL start(void* parser, const XML_Char* name, const XML_Char** attributes) {
        static_cast<ZXMLParser*>(parser)->startElement(name, attributes);
    }
    static void XMLCALL end(void* parser, const XML_Char* name) { static_cast<ZXMLParser*>(parser)->endElement(name); }
    static void XMLCALL characters(void* parser, const XML_Char* text, int length) {
        static_cast<ZXMLParser*>(parser)->characters(text, length);
    }
};

ZXMLParser::ZXMLParser() = default;

ZXMLParser::~ZXMLParser() = default;

ZRef<ZXMLParser> ZXMLParser::initWithData(ZData* data) {
    ZRef<ZXMLParser> parser(new ZXMLParser);
    parser->m_input.reset(data);
    return parser;
}

ZRef<ZXMLParser> ZXMLParser::initWithStream(ZInputStream* stream) {
    ZRef<ZData> data = ZData::dataWithContentsOfStream(stream);
    return initWithData(data.get());
}

void* ZXMLParser::conformsTo(ZClassName name) { return ZConformsToChain<ZXMLParser, ZObject>(this, name); }

ZRef<ZXMLDocument> ZXMLParser::rootElement() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_root;
}

ZResult ZXMLParser::lastResult() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_lastResult;
}

void ZXMLParser::cancel() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_isCancelled = true;
}

ZResult ZXMLParser::parseWithDelegate(MXMLParserDelegate* delegate) {
    if (!delegate)
        return kZErrInvalidArguments;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_delegate = delegate;
        m_isDelegateMode = true;
    }
    // parse takes the lock itself: held here as well, it would stay held
    // while expat runs, and cancel from another thread could not get in.
    return parse();
}

ZResult ZXMLParser::parse() {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    // A delegate may not start a parse from inside one.
    if (m_expat)
        return kZErrInProgress;
    if (!m_input || m_input->length() == 0) {
        m_lastResult = kZErrFail;
        return kZErrFail;
    }
    m_openElements.clear();
    if (!m_isDelegateMode)
        m_root = nullptr;
    m_isStopped = false;
    m_abortMessage = nullptr;

    XML_Parser expat = XML_ParserCreate(nullptr);
    if (!expat) {
        m_lastResult = kZErrFail;
        return kZErrFail;
    }
    XML_SetUserData(expat, this);
    XML_SetElementHandler(expat, &ZXMLParserEvents::start, &ZXMLParserEvents::end);
    XML_SetCharacterDataHandler(expat, &ZXMLParserEvents::characters);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(expat, kMaxEntityAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(expat, kEntityAmplificationThreshold);
#endif
    m_expat = expat;
    ZRef<ZData> input = m_input;

    // The document goes to expat unlocked, so that cancel can come meanwhile;
    // the handlers take the lock themselves. Inputs beyond expat's int
    // length are handed over in pieces, the last one final.
    lock.unlock();
    const auto* bytes = static_cast<const char*>(input->bytes());
    size_t remaining = input->length();
    XML_Status status = XML_STATUS_OK;
    do {
        const int piece = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
        remaining -= static_cast<size_t>(piece);
        status = XML_Parse(expat, bytes, piece, remaining == 0 ? XML_TRUE : XML_FALSE);
        bytes += piece;
    } while (status == XML_STATUS_OK && remaining > 0);
    lock.lock();

    ZResult result = kZOK;
    ZRef<ZString> delegateMessage;
    if (m_isCancelled) {
        result = kZErrCancelled;
    } else if (status != XML_STATUS_OK || m_abortMessage) {
        result = kZErrFail;
        const char* message = m_abortMessage ? m_abortMessage : XML_ErrorString(XML_GetErrorCode(expat));
        if (!message)
            message = "unknown error";
        if (m_isDelegateMode)
            delegateMessage = ZString::stringWithUTF8String(message);
        else
            ZLog(kTag, this, kZLogDebug, "Parse error %s at %lld", message,
                 static_cast<long long>(XML_GetCurrentByteIndex(expat)));
    }
    XML_ParserFree(expat);
    m_expat = nullptr;
    m_openElements.clear();
    m_lastResult = result;
    MXMLParserDelegate* delegate = m_delegate;
    lock.unlock();
    if (delegateMessage && delegate)
        delegate->parseError(delegateMessage.get());
    return result;
}

bool ZXMLParser::isRunningLocked() {
    if (m_isStopped)
        return false;
    if (m_isCancelled) {
        XML_StopParser(m_expat, XML_FALSE);
        m_isStopped = true;
        return false;
    }
    return true;
}

void ZXMLParser::abortLocked(const char* message) {
    m_abortMessage = message;
    XML_StopParser(m_expat, XML_FALSE);
    m_isStopped = true;
}

void ZXMLParser::startElement(const char* name, const char** attributes) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    if (!isRunningLocked())
        return;
    ZRef<ZString> elementName = ZString::stringWithUTF8String(name);
    ZRef<ZMutableDictionary> pairs = ZMutableDictionary::dictionary();
    if (!elementName || !pairs) {
        abortLocked(kNoMemoryMessage);
        return;
    }
    for (const char** pair = attributes; pair && pair[0]; pair += 2) {
        ZRef<ZString> key = ZString::stringWithUTF8String(pair[0]);
        ZRef<ZString> value = ZString::stringWithUTF8String(pair[1]);
        if (!key || !value || pairs->setObjectForKey(value.get(), key.get()).failed()) {
            abortLocked(kNoMemoryMessage);
            return;
        }
    }
    if (m_isDelegateMode) {
        MXMLParserDelegate* delegate = m_delegate;
        lock.unlock();
        delegate->didStartElement(elementName.get(), pairs.get());
        return;
    }
    if (m_openElements.size() >= kMaxDepth) {
        abortLocked(kTooDeepMessage);
        return;
    }
    ZRef<ZXMLElement> element = ZXMLElement::elementWithName(elementName.get());
    if (!element) {
        abortLocked(kNoMemoryMessage);
        return;
    }
    element->setAttributes(pairs.get());
    if (!m_openElements.empty()) {
        if (m_openElements.back().element->children()->addObject(element.get()).failed()) {
            abortLocked(kNoMemoryMessage);
            return;
        }
    } else {
        m_root = ZXMLDocument::documentWithRootElement(element.get());
        if (!m_root) {
            abortLocked(kNoMemoryMessage);
            return;
        }
    }
    m_openElements.push_back({std::move(element), nullptr});
}

void ZXMLParser::endElement(const char* name) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    if (!isRunningLocked())
        return;
    if (m_isDelegateMode) {
        ZRef<ZString> elementName = ZString::stringWithUTF8String(name);
        if (!elementName) {
            abortLocked(kNoMemoryMessage);
            return;
        }
        MXMLParserDelegate* delegate = m_delegate;
        lock.unlock();
        delegate->didEndElement(elementName.get());
        return;
    }
    if (!m_openElements.empty())
        m_openElements.pop_back();
}

void ZXMLParser::characters(const char* text, int length) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    if (!isRunningLocked() || length <= 0)
        return;
    ZRef<ZString> piece = ZString::stringWithBytes(text, static_cast<uint64_t>(length), kZStringEncodingUTF8);
    if (!piece) {
        abortLocked(kNoMemoryMessage);
        return;
    }
    if (m_isDelegateMode) {
        MXMLParserDelegate* delegate = m_delegate;
        lock.unlock();
        delegate->foundCharacters(piece.get());
        return;
    }
    if (m_openElements.empty())
        return;
    OpenElement& open = m_openElements.back();
    if (!open.text) {
        // The text collects in one growing string rather than a new string
        // per piece, which would take time quadratic in the pieces.
        open.text = ZMutableString::string();
        if (!open.text) {
            abortLocked(kNoMemoryMessage);
            return;
        }
        open.element->setText(open.text.get());
        // The document stands for the root element: it shares its text, as
        // it shares its attributes and children.
        if (m_openElements.size() == 1 && m_root)
            m_root->setText(open.text.get());
    }
    open.text->appendString(piece.get());
}
