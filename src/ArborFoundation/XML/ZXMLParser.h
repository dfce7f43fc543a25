// ZXMLParser: reads one XML document held in memory with expat, either into a
// tree of ZXMLElement objects under a ZXMLDocument (parse) or as events
// handed to a delegate (parseWithDelegate).
//
// The encoding comes from the byte order mark or the declaration (UTF-8 by
// default). External entities and DTDs are never fetched, and entity
// expansion is capped against exponential "billion laughs" documents. A
// tree is at most kMaxDepth elements deep; deeper documents fail, so that
// hostile input cannot exhaust the stack of code that walks the tree.
//
// Threads: parse runs on the caller's thread; cancel may come from any thread
// and takes effect at the parser's next event. A parser's lock serialises
// parse, cancel and the event handlers; delegates are called without it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MXMLParserDelegate;
class ZData;
class ZInputStream;
class ZMutableString;
class ZString;
class ZXMLDocument;
class ZXMLElement;
struct XML_ParserStruct;

class ZXMLParser : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The deepest nesting of elements a tree may have.
    static constexpr uint64_t kMaxDepth = 256;

    // A parser over the data (retained; null gives a parser whose parse
    // fails). Null when memory is short.
    static ZRef<ZXMLParser> initWithData(ZData* data);
    // A parser over everything the stream delivers up to its end (read now,
    // blocking as the stream's readFully does); a stream that fails gives a
    // parser whose parse fails.
    static ZRef<ZXMLParser> initWithStream(ZInputStream* stream);

    void* conformsTo(ZClassName name) override;

    // Builds the element tree (rootElement). kZOK; kZErrFail for no or empty
    // input, malformed XML (logged as "Parse error <text> at <offset>", or
    // told to the delegate in delegate mode) or a tree too deep;
    // kZErrCancelled after cancel; kZErrInProgress when called from inside
    // a parse of this parser (a delegate). Elements built before a failure
    // or the cancel stay in the tree.
    ZResult parse();
    // Switches the parser to delegate mode for good and parses, handing every
    // event to the delegate (not retained: the caller keeps it alive during
    // the parse). kZErrInvalidArguments for a null delegate.
    ZResult parseWithDelegate(MXMLParserDelegate* delegate);
    // The document of the last tree-mode parse, retained, or null.
    ZRef<ZXMLDocument> rootElement();
    // The answer of the last parse (kZErrFail before the first).
    ZResult lastResult();
    // Any thread: the running parse (or the next one) stops at its next event
    // and answers kZErrCancelled. Final.
    void cancel();

protected:
    ZXMLParser();
    ~ZXMLParser() override;

private:
    friend struct ZXMLParserEvents;

    // The event handlers, called from inside expat on the parsing thread.
    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void characters(const char* text, int length);
    // False when the parse is to do nothing more: it was cancelled (expat is
    // then told to stop) or stopped already.
    bool isRunningLocked();
    // Stops expat for a reason of our own (the message is logged or given
    // to the delegate).
    void abortLocked(const char* message);

    // An element of the tree whose end tag has not come yet, with the
    // string its character data collects in (made at the first piece).
    struct OpenElement {
        ZRef<ZXMLElement> element;
        ZRef<ZMutableString> text;
    };

    std::recursive_mutex m_lock;  // guards everything below
    bool m_isCancelled = false;
    bool m_isDelegateMode = false;
    MXMLParserDelegate* m_delegate = nullptr;  // not retained
    ZRef<ZXMLDocument> m_root;
    ZResult m_lastResult = kZErrFail;
    std::vector<OpenElement> m_openElements;  // innermost last
    ZRef<ZData> m_input;
    XML_ParserStruct* m_expat = nullptr;  // only while a parse runs
    bool m_isStopped = false;             // expat was told to stop
    const char* m_abortMessage = nullptr; // why we stopped it, when not cancelled
};
