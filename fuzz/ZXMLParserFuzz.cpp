// Parses arbitrary bytes as an XML document into a tree, writes the tree back
// and parses that again; nothing may crash, hang or leak, and what we write
// of a tree read from UTF-8 must parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/XML/ZXMLDocument.h"
#include "ArborFoundation/XML/ZXMLParser.h"

namespace {
void discard(void*, const char*, size_t) {}

// True when expat read the input as UTF-8: no byte that UTF-8 text cannot
// hold (zero, 0xFE, 0xFF, so no UTF-16 and no byte order mark of it) and no
// declaration of another encoding. expat's rules for names differ slightly
// between its UTF-8 and its UTF-16 or Latin-1 readers, so only a tree read
// as UTF-8 is sure to be read back from the UTF-8 we write.
bool isReadAsUTF8(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find_first_of(std::string_view("\x00\xFE\xFF", 3)) != std::string_view::npos)
        return false;
    return text.find("encoding") == std::string_view::npos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    ZRef<ZData> input = ZData::dataWithBytes(data, size);
    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(input.get());
    if (!parser)
        return 0;
    ZResult result = parser->parse();
    ZRef<ZXMLDocument> document = parser->rootElement();
    if (result.failed() || !document)
        return 0;
    // A document that parsed is written back and read again.
    ZRef<ZData> written = document->xmlData();
    if (!written)
        __builtin_trap();
    ZRef<ZXMLParser> again = ZXMLParser::initWithData(written.get());
    if (!again)
        return 0;
    if (again->parse().failed() && isReadAsUTF8(data, size))
        __builtin_trap();
    return 0;
}
