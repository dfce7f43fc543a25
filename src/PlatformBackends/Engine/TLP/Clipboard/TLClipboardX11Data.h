// TLClipboardX11Data: the conversions between the X11 clipboard's targets and
// snapshots. Text travels as UTF8_STRING (STRING as Latin-1, TEXT as UTF-8)
// with LF line ends, RTF as text/rtf, HTML as text/html, images as
// image/png or image/bmp; inside a snapshot text is read with LF alone, HTML
// goes through the "HTML Format" envelope reader and images through the
// packed-DIB path, so they come out as "public.png".
//
// Everything read here comes from another program or from the viewer: each
// reader checks its bytes before use and refuses what it cannot read.
//
// Threads: no state; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLClipboard;
class ZData;
class ZString;

class TLClipboardX11Data {
public:
    // What a target carries.
    enum class Kind { none, utf8Text, latin1Text, rtf, html, png, bmp };

    // The kind of an X target name; none for targets we do not read or serve.
    static Kind kindOfTarget(const std::string& target);

    // The largest transfer read or served: the largest packed DIB a snapshot
    // takes as BMP, with room for its headers.
    static constexpr uint64_t kMaxTransferBytes = (uint64_t{1} << 28) + (uint64_t{1} << 20);

    // Readers: the target's raw property bytes into the snapshot's types.
    // UTF-8 text with CR LF made LF (and trailing NULs dropped) becomes the
    // three text types; Latin-1 likewise.
    static ZResult readText(const uint8_t* bytes, uint64_t length, bool isLatin1, TLClipboard* into);
    static ZResult readRTF(const uint8_t* bytes, uint64_t length, TLClipboard* into);
    // A document of UTF-8 (an opening byte-order mark dropped) or of UTF-16
    // with its byte-order mark, wrapped in the envelope and read from it.
    static ZResult readHTML(const uint8_t* bytes, uint64_t length, TLClipboard* into);
    // An image as a packed DIB: a PNG decoded, a BMP without its 14-byte
    // file header (checked). kZErrFail for what does not read.
    static ZResult dibFromImage(const uint8_t* bytes, uint64_t length, bool isPNG, ZRef<ZData>& out);
    // The image read into "public.png" through the DIB path.
    static ZResult readImage(const uint8_t* bytes, uint64_t length, bool isPNG, TLClipboard* into);
    // Reads the target's bytes by its kind; kZErrInvalidArguments for none.
    static ZResult readTarget(Kind kind, const uint8_t* bytes, uint64_t length, TLClipboard* into);

    // Writers. The text's UTF-8 with every CR LF made LF; null for null.
    static ZRef<ZData> textForClipboard(const ZString* text);
    // UTF-8 bytes as Latin-1, a character beyond it written as '?'.
    static ZRef<ZData> latin1FromUTF8(const ZData* utf8);
    // The document in the "HTML Format" envelope (offsets of 10 digits).
    static ZRef<ZData> windowsHTMLEnvelope(const uint8_t* html, uint64_t length);

    TLClipboardX11Data() = delete;
};
