// TLATaskAppListMetro (tag "appsMetroRequest"): the packaged (store)
// applications of the user of the session named by "systemSessionID", each
// {"name", "path", "icon", "fullname", "version"}, in results {"applications",
// "status", "seq"} on the worker "TLATaskAppListThread". The packages come
// from the Windows Runtime's package manager through TLWRTHelper; where the
// runtime cannot be loaded (always on this platform) the task answers one
// finished result with no applications and status -1, as it does for a
// session that cannot be found. Runs in the program that receives it.
//
// The steps that need no runtime are here for every package: reading the
// manifest ("AppxManifest.xml", through the XML parser with this task as
// its delegate), the keys of "ms-resource" names and their lookup requests,
// the logo search in the install folder and the logo composited over the
// tile colour.
//
// A second start while the worker runs is refused. m_lock (the base's)
// guards the session, the running flag and the manifest state; the parser's
// delegate calls take it.
#pragma once

#include <cstdint>
#include <string>

#include "Shared/Tasks/TLATask.h"
#include "ArborFoundation/XML/MXMLParserDelegate.h"

class ZArray;
class ZData;
class ZSystemSession;

// What one package's manifest says. Strings are null when absent.
struct TLStoreManifest {
    ZRef<ZString> displayName;
    ZRef<ZString> publisherName;
    ZRef<ZString> logo;        // a path inside the package
    ZRef<ZString> squareLogo;  // Square150x150Logo of the last uap:VisualElements
    int32_t scale = 0;         // the first uap:Scale of a Resource element; 0: none
    // The tile colour as bytes R, G, B, A: opaque #0078D7 unless the
    // manifest names another.
    uint8_t tileColour[4] = {0x00, 0x78, 0xD7, 0xFF};
};

class TLATaskAppListMetro : public TLATask, public MXMLParserDelegate {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // The key of a name that begins with "ms-resource": the name itself when
    // it begins with "ms-resource:/", else the last path component (either
    // separator) of the text after its last ":"; null when that is empty.
    static ZRef<ZString> resourceKey(const ZString* name);
    // The indirect-string request for the key in the package (name) with the
    // resource index file: "@{" + index + "? " + address + "}", the address
    // being the key itself when it begins with "ms-resource:/", otherwise
    // "ms-resource://" + package + folder + key.
    static ZRef<ZString> resourceRequest(const ZString* package, const ZString* indexFile, const char* folder,
                                         const ZString* key);
    // The first readable logo file of the package: the square logo, then the
    // logo, each as base + ".png", then base + ".scale-N.png" for the
    // manifest's scale (when not 100) and then 100. Empty when there is
    // none. A logo path that leaves the install folder (absolute, or with a
    // ".." component) is never tried.
    static std::string findLogo(const std::string& installFolder, const TLStoreManifest& manifest);
    // The logo file as PNG with alpha, every pixel p composited over the tile
    // colour c (values 0..1): d = ac (1 - ap), a = d + ap; a pixel with
    // a <= 0.000001 becomes 0, otherwise each colour (c d + p ap) / a and the
    // alpha a, each times 255 rounded half up. The file's own bytes when it
    // is no image the decoders read or the PNG cannot be written; null when
    // it cannot be read.
    static ZRef<ZData> renderLogo(const std::string& path, const uint8_t tileColour[4]);

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> tag() override;
    void startWithParams(ZDictionary* params, double timeout) override;
    void cancel() override;

    // Resets the manifest state and parses the file into it: the parser's
    // result (the state keeps whatever was read before a failure).
    ZResult readManifest(const std::string& path);
    // Resets the manifest state and parses the text into it.
    ZResult readManifestText(const std::string& text);
    TLStoreManifest manifest();

    // The parser's delegate.
    void didStartElement(ZString* name, ZMutableDictionary* attributes) override;
    void didEndElement(ZString* name) override;
    void foundCharacters(ZString* text) override;
    void parseError(ZString* message) override;

protected:
    TLATaskAppListMetro();
    ~TLATaskAppListMetro() override;

private:
    void run();
    void send(ZArray* applications, int32_t status, bool finished);
    ZResult parse(ZData* data);

    ZRef<ZSystemSession> m_session;  // the session named by the parameters, or null
    bool m_isRuntimeReady = false;   // the runtime was initialised by the constructor
    bool m_isRunning = false;        // a worker runs
    TLStoreManifest m_manifest;
    int32_t m_elementKind = 0;  // what the next character data fills: 0 nothing, 1 name, 2 publisher, 3 logo
};
